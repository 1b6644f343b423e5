// One RUN pass of the executor over a program of 1000 lines, each a CMP
// condition on a DIM element and a PUT command, with a 200-pattern
// substitution table and a 200-symbol table loaded. Half of the conditions
// hold, so half of the lines run their PUT.
//
// BM_RunPass/compiled runs the lines from their compiled form with the
// default executor, which leaves out the lines whose inputs did not change
// (the false half here); BM_RunPass/every-line evaluates every line at
// every pass, as the executor did before (gProcPeriodic); BM_RunPass/text
// forces the text path (gProcTextPath), in the same binary.
// BM_Unchanged/* is the same program with no condition holding and nothing
// changing: 1000 rules waiting. BM_Missing/* has 1000 conditions on a DIM
// that does not exist. Both run one pass before measuring, so the compiled form is built
// outside the measurement. The Lua 5.4 cases are the anchor: the same 1000
// conditions as Lua chunks, compiled from their text and run at every pass
// (BM_LuaPass/compile), or compiled once and only run (BM_LuaPass/run).
//
// Instruction counts: bench/proc_callgrind.sh runs each case under callgrind
// (three passes, the first pass excluded by the warm-up) and prints the
// instructions per pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/substitutions.h"
#include "platform/clock.h"
#include "process/compiled_line.h"
#include "process/executor.h"
#include "process/line_watch.h"
#include "process/main_proc.h"
#include "process/proc_program.h"

#ifdef ZOLMA_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {
constexpr int kLines = 1000;
constexpr int kPatterns = 200;

// The system clock's time, but a pass follows the last at once: the
// benchmark measures passes, not the pause between them (nor the executor's
// sleep while no line needs a pass).
class PassClock : public Clock {
 public:
  explicit PassClock(Clock& real) : real_(real) {}
  double NowLocal() override { return real_.NowLocal(); }
  double NowUtc() override { return real_.NowUtc(); }
  void SleepMs(int) override {}
  int64_t MonotonicMs() override { return real_.MonotonicMs(); }

 private:
  Clock& real_;
};

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  static PassClock clock(CurrentClock());
  SetClock(&clock);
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

std::shared_ptr<TprocProgram> Built(const std::vector<std::string>& lines) {
  return BuildProgram(RewriteProcessLines(lines), ProcNow());
}

// No condition holds (the sensors are 0 or 1, never 2) and nothing changes.
std::shared_ptr<TprocProgram> UnchangedProgram() {
  std::vector<std::string> lines = {"RAM"};
  for (int i = 0; i < kLines; ++i) {
    lines.push_back("cmp = SENSORS." + std::to_string(i) + " , 2; put LAMPS." + std::to_string(i) + " 1");
  }
  return Built(lines);
}

// Every condition names a DIM that does not exist.
std::shared_ptr<TprocProgram> MissingProgram() {
  std::vector<std::string> lines = {"RAM"};
  for (int i = 0; i < kLines; ++i) {
    lines.push_back("cmp = NOSUCH." + std::to_string(i % 8) + " , 1; put LAMPS." + std::to_string(i) + " 1");
  }
  return Built(lines);
}

void OnePass() {
  gMainProc.pointer.store(0);
  gProcShared.command.store(pc_run);
  ExecutorCycle();
}
}  // namespace

// The measured passes (callgrind collects inside this function only).
__attribute__((noinline)) void ProcBenchMeasuredPass() { OnePass(); }

namespace {
enum class Mode { leavingOut, everyLine, text };

void RunPass(benchmark::State& state, Mode mode, std::shared_ptr<TprocProgram> (*make)()) {
  SetUpOnce();
  static std::shared_ptr<TprocProgram> main = gMainProc.Program();
  std::shared_ptr<TprocProgram> prog = make ? make() : main;
  gMainProc.SetProgram(prog);
  gProcTextPath.store(mode == Mode::text);
  gProcPeriodic.store(mode != Mode::leavingOut);
  OnePass();  // builds the compiled forms (and what the lines read) outside the measurement
  ExecutorLineCounts before = LineCounts();
  for (auto _ : state) ProcBenchMeasuredPass();
  ExecutorLineCounts after = LineCounts();
  gProcTextPath.store(false);
  gProcPeriodic.store(false);
  state.counters["lines"] = double(prog->lines.size() - 1);
  state.counters["ran_line2"] = double(prog->program[1].runCount.load());
  state.counters["ran_line3"] = double(prog->program[2].runCount.load());
  state.counters["left_out"] = benchmark::Counter(double(after.leftOut - before.leftOut), benchmark::Counter::kAvgIterations);
  gMainProc.SetProgram(main);
}

void CompiledPass(benchmark::State& state) { RunPass(state, Mode::leavingOut, nullptr); }
void EveryLinePass(benchmark::State& state) { RunPass(state, Mode::everyLine, nullptr); }
void TextPass(benchmark::State& state) { RunPass(state, Mode::text, nullptr); }
void UnchangedLeavingOut(benchmark::State& state) { RunPass(state, Mode::leavingOut, UnchangedProgram); }
void UnchangedEveryLine(benchmark::State& state) { RunPass(state, Mode::everyLine, UnchangedProgram); }
void MissingLeavingOut(benchmark::State& state) { RunPass(state, Mode::leavingOut, MissingProgram); }
void MissingEveryLine(benchmark::State& state) { RunPass(state, Mode::everyLine, MissingProgram); }
void MissingText(benchmark::State& state) { RunPass(state, Mode::text, MissingProgram); }

void Both(void (*fn)(benchmark::State&), const char* name) {
  benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(name, fn)->Iterations(3)->Unit(benchmark::kMillisecond);
}

const bool kRegistered = [] {
  Both(CompiledPass, "BM_RunPass/compiled");
  Both(EveryLinePass, "BM_RunPass/every-line");
  Both(TextPass, "BM_RunPass/text");
  Both(UnchangedLeavingOut, "BM_Unchanged/leaving-out");
  Both(UnchangedEveryLine, "BM_Unchanged/every-line");
  Both(MissingLeavingOut, "BM_Missing/leaving-out");
  Both(MissingEveryLine, "BM_Missing/every-line");
  Both(MissingText, "BM_Missing/text");
  return true;
}();
}  // namespace

#ifdef ZOLMA_HAVE_LUA
namespace {
// The same conditions in Lua: SENSORS[i] == 1 over a table of 1000 numbers.
struct LuaConditions {
  lua_State* L = nullptr;
  std::vector<std::string> texts;
  std::vector<int> refs;  // compiled chunks, for the run-only case

  LuaConditions() {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_createtable(L, kLines, 0);
    for (int i = 0; i < kLines; ++i) {
      lua_pushinteger(L, i % 2 == 0 ? 1 : 0);
      lua_rawseti(L, -2, i);
    }
    lua_setglobal(L, "SENSORS");
    for (int i = 0; i < kLines; ++i) texts.push_back("return SENSORS[" + std::to_string(i) + "] == 1");
  }
  ~LuaConditions() { lua_close(L); }

  // Compiles every condition from its text and runs it; the count that held.
  __attribute__((noinline)) int CompileAndRun() {
    int held = 0;
    for (const std::string& t : texts) {
      if (luaL_loadbuffer(L, t.data(), t.size(), "=cond") != LUA_OK) return -1;
      if (lua_pcall(L, 0, 1, 0) != LUA_OK) return -1;
      held += lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    return held;
  }

  void CompileOnce() {
    for (const std::string& t : texts) {
      luaL_loadbuffer(L, t.data(), t.size(), "=cond");
      refs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    }
  }

  __attribute__((noinline)) int RunCompiled() {
    int held = 0;
    for (int ref : refs) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
      if (lua_pcall(L, 0, 1, 0) != LUA_OK) return -1;
      held += lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    return held;
  }
};

void LuaCompilePass(benchmark::State& state) {
  LuaConditions lua;
  int held = 0;
  for (auto _ : state) benchmark::DoNotOptimize(held = lua.CompileAndRun());
  if (held != kLines / 2) state.SkipWithError("wrong result");
}

void LuaRunPass(benchmark::State& state) {
  LuaConditions lua;
  lua.CompileOnce();
  int held = 0;
  for (auto _ : state) benchmark::DoNotOptimize(held = lua.RunCompiled());
  if (held != kLines / 2) state.SkipWithError("wrong result");
}
}  // namespace

BENCHMARK(LuaCompilePass)->Name("BM_LuaPass/compile")->Unit(benchmark::kMillisecond);
BENCHMARK(LuaRunPass)->Name("BM_LuaPass/run")->Unit(benchmark::kMillisecond);
BENCHMARK(LuaCompilePass)->Name("BM_LuaPass/compile")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaRunPass)->Name("BM_LuaPass/run")->Iterations(3)->Unit(benchmark::kMillisecond);
#endif
