// The hand-over between two threads: a producer collects items in its own
// half; when the consumer's half is empty and not flagged ready, the whole
// collection moves across in one step and the ready flag is set. The
// consumer takes the ready half and clears the flag. One mutex per queue
// guards both halves; the flag is an atomic so a consumer can poll it cheaply.
//
// Waking: a queue may name the event its consumer waits on (signalled when a
// batch becomes ready) and the event its producer waits on (signalled when
// the consumer took the ready half while items wait in the collecting half,
// so the producer can hand them over now). Both are fixed at construction
// and signalled after the queue's lock is released. (The TX queue, whose
// consumer moves for itself, is signalled by SEND once it lets go of it.)
#pragma once
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/wake_event.h"

class HandoverQueue {
 public:
  using Items = std::vector<std::string>;

  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  // `readyWake`: the consumer's event; `takenWake`: the producer's event.
  explicit HandoverQueue(size_t capacity = kUnbounded, WakeEvent* readyWake = nullptr,
                         WakeEvent* takenWake = nullptr)
      : capacity_(capacity), readyWake_(readyWake), takenWake_(takenWake) {}

  // Producer: appends to the collecting half. False (item dropped) when the
  // collecting half already holds `capacity` items.
  bool Push(std::string item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (collecting_.size() >= capacity_) return false;
    bytes_ += item.size();
    collecting_.push_back(std::move(item));
    NoteCollectingLocked();
    return true;
  }

  // What a bounded push refuses an item for.
  enum PushRefusal { pushed = 0, collectingFull, totalFull, bytesFull };
  // Producer: appends while the collecting half holds fewer than
  // `maxCollecting` items, both halves together fewer than `maxTotal` and
  // their bytes plus the item's at most `maxBytes` (an item alone may
  // exceed `maxBytes` when the queue is empty, so no message is refused for
  // its size alone).
  PushRefusal PushBounded(std::string item, size_t maxCollecting, size_t maxTotal, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t total = collecting_.size() + ReadyCountLocked();
    if (collecting_.size() >= maxCollecting) return collectingFull;
    if (total >= maxTotal) return totalFull;
    if (total > 0 && bytes_ + item.size() > maxBytes) return bytesFull;
    bytes_ += item.size();
    collecting_.push_back(std::move(item));
    NoteCollectingLocked();
    return pushed;
  }

  // Producer: moves the collecting half across when the ready half is empty
  // and not flagged. True when something moved. A producer that collected
  // nothing finds that without the lock: its own pushes are seen by its own
  // load, and a push by another thread that signalled this one before the
  // call is seen through that signal.
  bool HandOver() {
    if (collectingCount_.load(std::memory_order_acquire) == 0) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (collecting_.empty() || ready_flag_.load(std::memory_order_relaxed) || ReadyCountLocked() > 0) return false;
      ready_.clear();
      head_ = 0;
      ready_.swap(collecting_);
      NoteCollectingLocked();
      ready_flag_.store(true, std::memory_order_release);
    }
    WakeConsumer();
    return true;
  }

  // Producer without a collecting half of its own in here: hands `items`
  // across only when the ready half is empty and not flagged; `items` is
  // emptied then. True when they moved.
  bool Offer(Items& items) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ready_flag_.load(std::memory_order_relaxed) || ReadyCountLocked() > 0) return false;
      ready_.clear();
      head_ = 0;
      ready_.swap(items);
      items.clear();
      bytes_ += BytesOf(ready_);
      ready_flag_.store(true, std::memory_order_release);
    }
    WakeConsumer();
    return true;
  }

  // Producer: appends a whole batch while the collecting half holds fewer
  // than `whileBelow` items; otherwise the batch is dropped (false).
  bool PushBatch(Items items, size_t whileBelow) {
    std::lock_guard<std::mutex> lock(mu_);
    if (collecting_.size() >= whileBelow) return false;
    bytes_ += BytesOf(items);
    for (std::string& s : items) collecting_.push_back(std::move(s));
    NoteCollectingLocked();
    return true;
  }

  // Producer: when the collecting half holds more than `keep` items, keeps
  // its last `keep` preceded by one `marker` entry.
  void CutCollecting(size_t keep, const std::string& marker) {
    std::lock_guard<std::mutex> lock(mu_);
    if (collecting_.size() <= keep) return;
    Items cut;
    cut.reserve(keep + 1);
    cut.push_back(marker);
    size_t before = BytesOf(collecting_);
    for (size_t i = collecting_.size() - keep; i < collecting_.size(); ++i) cut.push_back(std::move(collecting_[i]));
    bytes_ = bytes_ - before + BytesOf(cut);
    collecting_.swap(cut);
    NoteCollectingLocked();
  }

  // A consumer that moves for itself (the TX queue): when the ready half is
  // empty and the collecting half is not, moves it across and sets the flag,
  // whatever the flag said before. True when something moved.
  bool MoveAcross() {
    std::lock_guard<std::mutex> lock(mu_);
    if (collecting_.empty() || ReadyCountLocked() > 0) return false;
    ready_.clear();
    head_ = 0;
    ready_.swap(collecting_);
    NoteCollectingLocked();
    ready_flag_.store(true, std::memory_order_release);
    return true;
  }

  // Consumer: removes the first item of the ready half; the flag is cleared
  // once the half is empty. False when the ready half is empty.
  bool PopFront(std::string& item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ReadyCountLocked() == 0) {
      ready_flag_.store(false, std::memory_order_release);
      return false;
    }
    // The front is passed by an index, so taking a long ready half item by
    // item costs each item once.
    item = std::move(ready_[head_++]);
    bytes_ -= item.size();
    if (head_ == ready_.size()) {
      ready_.clear();
      head_ = 0;
      ready_flag_.store(false, std::memory_order_release);
    }
    return true;
  }

  bool Ready() const { return ready_flag_.load(std::memory_order_acquire); }

  // Consumer: takes the ready half and clears the flag. Empty when the flag
  // is not set; a flag found set with an empty half stays set.
  Items Take() {
    Items out;
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!ready_flag_.load(std::memory_order_relaxed) || ReadyCountLocked() == 0) return out;
      if (head_ > 0) ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
      out.swap(ready_);
      bytes_ -= BytesOf(out);
      ready_flag_.store(false, std::memory_order_release);
      waiting = !collecting_.empty();
    }
    if (waiting && takenWake_) takenWake_->Signal();
    return out;
  }

  // Empties both halves and clears the flag. Returns how many items went.
  size_t Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = collecting_.size() + ReadyCountLocked();
    collecting_.clear();
    NoteCollectingLocked();
    ready_.clear();
    head_ = 0;
    bytes_ = 0;
    ready_flag_.store(false, std::memory_order_release);
    return n;
  }

  size_t CollectingSize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return collecting_.size();
  }
  size_t ReadySize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ReadyCountLocked();
  }
  // Items in both halves, and their bytes.
  size_t TotalSize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return collecting_.size() + ReadyCountLocked();
  }
  size_t TotalBytes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  size_t ReadyCountLocked() const { return ready_.size() - head_; }
  void NoteCollectingLocked() { collectingCount_.store(collecting_.size(), std::memory_order_release); }
  static size_t BytesOf(const Items& items) {
    size_t n = 0;
    for (const std::string& i : items) n += i.size();
    return n;
  }

  void WakeConsumer() {
    if (readyWake_) readyWake_->Signal();
  }

  const size_t capacity_;
  WakeEvent* const readyWake_;   // constant after construction
  WakeEvent* const takenWake_;   // constant after construction
  mutable std::mutex mu_;
  Items collecting_;  // guarded by mu_
  Items ready_;       // guarded by mu_; its items before head_ were taken already
  size_t head_ = 0;   // guarded by mu_
  size_t bytes_ = 0;  // guarded by mu_: the bytes of the items in both halves
  std::atomic<bool> ready_flag_{false};
  std::atomic<size_t> collectingCount_{0};  // collecting_.size(), stored under mu_ at every change
};
