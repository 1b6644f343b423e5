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
#include "process/line_conds.h"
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

bool EchoAndVerbose() { return HasFlag(cvf_echo) && gMainProc.verbose.load(std::memory_order_relaxed); }

// A FOR or EVERY duration in whole milliseconds (compared with monotonic
// milliseconds, so that 10 s is met after exactly 10 s whatever the
// rounding of day fractions). Durations beyond the range saturate: they
// never elapse.
long long DurationMs(double days) {
  if (days == 0) return 0;  // most lines: no FOR, no EVERY
  double ms = days * 86400000.0;
  if (!(ms < 9.0e18)) return LLONG_MAX;
  if (ms <= -9.0e18) return LLONG_MIN;
  return std::llround(ms);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsCmpCondition(const std::string& c) {
  return c.size() >= 3 && Lower(c[0]) == 'c' && Lower(c[1]) == 'm' && Lower(c[2]) == 'p' &&
         (c.size() == 3 || c[3] == ' ');
}

bool IsTimingCondition(const std::string& c) {
  char first = c.empty() ? 0 : Lower(c[0]);
  if (first == 'e') return StartsWithNoCase(c, "EVERY ");
  return first == 'f' && StartsWithNoCase(c, "FOR ");
}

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

// The moment of a pass, read once for all its lines; a line run without
// one (the every-line path) reads the clock itself, as it always did.
struct PassTime {
  double now;
  int64_t mono;
};

// Whether the commands of a line whose conditions hold may run at `mono`:
// enabled, held for FOR, EVERY since the last run.
bool TimersAllow(const TprocLine& line, int64_t mono) {
  if (line.forTime == 0 && line.everyTime == 0) {
    return !(mono - line.falseSinceMs.load() < 0) && !(mono - line.lastRunMs.load() < 0);
  }
  if (mono - line.falseSinceMs.load() < DurationMs(line.forTime)) return false;
  return !(mono - line.lastRunMs.load() < DurationMs(line.everyTime));
}

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

// The first monotonic moment TimersAllow holds (INT64_MAX: never).
int64_t LineDeadlineMs(const TprocLine& line) {
  return std::max(SatAdd(line.falseSinceMs.load(), DurationMs(line.forTime)),
                  SatAdd(line.lastRunMs.load(), DurationMs(line.everyTime)));
}

// Evaluates line n and runs its commands when they are due. With `watch`,
// first records what the line reads (process/line_watch.h) and after the
// conditions the outcome.
void RunLine(TprocProgram& prog, int32_t n, const PassTime* pass = nullptr, TlineWatch* watch = nullptr) {
  TprocLine& line = prog.program[static_cast<size_t>(n)];
  const std::string& text = prog.lines[static_cast<size_t>(n)];
  if (EchoAndVerbose()) {
    gMainProc.AppendMsgOut("Executing process line [" + std::to_string(n) + "] \"" + text + "\" ...\n");
  }
  TcompiledLine* compiled = CompiledFor(line);
  uint64_t dispatched = 0;
  if (watch) {
    WatchInputs(line, compiled, *watch);
    dispatched = expr::ThreadEvalCounts().dispatched;
  }
  bool satisfied = false;
  if (!line.conds.empty() && !line.cmds.empty()) {
    bool met = false;
    bool failed = false;
    TlineConds* words = line.words.get();
    const double condNow = words ? (pass ? pass->now : ProcNow()) : 0;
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
  double now = pass ? pass->now : ProcNow();
  int64_t mono = pass ? pass->mono : MonotonicMs();
  if (watch) {
    // A value that went to the dispatcher may read more than the DIMs.
    if (expr::ThreadEvalCounts().dispatched != dispatched) {
      watch->always = true;
      watch->reads.clear();
    }
    watch->satisfied = satisfied;
    watch->enabled = line.enabled.load();
  }
  if (!satisfied) {
    TprocLine::StatusWrite write(line);
    line.condsTrue.store(false);
    line.falseSince.store(now);
    line.falseSinceMs.store(mono);
    return;
  }
  line.condsTrue.store(true);
  if (!line.enabled.load()) return;
  if (!TimersAllow(line, mono)) return;
  {
    TprocLine::StatusWrite write(line);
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
// SEND lines, the DIMs' received and queued commands. True when log entries
// are left waiting for a later save.
bool TakeHandovers() {
  std::vector<TdimPtr> dims = DimSnapshot();
  bool logsWaiting = SaveDimLogs(dims);
  RunPromptLines();
  RunDimCommands(dims);
  gProcShared.dimCommandPasses.fetch_add(1, std::memory_order_release);
  return logsWaiting;
}

// The end of a line's turn in a pass: the display hand-over, single step,
// stop at the end, the pointer moved on. False when the pass ends here.
bool AfterLine(size_t count) {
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
    return false;
  }
  return gProcShared.command.load() != pc_pause;
}

// The lines from the pointer to the end (or to the first pause), each one
// evaluated. `lineDone`: the line at the pointer has just run.
void EveryLine(const std::shared_ptr<TprocProgram>& prog, bool lineDone) {
  size_t count = prog ? prog->lines.size() : 0;
  for (;;) {
    int32_t n = NormalisePointer(count);
    if (!lineDone && n > 0 && static_cast<size_t>(n) < count) {
      const std::string& text = prog->lines[static_cast<size_t>(n)];
      if (text.size() >= 2 && text[0] != '>') RunLine(*prog, n);
    }
    lineDone = false;
    if (!AfterLine(count)) return;
  }
}

// ---- passes that leave out the lines that cannot have changed ----
//
// The rule: a pass evaluates a line when it has no record yet, when it is
// `always` (line_watch.h), when a DIM it reads, the DIM registry or the
// tables changed since its last evaluation, when it was enabled or disabled,
// or when its conditions held and FOR and EVERY now allow its commands. A
// line left out keeps its outcome: held, it stays held (its commands wait
// for their time); false, it is false at this pass (its false-since moment
// is this pass's, as an evaluation would set it).
//
// Between two passes, DIMs changed by received or typed commands make the
// lines that read them be evaluated at once, in an early pass over those
// lines only (in program order, so a line sees what an earlier one wrote).
// A line evaluated early stands for its evaluation at the next regular
// pass: that pass leaves it out unless what it reads changed again. Lines
// that are `always` and timers wait for the regular pass. When no line
// needs the next regular pass (none is `always`, no held line's commands
// are due, nothing was written, no log entries wait), the executor sleeps
// until a change, the first FOR/EVERY moment, or one second (kIdleMs).

constexpr int kIdleMs = 1000;

// Executor thread only.
struct Reactive {
  uint64_t epoch = 1;       // watches of another epoch know nothing
  uint64_t regular = 0;     // the number of the next regular pass
  // The DIM write count and the generations at the end of the last regular
  // pass, when nothing was written during it (quietValid): while they are
  // the same, no line's inputs changed since it was looked at.
  bool quietValid = false;
  uint64_t quietWrites = 0, quietDimGen = 0, quietTablesGen = 0;
  bool regularNeeded = true;
  int64_t nextDeadline = INT64_MAX;  // monotonic ms of the first FOR/EVERY moment
  const TprocProgram* prog = nullptr;
};
Reactive gReactive;

// LineCounts: one writer (the executor), any reader.
std::atomic<uint64_t> gEvaluated{0}, gLeftOut{0}, gEarly{0};
void Count(std::atomic<uint64_t>& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

// Passes leave lines out only in the plain RUN of a whole program: not on
// the every-line switch, not while verbose reports every line, not in
// single step, stop at the end, or from a pointer moved into the program.
bool LeavingOutAllowed() {
  return !gProcPeriodic.load(std::memory_order_relaxed) && !EchoAndVerbose() && !gMainProc.singleStep.load() &&
         !gMainProc.stopAtEnd.load() && gMainProc.pointer.load() == 0;
}

TlineWatch& WatchOf(TprocLine& line) {
  if (!line.watch) line.watch = std::make_shared<TlineWatch>();
  return *line.watch;
}

bool Changed(const TprocLine& line, const TlineWatch& w, uint64_t dimGen, uint64_t tablesGen) {
  return w.dimGen != dimGen || w.tablesGen != tablesGen || line.enabled.load(std::memory_order_relaxed) != w.enabled ||
         WatchedInputsChanged(w);
}

// What a line's outcome asks of the next passes.
void NoteOutcome(const TprocLine& line, const TlineWatch& w, int64_t mono, int sleepMs) {
  if (w.always) {
    gReactive.regularNeeded = true;
    return;
  }
  if (!w.satisfied || !w.enabled) return;
  if (line.forTime == 0 && line.everyTime == 0) {
    gReactive.regularNeeded = true;  // it runs at every pass
    return;
  }
  int64_t due = LineDeadlineMs(line);
  if (due <= SatAdd(mono, sleepMs)) gReactive.regularNeeded = true;
  else gReactive.nextDeadline = std::min(gReactive.nextDeadline, due);
}

// Evaluates line n if it is due (`early`: only when what it reads changed).
// False when the line changed how the pass goes on (pointer, pause, single
// step ...): the caller continues line by line.
// `quiet`: nothing was written and no generation moved since the last
// regular pass looked at every line (Reactive::quietValid), so only the
// line's own enabled state can differ.
bool ReactiveLine(TprocProgram& prog, int32_t n, bool early, const PassTime& t, int sleepMs, bool quiet) {
  TprocLine& line = prog.program[static_cast<size_t>(n)];
  TlineWatch& w = WatchOf(line);
  bool known = w.epoch == gReactive.epoch;
  bool due;
  if (early) {
    due = known && !w.always && Changed(line, w, DimGeneration(), TablesGeneration());
  } else if (!known || w.always ||
             (quiet ? line.enabled.load(std::memory_order_relaxed) != w.enabled
                    : Changed(line, w, DimGeneration(), TablesGeneration()))) {
    due = true;
  } else if (w.earlyFor == gReactive.regular) {
    due = false;
  } else {
    due = w.satisfied && w.enabled && TimersAllow(line, t.mono);
  }
  if (!due) {
    if (!early && known && !w.satisfied && w.earlyFor != gReactive.regular) {
      line.falseSince.store(t.now, std::memory_order_relaxed);
      line.falseSinceMs.store(t.mono, std::memory_order_relaxed);
    }
    if (!early) {
      NoteOutcome(line, w, t.mono, sleepMs);
      Count(gLeftOut);
    }
    return true;
  }
  Count(early ? gEarly : gEvaluated);
  if (known && !w.satisfied && CurrentClock().RealTime()) {
    // The executor slept through passes in which the line was false: the
    // last of them is one pause ago.
    int64_t last = std::max<int64_t>(line.falseSinceMs.load(), t.mono - sleepMs);
    if (last != line.falseSinceMs.load()) {
      TprocLine::StatusWrite write(line);
      line.falseSinceMs.store(last);
      line.falseSince.store(t.now - double(t.mono - last) / 86400000.0);
    }
  }
  gMainProc.pointer.store(n);
  RunLine(prog, n, &t, &w);
  w.epoch = gReactive.epoch;
  w.earlyFor = early ? gReactive.regular : UINT64_MAX;
  NoteOutcome(line, w, t.mono, sleepMs);
  gProcShow.HandOver();
  return gMainProc.pointer.load() == n && gProcShared.command.load() == pc_run && !gProcPeriodic.load() &&
         !EchoAndVerbose() && !gMainProc.singleStep.load() && !gMainProc.stopAtEnd.load();
}

constexpr int64_t kLogRetryMs = 100;  // log entries waiting for their save time are looked at this often

// A regular pass over the whole program, leaving out what is not due.
void ReactivePass(const std::shared_ptr<TprocProgram>& prog, bool logsWaiting) {
  size_t count = prog ? prog->lines.size() : 0;
  if (gReactive.prog != prog.get()) {
    gReactive.prog = prog.get();
    ++gReactive.epoch;
  }
  StartDimChangeWatch();  // the write count below counts only with the listener in place
  const PassTime t{ProcNow(), MonotonicMs()};
  const int sleepMs = gMainProc.sleepMs.load();
  const uint64_t writes = DimWritesSeen(), dimGen = DimGeneration(), tablesGen = TablesGeneration();
  bool quiet = gReactive.quietValid && writes == gReactive.quietWrites && dimGen == gReactive.quietDimGen &&
               tablesGen == gReactive.quietTablesGen;
  gReactive.quietValid = false;
  gReactive.regularNeeded = false;
  gReactive.nextDeadline = logsWaiting ? SatAdd(t.mono, kLogRetryMs) : INT64_MAX;
  uint64_t quietLeftOut = 0;
  // The generations as the next line must see them: a line's commands may
  // make or delete a DIM or load a table (read again after every line that
  // ran; another thread's change is seen from then on, or at the next pass).
  uint64_t curDimGen = dimGen, curTablesGen = tablesGen;
  for (size_t n = 1; n < count; ++n) {
    // The common turn, without a call: a known line, not `always`, its
    // enabled state as it was, false (or evaluated early), nothing it reads
    // changed.
    TprocLine& line = prog->program[n];
    const TlineWatch* w = line.watch.get();
    if (w && w->epoch == gReactive.epoch && !w->always && !w->satisfied &&
        line.enabled.load(std::memory_order_relaxed) == w->enabled &&
        (quiet || (w->dimGen == curDimGen && w->tablesGen == curTablesGen && !WatchedInputsChanged(*w)))) {
      if (w->earlyFor != gReactive.regular) {
        line.falseSince.store(t.now, std::memory_order_relaxed);
        line.falseSinceMs.store(t.mono, std::memory_order_relaxed);
      }
      ++quietLeftOut;
      continue;
    }
    const std::string& text = prog->lines[n];
    if (text.size() < 2 || text[0] == '>') continue;
    uint64_t evaluated = gEvaluated.load(std::memory_order_relaxed);
    if (!ReactiveLine(*prog, static_cast<int32_t>(n), false, t, sleepMs, quiet)) {
      // The line moved the pointer, paused or asked for single steps: the
      // pass goes on line by line from there, as the every-line pass does.
      ++gReactive.epoch;
      gReactive.regularNeeded = true;
      ++gReactive.regular;
      gLeftOut.store(gLeftOut.load(std::memory_order_relaxed) + quietLeftOut, std::memory_order_relaxed);
      EveryLine(prog, true);
      return;
    }
    if (gEvaluated.load(std::memory_order_relaxed) != evaluated) {
      // A line that ran may have written what the next lines read.
      curDimGen = DimGeneration();
      curTablesGen = TablesGeneration();
      if (quiet && (DimWritesSeen() != writes || curDimGen != dimGen || curTablesGen != tablesGen)) quiet = false;
    }
  }
  gLeftOut.store(gLeftOut.load(std::memory_order_relaxed) + quietLeftOut, std::memory_order_relaxed);
  gMainProc.pointer.store(0);
  ++gReactive.regular;
  if (DimWritesSeen() != writes || DimGeneration() != dimGen || TablesGeneration() != tablesGen) {
    gReactive.regularNeeded = true;  // a line may have written what an earlier line reads
  } else {
    gReactive.quietValid = true;
    gReactive.quietWrites = writes;
    gReactive.quietDimGen = dimGen;
    gReactive.quietTablesGen = tablesGen;
  }
}

// Between regular passes, after hand-overs: the lines whose inputs changed.
void EarlyPass(const std::shared_ptr<TprocProgram>& prog) {
  if (!prog || gReactive.prog != prog.get()) return;  // nothing known yet: the regular pass evaluates all
  size_t count = prog->lines.size();
  const PassTime t{ProcNow(), MonotonicMs()};
  const int sleepMs = gMainProc.sleepMs.load();
  const uint64_t writes = DimWritesSeen();
  for (size_t n = 1; n < count; ++n) {
    const std::string& text = prog->lines[n];
    if (text.size() < 2 || text[0] == '>') continue;
    if (!ReactiveLine(*prog, static_cast<int32_t>(n), true, t, sleepMs, false)) {
      ++gReactive.epoch;
      gReactive.regularNeeded = true;
      AfterLine(count);
      return;
    }
  }
  gMainProc.pointer.store(0);
  if (DimWritesSeen() != writes) gReactive.regularNeeded = true;
}

// One RUN pass: the hand-overs, then the lines from the pointer to the end
// (or to the first pause).
void RunPass(const std::shared_ptr<TprocProgram>& prog) {
  bool logsWaiting = TakeHandovers();
  if (LeavingOutAllowed()) {
    ReactivePass(prog, logsWaiting);
    return;
  }
  ++gReactive.epoch;
  gReactive.regularNeeded = true;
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
// Hand-overs are taken as they are signalled, and the lines reading what
// they changed are evaluated at once (EarlyPass). When the next regular
// pass is needed it comes at the end of the pause, as always; otherwise the
// wait goes on to the first FOR/EVERY moment (never before the pause ends)
// or kIdleMs. A command other than RUN, a new program or a mode that
// evaluates every line ends a wait that no regular pass bounds.
void WaitReactive(int ms) {
  using Steady = std::chrono::steady_clock;
  Steady::time_point periodEnd = Steady::now() + std::chrono::milliseconds(ms);
  Steady::time_point idleEnd = Steady::now() + std::chrono::milliseconds(std::max(ms, kIdleMs));
  // A program installed since the last pass (loaded by a line) has its
  // first pass after one pause, as always.
  if (gMainProc.Program().get() != gReactive.prog) gReactive.regularNeeded = true;
  for (;;) {
    Steady::time_point now = Steady::now();
    Steady::time_point target = periodEnd;
    if (!gReactive.regularNeeded) {
      target = idleEnd;
      if (gReactive.nextDeadline != INT64_MAX) {
        int64_t left = std::max<int64_t>(0, gReactive.nextDeadline - MonotonicMs());
        if (left < kIdleMs) target = std::min(target, now + std::chrono::milliseconds(left));
      }
      target = std::max(target, periodEnd);
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(target - now);
    if (left.count() <= 0) return;
    if (!gExecutorWake.Wait(static_cast<int>((left.count() + 999) / 1000))) continue;
    if (gProcShared.command.load() != pc_run) {
      if (!gReactive.regularNeeded) return;
      continue;
    }
    bool logsWaiting = TakeHandovers();
    gProcShow.HandOver();
    if (std::shared_ptr<TprocProgram> next = gMainProc.TakePendingProgram()) gMainProc.SetProgram(std::move(next));
    std::shared_ptr<TprocProgram> prog = gMainProc.Program();
    if (prog.get() != gReactive.prog || !LeavingOutAllowed()) return;
    bool needed = gReactive.regularNeeded;
    if (logsWaiting) gReactive.nextDeadline = std::min(gReactive.nextDeadline, SatAdd(MonotonicMs(), kLogRetryMs));
    EarlyPass(prog);
    // The first regular pass a reaction asks for comes one pause after it.
    if (!needed && gReactive.regularNeeded) periodEnd = Steady::now() + std::chrono::milliseconds(ms);
  }
}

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

ExecutorLineCounts LineCounts() {
  return {gEvaluated.load(std::memory_order_relaxed), gLeftOut.load(std::memory_order_relaxed),
          gEarly.load(std::memory_order_relaxed)};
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
