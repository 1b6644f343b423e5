#include "process/line_turn.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "dim/registry.h"
#include "expr/compiled_eval.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "platform/clock.h"
#include "process/compiled_line.h"
#include "process/dim_handover.h"
#include "process/executor.h"
#include "process/line_conds.h"
#include "process/line_watch.h"
#include "shell/background_display.h"
#include "shell/prompt.h"

bool EchoAndVerbose() { return HasFlag(cvf_echo) && gMainProc.verbose.load(std::memory_order_relaxed); }

namespace {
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

// ORing in 0x20 lowers a letter and maps no other byte onto 'c', 'm' or 'p'.
bool IsCmpCondition(const std::string& c) {
  return c.size() >= 3 && (c[0] | 0x20) == 'c' && (c[1] | 0x20) == 'm' && (c[2] | 0x20) == 'p' &&
         (c.size() == 3 || c[3] == ' ');
}

bool IsTimingCondition(const std::string& c) {
  char first = c.empty() ? 0 : Lower(c[0]);
  if (first == 'e') return StartsWithNoCase(c, "EVERY ");
  return first == 'f' && StartsWithNoCase(c, "FOR ");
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

}  // namespace

// The pointer is brought into 0 .. count-1 (0 for an empty program).
int32_t NormalisePointer(size_t count) {
  int32_t p = gMainProc.pointer.load();
  if (p < 0 || static_cast<size_t>(p) >= count) {
    p = 0;
    gMainProc.pointer.store(0);
  }
  return p;
}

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
void RunLine(TprocProgram& prog, int32_t n, const PassTime* pass, TlineWatch* watch) {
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
