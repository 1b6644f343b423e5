// The DIM registry gDims: the ordered list of every DIM. A DIM's position is
// its number in listings ("DIM n").
//
// Locking: one reader-writer lock (gDims.mu) held only while the list itself
// is searched, copied, appended to or cut; never across element access,
// printing, Dispatch or a wait. Records are shared pointers, so a record
// found stays valid for its holder even after DIMDEL removed it.
#pragma once
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dim/dim_record.h"

struct TdimRegistry {
  mutable std::shared_mutex mu;
  std::vector<TdimPtr> list;  // guarded by mu
};

extern TdimRegistry gDims;

// The first DIM whose name equals `name` upper-cased, or nullptr. With
// `index`, also its position (-1 when absent).
TdimPtr FindDim(std::string_view name, int32_t* index = nullptr);
// The DIMs in registry order at this moment.
std::vector<TdimPtr> DimSnapshot();
size_t DimCount();
// The DIM at `position`, or nullptr.
TdimPtr DimAt(size_t position);
// Appends a fully built record unless a DIM of the same name exists (checked
// under the same write lock). False when the name is taken.
bool AddDim(TdimPtr dim);
// Removes exactly this record (closing the gap). False when it is not there.
bool RemoveDim(const TdimPtr& dim);
// Empties the registry (end of the program).
void ReleaseAllDims();
// Counts the changes of the list: every AddDim, RemoveDim and ReleaseAllDims
// that changed it bumps it (after the change, under the write lock). What a
// reader resolved by name (a record, its kind, an element) stays right while
// the count is unchanged: records never change type or size once published.
// (Inline: every process line asks at every pass.)
extern std::atomic<uint64_t> gDimGenerationCount;
inline uint64_t DimGeneration() { return gDimGenerationCount.load(std::memory_order_acquire); }

// True when no DIM has a TX or RX process whose procStatus is not 0: the
// exit sequence polls it after stopping the processes.
bool DimProcessesIdle();
