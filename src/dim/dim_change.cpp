#include "dim/dim_change.h"

#include <atomic>
#include <mutex>

#include "dim/dim_record.h"
#include "platform/clock.h"

namespace {

struct ListenerSlot {
  std::atomic<DimChangeListener> fn{nullptr};
  std::atomic<void*> context{nullptr};
};

// Slots are written under gSlotsMu (add, remove) and read lock-free by every
// writer of DIM data. gListenerCount lets a write with no listener skip the
// scan.
ListenerSlot gSlots[kMaxDimChangeListeners];
std::mutex gSlotsMu;
std::atomic<int> gListenerCount{0};

}  // namespace

void NoteDimChange(TdimH& dim, int32_t index) {
  dim.changed.store(NowUtc());
  dim.changeSeq.fetch_add(1, std::memory_order_release);
  if (gListenerCount.load(std::memory_order_acquire) == 0) return;
  for (ListenerSlot& slot : gSlots) {
    DimChangeListener fn = slot.fn.load(std::memory_order_acquire);
    if (fn) fn(dim, index, slot.context.load(std::memory_order_acquire));
  }
}

int AddDimChangeListener(DimChangeListener listener, void* context) {
  std::lock_guard<std::mutex> lock(gSlotsMu);
  for (int i = 0; i < kMaxDimChangeListeners; ++i) {
    if (gSlots[i].fn.load() == nullptr) {
      gSlots[i].context.store(context, std::memory_order_release);
      gSlots[i].fn.store(listener, std::memory_order_release);
      gListenerCount.fetch_add(1, std::memory_order_acq_rel);
      return i;
    }
  }
  return -1;
}

void RemoveDimChangeListener(int slot) {
  if (slot < 0 || slot >= kMaxDimChangeListeners) return;
  std::lock_guard<std::mutex> lock(gSlotsMu);
  if (gSlots[slot].fn.exchange(nullptr) != nullptr) gListenerCount.fetch_sub(1, std::memory_order_acq_rel);
}
