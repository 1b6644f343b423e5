#include "process/executor.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

#include "dim/registry.h"
#include "expr/compiled_eval.h"
#include "interp/substitutions.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "process/compiled_line.h"
#include "process/dim_handover.h"
#include "process/leave_out_pass.h"
#include "process/line_turn.h"
#include "process/line_watch.h"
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


// One RUN pass: the hand-overs, then the lines from the pointer to the end
// (or to the first pause), leaving out what cannot have changed when that
// is allowed (leave_out_pass.h).
void RunPass(const std::shared_ptr<TprocProgram>& prog) {
  bool logsWaiting = TakeHandovers();
  if (LeavingOutAllowed()) {
    LeaveOutPass(prog, logsWaiting);
    return;
  }
  ForgetWhatLinesRead();
  EveryLine(prog, false);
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

// The pause of a RUN cycle when passes leave lines out, on the system clock.

void Fail(const std::string& text) {
  gMainProc.ClearMsgOut();
  gMainProc.AppendMsgOut(text);
  gProcShared.command.store(pc_error);
}
}  // namespace

bool InExecutorCycle() { return tCycleDepth > 0; }

void ReactToWake() {
  CycleScope scope;
  if (gProcShared.command.load() != pc_run) return;
  TakeHandovers();
  gProcShow.HandOver();
  if (LeavingOutAllowed()) EarlyPass(gMainProc.Program());
}

void ProcReport(std::string_view text) {
  gMainProc.AppendMsgOut(text);
  gProcShow.Push(std::string(text));
}

bool ExecutorCycle() {
  CycleScope scope;
  bool keepGoing = true;
  try {
    if (CurrentClock().RealTime() && gProcShared.command.load() == pc_run && LeavingOutAllowed()) {
      WaitReactive(gMainProc.sleepMs.load());
    } else {
      WaitForCycle(gMainProc.sleepMs.load());
    }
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
  StartDimChangeWatch();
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
