// The turn of one process line in a pass, and the pieces every pass is
// made of (the hand-overs, the bookkeeping after a line, the every-line
// loop). Shared by the executor's cycle (executor.cpp) and the passes that
// leave lines out (leave_out_pass.cpp). Executor thread only.
#pragma once
#include <cstdint>
#include <memory>

#include "process/main_proc.h"

struct TlineWatch;

// The moment of a pass, read once for all its lines; a line run without
// one (the every-line path) reads the clock itself, as it always did.
struct PassTime {
  double now;
  int64_t mono;
};

// Verbose reports are on (and echo): every line is reported as it runs.
bool EchoAndVerbose();

// The pointer brought into 0 .. count-1 (0 for an empty program).
int32_t NormalisePointer(size_t count);

// Whether the commands of a line whose conditions hold may run at `mono`:
// held for FOR, EVERY since the last run.
bool TimersAllow(const TprocLine& line, int64_t mono);
// The first monotonic moment TimersAllow holds (INT64_MAX: never).
int64_t LineDeadlineMs(const TprocLine& line);
// a + b, held at the ends of the range.
int64_t SatAdd(int64_t a, int64_t b);

// Evaluates line n and runs its commands when they are due. With `watch`,
// first records what the line reads (process/line_watch.h) and after the
// conditions the outcome.
void RunLine(TprocProgram& prog, int32_t n, const PassTime* pass = nullptr, TlineWatch* watch = nullptr);

// The hand-overs of a RUN cycle: the DIM logs that are due, the prompt's
// SEND lines, the DIMs' received and queued commands. True when log entries
// are left waiting for a later save.
bool TakeHandovers();

// The end of a line's turn in a pass: the display hand-over, single step,
// stop at the end, the pointer moved on. False when the pass ends here.
bool AfterLine(size_t count);

// The lines from the pointer to the end (or to the first pause), each one
// evaluated. `lineDone`: the line at the pointer has just run.
void EveryLine(const std::shared_ptr<TprocProgram>& prog, bool lineDone);
