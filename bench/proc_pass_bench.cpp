// One RUN pass of the executor over a program of 1000 lines, each a CMP
// condition on a DIM element and a PUT command, with a 200-pattern
// substitution table and a 200-symbol table loaded. Half of the conditions
// hold, so half of the lines run their PUT.
//
// Instruction counts: run under callgrind with the fixed-count benchmark,
//   valgrind --tool=callgrind --toggle-collect='ExecutorCycle()' \
//     ./proc_pass_bench --benchmark_filter=BM_RunPass/iterations:3
// and divide the inclusive cost of ExecutorCycle() by its 3 calls.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/substitutions.h"
#include "process/executor.h"
#include "process/main_proc.h"
#include "process/proc_program.h"

namespace {
constexpr int kLines = 1000;
constexpr int kPatterns = 200;

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  gFlags.store(uint8_t(1u << cvf_echo));
  Dispatch("dimnew fl=e n=SENSORS t=I32 s=1000");
  Dispatch("dimnew fl=e n=LAMPS t=I32 s=1000");
  for (int i = 0; i < kLines; i += 2) Dispatch("dimwrite fl=e SENSORS." + std::to_string(i) + " 1");
  // Substitutions name whole commands, as a user's table does; none of them
  // occurs in the program's own lines, so each dispatch scans all 200.
  std::vector<std::string> sub = {"bench.sub"};
  for (int i = 0; i < kPatterns; ++i) {
    sub.push_back(">put LAMPS." + std::to_string(i) + " 1");
    sub.push_back("LIGHT_ON_" + std::to_string(i));
  }
  SetSubstitutions(sub);
  // Symbols name DIM addresses; the first 200 lines use them.
  std::vector<std::string> sym = {"bench.sym"};
  for (int i = 0; i < kPatterns; ++i) {
    sym.push_back(">SENSORS." + std::to_string(i));
    sym.push_back("KEY_" + std::to_string(i));
  }
  SetSymbols(sym);
  std::vector<std::string> lines = {"RAM"};
  for (int i = 0; i < kLines; ++i) {
    std::string adr = i < kPatterns ? "KEY_" + std::to_string(i) : "SENSORS." + std::to_string(i);
    lines.push_back("cmp = " + adr + " , 1; put LAMPS." + std::to_string(i) + " LAMPS." + std::to_string(i) + " + 1");
  }
  gMainProc.SetProgram(BuildProgram(RewriteProcessLines(lines), ProcNow()));
  gMainProc.sleepMs.store(0);
}

void RunPass(benchmark::State& state) {
  SetUpOnce();
  for (auto _ : state) {
    gMainProc.pointer.store(0);
    gProcShared.command.store(pc_run);
    ExecutorCycle();
  }
  auto prog = gMainProc.Program();
  state.counters["lines"] = double(prog->lines.size() - 1);
  state.counters["ran_line2"] = double(prog->program[1].runCount.load());
  state.counters["ran_line3"] = double(prog->program[2].runCount.load());
}
}  // namespace

BENCHMARK(RunPass)->Name("BM_RunPass")->Unit(benchmark::kMillisecond);
BENCHMARK(RunPass)->Name("BM_RunPass")->Iterations(3)->Unit(benchmark::kMillisecond);
