// What the executor knows of a process line between passes, so that a pass
// can leave out the lines whose outcome cannot have changed.
//
// A line's outcome (its conditions true or false) is a function of what its
// conditions read. When every condition is a compiled CMP on DIM elements
// and constants (no built-in: no clock, no random numbers), a FOR, an EVERY
// or one that never holds, that is the elements' values, the DIM
// registry and the substitution and symbol tables. The line then records,
// when it is evaluated, the change sequence (TdimH::changeSeq) of every DIM
// it reads and the two generations; while they are all unchanged the line
// would give the outcome it gave. Any other line ("1" lines, condition
// words, CMPs run as text, built-ins, a value that went to the dispatcher)
// is `always`: it is evaluated at every pass.
//
// Threads: a watch is read and written only by the thread running the pass
// (the executor). The DIMs' change sequences are atomics advanced by their
// writers after the data (dim/dim_change.h); a line reads the sequence
// before it reads a value, so a write that races with the evaluation makes
// the line due again, never hides a change.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dim/dim_record.h"

struct TprocLine;
struct TcompiledLine;

// When set, the executor runs every line at every pass, as it always did
// (the benchmark's and the differential test's switch). Clear by default;
// the environment variable ZOLMA_PROC_PERIODIC=1 sets it at start-up.
extern std::atomic<bool> gProcPeriodic;

struct TlineWatch {
  uint64_t epoch = 0;       // the executor's watch epoch when stored; another value: nothing known
  bool always = true;       // evaluated at every pass
  bool alwaysForGood = false;  // found `always` by what cannot change: a "1" condition
  bool satisfied = false;   // the conditions held at the last evaluation
  bool enabled = true;      // TprocLine::enabled then
  uint64_t dimGen = 0, tablesGen = 0;
  uint64_t earlyFor = UINT64_MAX;  // the regular pass an early evaluation stood in for
  const TcompiledLine* compiled = nullptr;  // the compiled form the reads were taken from
  std::vector<std::pair<std::shared_ptr<TdimH>, uint64_t>> reads;  // DIM and its changeSeq
};

// Before `line` is evaluated with `compiled` (CompiledFor): records what
// its conditions read and the sequences now, and whether it is `always`.
void WatchInputs(const TprocLine& line, TcompiledLine* compiled, TlineWatch& w);

// True when a DIM the line read changed since WatchInputs.
inline bool WatchedInputsChanged(const TlineWatch& w) {
  for (const auto& r : w.reads) {
    if (r.first->changeSeq.load(std::memory_order_acquire) != r.second) return true;
  }
  return false;
}

// Registers (once) the DIM change listener that wakes a waiting executor
// when a thread other than the executor's writes a DIM.
void StartDimChangeWatch();

// Every DIM data write counted since start (any thread): a pass compares it
// before and after to know whether its own commands wrote anything.
uint64_t DimWritesSeen();
