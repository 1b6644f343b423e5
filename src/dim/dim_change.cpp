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
// writer of DIM data. A write scans the slots below gSlotsUsed, the highest
// slot ever taken plus one (0: no listener yet, no scan).
ListenerSlot gSlots[kMaxDimChangeListeners];
std::mutex gSlotsMu;
std::atomic<int> gSlotsUsed{0};

}  // namespace

void NoteDimChange(TdimH& dim, int32_t index) {
  dim.changed.store(NowUtc());
  dim.changeSeq.fetch_add(1, std::memory_order_release);
  int used = gSlotsUsed.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    ListenerSlot& slot = gSlots[i];
    DimChangeListener fn = slot.fn.load(std::memory_order_acquire);
    if (fn) fn(dim, index, slot.context.load(std::memory_order_acquire));
  }
}

namespace {
std::atomic<NamesChangeListener> gNamesListener{nullptr};
}  // namespace

void SetNamesChangeListener(NamesChangeListener listener) { gNamesListener.store(listener, std::memory_order_release); }

void NoteNamesChange() {
  if (NamesChangeListener fn = gNamesListener.load(std::memory_order_acquire)) fn();
}

int AddDimChangeListener(DimChangeListener listener, void* context) {
  std::lock_guard<std::mutex> lock(gSlotsMu);
  for (int i = 0; i < kMaxDimChangeListeners; ++i) {
    if (gSlots[i].fn.load() == nullptr) {
      gSlots[i].context.store(context, std::memory_order_release);
      gSlots[i].fn.store(listener, std::memory_order_release);
      if (gSlotsUsed.load(std::memory_order_relaxed) <= i) gSlotsUsed.store(i + 1, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void RemoveDimChangeListener(int slot) {
  if (slot < 0 || slot >= kMaxDimChangeListeners) return;
  std::lock_guard<std::mutex> lock(gSlotsMu);
  gSlots[slot].fn.store(nullptr, std::memory_order_release);
}
