// Cost of expressions: (a) EVAL through the dispatcher, (b) CMP conditions
// on DIM elements as process programs run them, with empty tables and with
// substitution and symbol tables of 200 patterns each, (c) the evaluator
// alone on a fresh string beside Lua 5.4 compiling and running the same
// expression from a fresh string.
//
// Wall time on shared machines is noisy; count instructions instead with
//   valgrind --tool=callgrind --toggle-collect='Case*' build/bench/expr_bench \
//     --benchmark_filter=<name>
// and divide the collected Ir by the calls printed at exit (ZOLMA_BENCH_CALLS=1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/substitutions.h"

#ifdef ZOLMA_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

std::atomic<long> gCalls{0};
struct CallReport {
  ~CallReport() {
    if (std::getenv("ZOLMA_BENCH_CALLS")) std::fprintf(stderr, "case calls: %ld\n", gCalls.load());
  }
} gReport;

void Quiet() { ClearFlag(cvf_echo); }

void SetUpDims() {
  static bool done = false;
  if (done) return;
  done = true;
  Quiet();
  Dispatch("DIMNEW FL=e NAME=X TYPE=I16 SIZE=10");
  Dispatch("DIMNEW FL=e NAME=T TYPE=R32 SIZE=10");
  Dispatch("WRITE FL=e X.0 1");
  Dispatch("WRITE FL=e T.0 45.5");
}

// Tables like an installation's: names of devices and DIM elements, none of
// which occurs in the benchmarked lines.
std::vector<std::string> Table(const char* header, const char* stem, int n) {
  std::vector<std::string> t;
  t.push_back(header);
  for (int k = 0; k < n; ++k) {
    if (k % 10 == 0) t.push_back(">ZEB1.STS.A" + std::to_string(k % 7 + 1) + ".IO" + std::to_string(k % 3 + 1));
    t.push_back(std::string(stem) + std::to_string(k));
  }
  return t;
}

void SetTables(bool full) {
  if (full) {
    SetSubstitutions(Table("/opt/zolma/zolma.sub", "lamp_room_", 200));
    SetSymbols(Table("/opt/zolma/zolma.sym", "sensor_hall_", 200));
  } else {
    SetSubstitutions({});
    SetSymbols({});
  }
}

__attribute__((noinline)) std::string CaseDispatch(const std::string& line) {
  gCalls.fetch_add(1, std::memory_order_relaxed);
  return Dispatch(line);
}

__attribute__((noinline)) void CaseEvaluator(const std::string& text, expr::Outcome& out) {
  gCalls.fetch_add(1, std::memory_order_relaxed);
  std::string fresh(text);  // a new string every time, as a command line is
  expr::Evaluate(fresh, out);
}

void BM_EvalDispatch(benchmark::State& state) {
  Quiet();
  SetTables(false);
  std::string line = "EVAL 1 + 2 * 3";
  for (auto _ : state) benchmark::DoNotOptimize(CaseDispatch(line));
  if (Dispatch(line) != "7") state.SkipWithError("wrong result");
}
BENCHMARK(BM_EvalDispatch);

void BM_CmpDim(benchmark::State& state, const char* line, bool tables, const char* expect) {
  SetUpDims();
  SetTables(tables);
  std::string l = line;
  for (auto _ : state) benchmark::DoNotOptimize(CaseDispatch(l));
  if (Dispatch(l) != expect) state.SkipWithError("wrong result");
  SetTables(false);
}
BENCHMARK_CAPTURE(BM_CmpDim, EqEmptyTables, "CMP = X.0 , 1", false, "1");
BENCHMARK_CAPTURE(BM_CmpDim, EqTables200, "CMP = X.0 , 1", true, "1");
BENCHMARK_CAPTURE(BM_CmpDim, ExprEmptyTables, "CMP > T.0 * 1.8 + 32 , 100", false, "1");
BENCHMARK_CAPTURE(BM_CmpDim, ExprTables200, "CMP > T.0 * 1.8 + 32 , 100", true, "1");

const char kExpression[] = "7 * 2 + 95 > 100 and 'x' = 'x'";

void BM_Evaluator(benchmark::State& state) {
  std::string text = kExpression;
  expr::Outcome out;
  for (auto _ : state) CaseEvaluator(text, out);
  if (out.kind != expr::Outcome::ok || expr::ResultText(out.value) != "-1") state.SkipWithError("wrong result");
}
BENCHMARK(BM_Evaluator);

void BM_EvaluatorFunctions(benchmark::State& state) {
  std::string text = "if(length(copy('abcdef', 2, 3)) = 3, sqrt(16) * 2.5, 0) + case(2, 0, 1, 10, 2, 20)";
  expr::Outcome out;
  for (auto _ : state) CaseEvaluator(text, out);
  if (out.kind != expr::Outcome::ok || expr::ResultText(out.value) != "30") state.SkipWithError("wrong result");
}
BENCHMARK(BM_EvaluatorFunctions);

#ifdef ZOLMA_HAVE_LUA
__attribute__((noinline)) bool CaseLua(lua_State* L, const std::string& text) {
  gCalls.fetch_add(1, std::memory_order_relaxed);
  std::string fresh(text);
  if (luaL_loadbuffer(L, fresh.data(), fresh.size(), "=expr") != LUA_OK) return false;
  if (lua_pcall(L, 0, 1, 0) != LUA_OK) return false;
  bool r = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return r;
}

void BM_Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string text = "return 7 * 2 + 95 > 100 and 'x' == 'x'";
  bool r = false;
  for (auto _ : state) benchmark::DoNotOptimize(r = CaseLua(L, text));
  if (!r) state.SkipWithError("wrong result");
  lua_close(L);
}
BENCHMARK(BM_Lua);
#endif

}  // namespace
