#include "process/line_watch.h"

#include <cstdlib>
#include <mutex>

#include "dim/dim_change.h"
#include "dim/dim_record.h"
#include "dim/registry.h"
#include "interp/command.h"
#include "interp/substitutions.h"
#include "process/compiled_line.h"
#include "process/executor.h"
#include "process/line_conds.h"
#include "process/main_proc.h"

namespace {
bool PeriodicFromEnvironment() {
  const char* v = std::getenv("ZOLMA_PROC_PERIODIC");
  return v && v[0] == '1';
}

std::atomic<uint64_t> gDimWrites{0};

// Called on the writer's thread after every data change. The executor's own
// writes (its lines, the commands it runs for the DIMs) are seen by the pass
// that follows them; any other thread's write wakes it.
void OnDimChange(TdimH&, int32_t, void*) {
  gDimWrites.fetch_add(1, std::memory_order_relaxed);
  if (!InExecutorCycle() && !gProcPeriodic.load(std::memory_order_relaxed)) gExecutorWake.Signal();
}

// A DIM made or deleted or a table loaded on another thread: lines that
// named it are due (their early pass sees the generations changed).
void OnNamesChange() {
  if (!InExecutorCycle() && !gProcPeriodic.load(std::memory_order_relaxed)) gExecutorWake.Signal();
}

bool IsCmp(const std::string& c) { return StartsWithNoCase(c, "CMP") && (c.size() == 3 || c[3] == ' '); }
}  // namespace

std::atomic<bool> gProcPeriodic{PeriodicFromEnvironment()};

void WatchInputs(const TprocLine& line, TcompiledLine* compiled, TlineWatch& w) {
  uint64_t dimGen = DimGeneration(), tablesGen = TablesGeneration();
  if (w.alwaysForGood) {
    w.always = true;
    return;
  }
  bool same = w.compiled == compiled && compiled && w.dimGen == dimGen && w.tablesGen == tablesGen && !w.always;
  w.dimGen = dimGen;
  w.tablesGen = tablesGen;
  w.compiled = compiled;
  if (!same) {
    w.reads.clear();
    w.always = false;
    if (!line.conds.empty() && !line.cmds.empty()) {
      std::vector<std::shared_ptr<TdimH>> dims;
      for (size_t i = 0; i < line.conds.size() && !w.always; ++i) {
        const std::string& c = line.conds[i];
        if (line.words && line.words->words[i].kind != CondWord::none) {
          w.always = true;  // state, the calendar, the clock
        } else if (IsCmp(c)) {
          if (!CmpConditionInputs(compiled, i, dims)) w.always = true;
        } else if (c == "1") {
          w.always = true;  // a line that runs at every pass
          w.alwaysForGood = true;
        }
        // FOR, EVERY and conditions that never hold read nothing.
      }
      if (!w.always) {
        for (std::shared_ptr<TdimH>& d : dims) {
          bool seen = false;
          for (const auto& r : w.reads) seen = seen || r.first == d;
          if (!seen) w.reads.emplace_back(std::move(d), 0);
        }
      }
    }
    if (w.always) w.reads.clear();
  }
  for (auto& r : w.reads) r.second = r.first->changeSeq.load(std::memory_order_acquire);
}

void StartDimChangeWatch() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddDimChangeListener(OnDimChange, nullptr);
    SetNamesChangeListener(OnNamesChange);
  });
}

uint64_t DimWritesSeen() { return gDimWrites.load(std::memory_order_relaxed); }
