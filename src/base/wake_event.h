// A wake-up call between threads: one thread signals, another waits for the
// signal with a time-out. A signal that comes while nobody waits is kept
// until the next wait takes it, so a signal is never lost between a
// waiter's last look at its work and the start of its wait.
//
// A waiter that also waits for a descriptor (a socket, a serial line) polls
// the event's own descriptor beside it (WaitWithFd).
//
// Threads: any thread may Signal; one thread at a time waits. The flag and
// the descriptor are guarded by mu_; the descriptor is written only while
// the flag goes from clear to set and read empty while it is cleared, so it
// is readable exactly while the event is signalled.
#pragma once
#include <condition_variable>
#include <mutex>

class WakeEvent {
 public:
  WakeEvent() = default;
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Signal();
  // Waits up to `timeoutMs` (negative: without limit) for a signal and takes
  // it. True when signalled, false on time-out.
  bool Wait(int timeoutMs);
  // Takes a pending signal without waiting; true when there was one.
  bool Consume();

  enum WaitResult { timedOut = 0, fdReady = 1, signalled = 2 };
  // Polls `fd` for input (a hang-up or an error counts as ready) and the
  // event together, up to `timeoutMs` (negative: without limit). A pending
  // signal is taken in every case; fdReady wins when both happened. When
  // the event has no descriptor (none could be made), the wait is cut into
  // slices of 100 ms at most, in which the signal is looked at.
  WaitResult WaitWithFd(int fd, int timeoutMs);

 private:
  int FdLocked();
  void ClearLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;  // guarded by mu_
  int fd_ = -1;             // guarded by mu_; an eventfd made on first use by WaitWithFd
  bool fdFailed_ = false;   // guarded by mu_
};

// The executor's wake-up: every hand-over whose consumer is the executor
// (received lines, command-queue lines, log entries, the prompt's SEND
// lines) signals it, so a waiting executor takes them at once.
//
// Both program-wide events are never destroyed: detached threads (the stop
// watchdog, RX and TX sides, the executor) may still signal them while the
// program ends and its static objects go.
extern WakeEvent& gExecutorWake;

// The console thread's wake-up: everything it shows or runs for others (the
// background display's queues, DIM reply echoes, remote console lines, a
// stop signal) signals it, so an idle console sleeps until there is work.
extern WakeEvent& gConsoleWake;
