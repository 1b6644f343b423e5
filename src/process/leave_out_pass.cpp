#include "process/leave_out_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "base/wake_event.h"
#include "dim/registry.h"
#include "interp/substitutions.h"
#include "platform/clock.h"
#include "process/executor.h"
#include "process/line_turn.h"
#include "process/line_watch.h"
#include "shell/background_display.h"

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

namespace {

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

TlineWatch& WatchOf(TprocLine& line) {
  if (!line.watch) line.watch = std::make_shared<TlineWatch>();
  return *line.watch;
}

// Gives every line of a program met for the first time its watch, all in
// one block: a pass that leaves every line out walks the lines and their
// watches in address order, which the processor reads ahead, instead of
// fetching a watch from anywhere on the heap per line (after an idle second
// most of them have left the caches).
void GiveWatches(TprocProgram& prog) {
  size_t count = prog.program.size();
  size_t missing = 0;
  for (const TprocLine& line : prog.program) missing += line.watch ? 0 : 1;
  if (missing == 0) return;
  std::shared_ptr<TlineWatch[]> block(new TlineWatch[missing]);
  size_t next = 0;
  for (size_t n = 0; n < count; ++n) {
    TprocLine& line = prog.program[n];
    if (!line.watch) line.watch = std::shared_ptr<TlineWatch>(block, &block[next++]);
  }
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

}  // namespace

bool LeavingOutAllowed() {
  return !gProcPeriodic.load(std::memory_order_relaxed) && !EchoAndVerbose() && !gMainProc.singleStep.load() &&
         !gMainProc.stopAtEnd.load() && gMainProc.pointer.load() == 0;
}

void LeaveOutPass(const std::shared_ptr<TprocProgram>& prog, bool logsWaiting) {
  size_t count = prog ? prog->lines.size() : 0;
  if (gReactive.prog != prog.get()) {
    gReactive.prog = prog.get();
    ++gReactive.epoch;
    if (prog) GiveWatches(*prog);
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

void ForgetWhatLinesRead() {
  ++gReactive.epoch;
  gReactive.regularNeeded = true;
}

ExecutorLineCounts LineCounts() {
  return {gEvaluated.load(std::memory_order_relaxed), gLeftOut.load(std::memory_order_relaxed),
          gEarly.load(std::memory_order_relaxed)};
}
