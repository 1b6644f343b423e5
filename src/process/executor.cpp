#include "process/executor.h"

#include <cxxabi.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

#include "dim/registry.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "process/compiled_line.h"
#include "process/dim_handover.h"
#include "process/line_conds.h"
#include "process/main_proc.h"
#include "shell/background_display.h"
#include "shell/prompt.h"

namespace {
thread_local int tCycleDepth = 0;

struct CycleScope {
  CycleScope() { ++tCycleDepth; }
  ~CycleScope() { --tCycleDepth; }
};

constexpr size_t kMsgOutMax = 2000;

bool EchoAndVerbose() { return HasFlag(cvf_echo) && gMainProc.verbose.load(std::memory_order_relaxed); }

// A FOR or EVERY duration in whole milliseconds (compared with monotonic
// milliseconds, so that 10 s is met after exactly 10 s whatever the
// rounding of day fractions). Durations beyond the range saturate: they
// never elapse.
long long DurationMs(double days) {
  double ms = days * 86400000.0;
  if (!(ms < 9.0e18)) return LLONG_MAX;
  if (ms <= -9.0e18) return LLONG_MIN;
  return std::llround(ms);
}

bool IsCmpCondition(const std::string& c) {
  return StartsWithNoCase(c, "CMP") && (c.size() == 3 || c[3] == ' ');
}

bool IsTimingCondition(const std::string& c) { return StartsWithNoCase(c, "EVERY ") || StartsWithNoCase(c, "FOR "); }

// The pointer is brought into 0 .. count-1 (0 for an empty program).
int32_t NormalisePointer(size_t count) {
  int32_t p = gMainProc.pointer.load();
  if (p < 0 || static_cast<size_t>(p) >= count) {
    p = 0;
    gMainProc.pointer.store(0);
  }
  return p;
}

void RunPromptLines() {
  if (!gProcInbox.Ready()) return;
  for (const std::string& line : gProcInbox.Take()) {
    if (line.empty()) continue;
    std::string r = RunQuiet(line);
    if (r.rfind("_ERR", 0) == 0 && EchoAndVerbose()) {
      ProcReport(r + " executing prompt command \"" + line + "\" ...\n");
    }
  }
}

void RunLine(TprocProgram& prog, int32_t n) {
  TprocLine& line = prog.program[static_cast<size_t>(n)];
  const std::string& text = prog.lines[static_cast<size_t>(n)];
  if (EchoAndVerbose()) {
    gMainProc.AppendMsgOut("Executing process line [" + std::to_string(n) + "] \"" + text + "\" ...\n");
  }
  TcompiledLine* compiled = CompiledFor(line);
  bool satisfied = false;
  if (!line.conds.empty() && !line.cmds.empty()) {
    bool met = false;
    bool failed = false;
    TlineConds* words = line.words.get();
    const double condNow = words ? ProcNow() : 0;
    for (size_t i = 0; i < line.conds.size(); ++i) {
      const std::string& c = line.conds[i];
      if (words && words->words[i].kind != CondWord::none) {
        // Evaluated at every pass, even after a condition failed: a change or
        // a time passes only once, and must not be seen later.
        if (ConditionWordHolds(*words, i, condNow)) met = true;
        else failed = true;
        continue;
      }
      if (failed) continue;  // only with condition words: the rest are skipped as before
      if (IsCmpCondition(c)) {
        if (CmpConditionHolds(compiled, i, c)) {
          met = true;
          continue;
        }
      } else if (IsTimingCondition(c)) {
        continue;
      } else if (c == "1") {
        met = true;
        continue;
      }
      failed = true;
      if (!words) break;
    }
    satisfied = met && !failed;
  }
  double now = ProcNow();
  int64_t mono = MonotonicMs();
  if (!satisfied) {
    std::lock_guard<std::mutex> lock(line.statusMu);
    line.condsTrue.store(false);
    line.falseSince.store(now);
    line.falseSinceMs.store(mono);
    return;
  }
  line.condsTrue.store(true);
  if (!line.enabled.load()) return;
  if (mono - line.falseSinceMs.load() < DurationMs(line.forTime)) return;
  if (mono - line.lastRunMs.load() < DurationMs(line.everyTime)) return;
  {
    std::lock_guard<std::mutex> lock(line.statusMu);
    line.hasRun.store(true);
    int32_t count = static_cast<int32_t>(static_cast<uint32_t>(line.runCount.load()) + 1u);
    line.runCount.store(count < 0 ? 0 : count);
    line.lastRun.store(now);
    line.lastRunMs.store(mono);
  }
  for (size_t i = 0; i < line.cmds.size(); ++i) {
    const std::string& cmd = line.cmds[i];
    if (cmd.empty()) continue;
    std::string r = RunProcessCommand(compiled, i, cmd);
    if (r.rfind("_ERR", 0) == 0 && EchoAndVerbose()) {
      ProcReport(r + " executing process line [" + std::to_string(n) + "] \"" + text + "\" ...\n");
    }
  }
}

// The hand-overs of a RUN cycle: the DIM logs that are due, the prompt's
// SEND lines, the DIMs' received and queued commands.
void TakeHandovers() {
  std::vector<TdimPtr> dims = DimSnapshot();
  SaveDimLogs(dims);
  RunPromptLines();
  RunDimCommands(dims);
  gProcShared.dimCommandPasses.fetch_add(1, std::memory_order_release);
}

// One RUN pass: the hand-overs, then the lines from the pointer to the end
// (or to the first pause).
void RunPass(const std::shared_ptr<TprocProgram>& prog) {
  TakeHandovers();
  size_t count = prog ? prog->lines.size() : 0;
  for (;;) {
    int32_t n = NormalisePointer(count);
    if (n > 0 && static_cast<size_t>(n) < count) {
      const std::string& text = prog->lines[static_cast<size_t>(n)];
      if (text.size() >= 2 && text[0] != '>') RunLine(*prog, n);
    }
    gProcShow.HandOver();
    if (gMainProc.singleStep.load()) gProcShared.command.store(pc_pause);
    if (gMainProc.stopAtEnd.load() && count > 0 && gMainProc.pointer.load() == static_cast<int32_t>(count - 1)) {
      gProcShared.command.store(pc_stop);
    }
    int32_t next = gMainProc.pointer.load();
    next = next == INT32_MAX ? -1 : next + 1;
    gMainProc.pointer.store(next);
    if (next < 0 || static_cast<size_t>(next) >= count) {
      gMainProc.pointer.store(0);
      return;
    }
    if (gProcShared.command.load() == pc_pause) return;
  }
}

std::string Demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string r = (status == 0 && name) ? name : type.name();
  std::free(name);
  return r;
}

// "ERROR: module | kind | message\n": the module is the namespace that
// defines the exception's type ("std" for the library's own).
std::string ErrorText(const std::exception& e) {
  std::string full = Demangled(typeid(e));
  std::string module = "zolma";
  std::string kind = full;
  size_t sep = full.rfind("::");
  if (sep != std::string::npos) {
    module = full.substr(0, full.find("::"));
    kind = full.substr(sep + 2);
  }
  return "ERROR: " + module + " | " + kind + " | " + e.what() + "\n";
}

// The pause before a cycle: `ms` from now. A hand-over signalled meanwhile
// is taken at once while the process runs (and a program its lines loaded
// is installed), then the pause goes on to its end: the process lines keep
// their period however many hand-overs come.
void WaitForCycle(int ms) {
  if (!CurrentClock().RealTime()) {
    SleepMs(ms);
    return;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (!gExecutorWake.Wait(static_cast<int>((left.count() + 999) / 1000))) return;
    if (gProcShared.command.load() != pc_run) continue;
    TakeHandovers();
    gProcShow.HandOver();
    if (std::shared_ptr<TprocProgram> next = gMainProc.TakePendingProgram()) gMainProc.SetProgram(std::move(next));
  }
}

void Fail(const std::string& text) {
  gMainProc.ClearMsgOut();
  gMainProc.AppendMsgOut(text);
  gProcShared.command.store(pc_error);
}
}  // namespace

bool InExecutorCycle() { return tCycleDepth > 0; }

void ProcReport(std::string_view text) {
  gMainProc.AppendMsgOut(text);
  gProcShow.Push(std::string(text));
}

bool ExecutorCycle() {
  CycleScope scope;
  bool keepGoing = true;
  try {
    WaitForCycle(gMainProc.sleepMs.load());
    std::shared_ptr<TprocProgram> prog = gMainProc.Program();
    NormalisePointer(prog ? prog->lines.size() : 0);
    gMainProc.CutMsgOut(kMsgOutMax);
    switch (gProcShared.command.load()) {
      case pc_end:
        keepGoing = false;
        break;
      case pc_reset:
        gMainProc.pointer.store(0);
        gMainProc.stopAtEnd.store(false);
        gMainProc.singleStep.store(false);
        gMainProc.verbose.store(false);
        gMainProc.ClearMsgOut();
        gProcShow.Clear();
        break;
      case pc_run:
        RunPass(prog);
        break;
      case pc_stop:
        gMainProc.stopAtEnd.store(false);
        break;
      case pc_error:
        SleepMs(1000);
        gProcShared.command.store(pc_end);
        break;
      default:  // PAUSE and unknown codes: nothing
        break;
    }
  } catch (const std::exception& e) {
    Fail(ErrorText(e));
  } catch (...) {
    Fail("ERROR: zolma | unknown | unknown error\n");
  }
  // A program loaded by a line of this cycle replaces the running one now,
  // between two cycles, where no line is in use.
  if (std::shared_ptr<TprocProgram> next = gMainProc.TakePendingProgram()) gMainProc.SetProgram(std::move(next));
  gProcShared.state.store(gProcShared.command.load());
  gProcShared.heartbeat.fetch_add(1, std::memory_order_relaxed);
  return keepGoing;
}

void ExecutorMain() {
  MarkBackgroundThread();
  try {
    gProcShow.Clear();
    SleepMs(1000);
    while (ExecutorCycle()) {
    }
    // The log entries made while the process ran are written now, not at a
    // save time that never comes (a stop, the exit sequence).
    FlushDimLogs(DimSnapshot());
  } catch (...) {
  }
  gProcShared.state.store(pc_end);
  gProcShared.executorAlive.store(false, std::memory_order_release);
}

bool StartExecutor() {
  bool expected = false;
  if (!gProcShared.executorAlive.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  try {
    std::thread(ExecutorMain).detach();
  } catch (...) {
    gProcShared.executorAlive.store(false, std::memory_order_release);
    throw;
  }
  return true;
}
