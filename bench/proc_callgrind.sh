#!/usr/bin/env bash
# Instructions per RUN pass of proc_pass_bench: the default executor (lines
# whose inputs did not change left out) beside the every-line executor and the
# text path, for half the rules firing, none firing and nothing changed, and
# conditions on a missing DIM; and the Lua 5.4 anchor (the same 1000 conditions compiled from
# text and run, or only run). Callgrind counts the three measured passes of
# each "/iterations:3" case (the warm-up pass that builds the compiled forms
# is outside the collected function). Needs valgrind (in scripts/deps.sh).
# Usage: bench/proc_callgrind.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin="$build/bench/proc_pass_bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cases=(
  "BM_RunPass/compiled|ProcBenchMeasuredPass()"
  "BM_RunPass/every-line|ProcBenchMeasuredPass()"
  "BM_RunPass/text|ProcBenchMeasuredPass()"
  "BM_Unchanged/leaving-out|ProcBenchMeasuredPass()"
  "BM_Unchanged/every-line|ProcBenchMeasuredPass()"
  "BM_Missing/leaving-out|ProcBenchMeasuredPass()"
  "BM_Missing/every-line|ProcBenchMeasuredPass()"
  "BM_Missing/text|ProcBenchMeasuredPass()"
  "BM_LuaPass/compile|*CompileAndRun*"
  "BM_LuaPass/run|*RunCompiled*"
)
for c in "${cases[@]}"; do
  name=${c%%|*}
  fn=${c#*|}
  valgrind --tool=callgrind --toggle-collect="$fn" --callgrind-out-file="$out/cg" "$bin" \
    --benchmark_filter="^$name/iterations:3\$" >/dev/null 2>&1 || { echo "$name: not run"; continue; }
  ir=$(callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  if [ -n "$ir" ] && [ "$ir" -gt 0 ]; then
    printf '%-22s %12d Ir/pass\n' "$name" $((ir / 3))
  else
    echo "$name: nothing collected"
  fi
done
