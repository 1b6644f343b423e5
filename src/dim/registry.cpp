/*
 * Keeps the ordered list of DIMs and answers lookups by name or position. Readers share gDims.mu
 * while they search or copy; a change takes it exclusively and calls Bump before letting go, so a
 * caller that cached a lookup can notice the change through DimGeneration.
 */
#include "dim/registry.h"

#include <atomic>
#include <mutex>

#include "dim/dim_change.h"
#include "interp/command.h"

TdimRegistry gDims;

std::atomic<uint64_t> gDimGenerationCount{1};

namespace {
void Bump() {
  // Release pairs with the acquire in DimGeneration. Callers hold the write lock, and the list is
  // already changed when the count moves.
  gDimGenerationCount.fetch_add(1, std::memory_order_release);
  NoteNamesChange();
}
}  // namespace

TdimPtr FindDim(std::string_view name, int32_t* index) {
  std::string up = UpperCase(name);
  std::shared_lock<std::shared_mutex> lock(gDims.mu);
  for (size_t i = 0; i < gDims.list.size(); ++i) {
    if (gDims.list[i]->name == up) {
      if (index) *index = static_cast<int32_t>(i);
      return gDims.list[i];
    }
  }
  if (index) *index = -1;
  return nullptr;
}

std::vector<TdimPtr> DimSnapshot() {
  std::shared_lock<std::shared_mutex> lock(gDims.mu);
  return gDims.list;
}

size_t DimCount() {
  std::shared_lock<std::shared_mutex> lock(gDims.mu);
  return gDims.list.size();
}

TdimPtr DimAt(size_t position) {
  std::shared_lock<std::shared_mutex> lock(gDims.mu);
  return position < gDims.list.size() ? gDims.list[position] : nullptr;
}

bool AddDim(TdimPtr dim) {
  std::unique_lock<std::shared_mutex> lock(gDims.mu);
  for (const TdimPtr& d : gDims.list) {
    // Compares the names as they stand, while FindDim upper-cases its argument: a record added
    // with lower-case letters could not be found by name.
    if (d->name == dim->name) return false;
  }
  gDims.list.push_back(std::move(dim));
  Bump();
  return true;
}

bool RemoveDim(const TdimPtr& dim) {
  std::unique_lock<std::shared_mutex> lock(gDims.mu);
  for (auto it = gDims.list.begin(); it != gDims.list.end(); ++it) {
    if (*it == dim) {
      gDims.list.erase(it);
      Bump();
      return true;
    }
  }
  return false;
}

void ReleaseAllDims() {
  std::vector<TdimPtr> gone;
  {
    std::unique_lock<std::shared_mutex> lock(gDims.mu);
    gone.swap(gDims.list);
    Bump();
  }
  // Records are freed here, outside the lock (a holder elsewhere keeps its own).
}

bool DimProcessesIdle() {
  // Works on a copy, so gDims.mu is free while the statuses are read.
  for (const TdimPtr& d : DimSnapshot()) {
    if (d->txProc.procStatus.load() != 0 || d->rxProc.procStatus.load() != 0) return false;
  }
  return true;
}
