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
    collecting_.push_back(std::move(item));
    return true;
  }

  // Producer: moves the collecting half across when the ready half is empty
  // and not flagged. True when something moved.
  bool HandOver() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (collecting_.empty() || ready_flag_.load(std::memory_order_relaxed) || !ready_.empty()) return false;
      ready_.swap(collecting_);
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
      if (ready_flag_.load(std::memory_order_relaxed) || !ready_.empty()) return false;
      ready_.swap(items);
      items.clear();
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
    for (std::string& s : items) collecting_.push_back(std::move(s));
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
    for (size_t i = collecting_.size() - keep; i < collecting_.size(); ++i) cut.push_back(std::move(collecting_[i]));
    collecting_.swap(cut);
  }

  // A consumer that moves for itself (the TX queue): when the ready half is
  // empty and the collecting half is not, moves it across and sets the flag,
  // whatever the flag said before. True when something moved.
  bool MoveAcross() {
    std::lock_guard<std::mutex> lock(mu_);
    if (collecting_.empty() || !ready_.empty()) return false;
    ready_.swap(collecting_);
    ready_flag_.store(true, std::memory_order_release);
    return true;
  }

  // Consumer: removes the first item of the ready half; the flag is cleared
  // once the half is empty. False when the ready half is empty.
  bool PopFront(std::string& item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ready_.empty()) {
      ready_flag_.store(false, std::memory_order_release);
      return false;
    }
    item = std::move(ready_.front());
    ready_.erase(ready_.begin());
    if (ready_.empty()) ready_flag_.store(false, std::memory_order_release);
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
      if (!ready_flag_.load(std::memory_order_relaxed) || ready_.empty()) return out;
      out.swap(ready_);
      ready_flag_.store(false, std::memory_order_release);
      waiting = !collecting_.empty();
    }
    if (waiting && takenWake_) takenWake_->Signal();
    return out;
  }

  // Empties both halves and clears the flag. Returns how many items went.
  size_t Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = collecting_.size() + ready_.size();
    collecting_.clear();
    ready_.clear();
    ready_flag_.store(false, std::memory_order_release);
    return n;
  }

  size_t CollectingSize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return collecting_.size();
  }
  size_t ReadySize() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ready_.size();
  }

 private:
  void WakeConsumer() {
    if (readyWake_) readyWake_->Signal();
  }

  const size_t capacity_;
  WakeEvent* const readyWake_;   // constant after construction
  WakeEvent* const takenWake_;   // constant after construction
  mutable std::mutex mu_;
  Items collecting_;  // guarded by mu_
  Items ready_;       // guarded by mu_
  std::atomic<bool> ready_flag_{false};
};
