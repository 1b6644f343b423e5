/*
 * Carries one pending signal to two kinds of waiter: the condition variable wakes Wait, the
 * eventfd wakes the poll in WaitWithFd. Both ways take the signal through ClearLocked, which
 * resets flag and descriptor under the same lock.
 */
#include "base/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {
// Storage whose destructor leaves the event alone.
union Lasting {
  Lasting() : event() {}
  ~Lasting() {}
  WakeEvent event;
};
Lasting gExecutorWakeStore;
Lasting gConsoleWakeStore;
}  // namespace

// Bound at compile time, so other static objects may take them while they are set up.
constinit WakeEvent& gExecutorWake = gExecutorWakeStore.event;
constinit WakeEvent& gConsoleWake = gConsoleWakeStore.event;

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
  std::lock_guard<std::mutex> lock(mu_);
  // Signals that come before the first is taken merge into one, so the eventfd counter stays at 1
  // and a single read empties it.
  if (signalled_) return;
  signalled_ = true;
  if (fd_ >= 0) {
    uint64_t one = 1;
    // Giving up on EINTR would leave the flag set but the descriptor unreadable, and a poll would
    // sleep on.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  cv_.notify_all();
}

void WakeEvent::ClearLocked() {
  if (signalled_ && fd_ >= 0) {
    uint64_t value;
    while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }
  signalled_ = false;
}

bool WakeEvent::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  auto isSet = [this] { return signalled_; };
  if (timeoutMs < 0) {
    cv_.wait(lock, isSet);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
    return false;
  }
  ClearLocked();
  return true;
}

bool WakeEvent::Consume() {
  std::lock_guard<std::mutex> lock(mu_);
  bool was = signalled_;
  ClearLocked();
  return was;
}

int WakeEvent::FdLocked() {
  if (fd_ < 0 && !fdFailed_) {
    // The starting count carries over a signal that came before the descriptor existed.
    fd_ = ::eventfd(signalled_ ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    fdFailed_ = fd_ < 0;
  }
  return fd_;
}

WakeEvent::WaitResult WakeEvent::WaitWithFd(int fd, int timeoutMs) {
  int wakeFd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The number can be used after the lock is released, because once made it stays the same until
    // the destructor closes it.
    wakeFd = FdLocked();
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int slice = timeoutMs;
    if (timeoutMs >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // Counting from the start keeps interrupted polls from extending the wait: of 500 ms with
      // 180 spent, 320 remain.
      slice = timeoutMs - static_cast<int>(spent.count());
      if (slice < 0) slice = 0;
    }
    if (wakeFd < 0 && (slice < 0 || slice > 100)) slice = 100;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, slice);
    bool ready = r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    // A signal taken together with fdReady is not reported, so a caller must look at its other
    // work after fdReady too.
    bool woken = Consume();
    if (ready) return fdReady;
    if (woken) return signalled;
    if (r < 0 && errno != EINTR) return timedOut;
    if (timeoutMs >= 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
      return timedOut;
    }
  }
}
