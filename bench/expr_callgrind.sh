#!/usr/bin/env bash
# Instructions per call of each case of expr_bench, counted by callgrind
# (repeatable, unlike wall time on a shared machine).
# Usage: bench/expr_callgrind.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin="$build/bench/expr_bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for name in BM_EvalDispatch BM_CmpDim/EqEmptyTables BM_CmpDim/EqTables200 BM_CmpDim/ExprEmptyTables \
            BM_CmpDim/ExprTables200 BM_Evaluator BM_EvaluatorFunctions BM_Lua; do
  calls=$(ZOLMA_BENCH_CALLS=1 valgrind --tool=callgrind --toggle-collect='*Case*' \
            --callgrind-out-file="$out/cg" "$bin" --benchmark_filter="^$name\$" \
            --benchmark_min_time=0.3 2>&1 >/dev/null | sed -n 's/^case calls: //p')
  ir=$(callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  if [ -n "$calls" ] && [ "$calls" -gt 0 ]; then
    printf '%-28s %10d Ir/call  (%s calls)\n' "$name" $((ir / calls)) "$calls"
  fi
done
