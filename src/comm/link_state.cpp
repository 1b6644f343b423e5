/*
 * Remembers the last state reported for each side of each DIM and turns changes of that state into
 * console lines. ReportSerialHealth and ReportMailLogin translate a port's or a mail session's
 * condition into a state key and pass it to ReportLinkState, which compares it with the stored key
 * under gStateMu. A change updates the entry, the failure count and the change counter, wakes the
 * watcher, and then goes to gLinkShow once the lock is released.
 */
#include "comm/link_state.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "comm/connection.h"
#include "platform/serial_port.h"

HandoverQueue gLinkShow{HandoverQueue::kUnbounded, &gConsoleWake};

namespace {
struct SideState {
  // Empty in a new or reset entry, so the next named state counts as a change.
  std::string key;
  int64_t repeats = 0;
  bool failed = false;
  bool quiet = false;
};

// Keyed by DIM name and side: a DIM made again under the same name goes on
// where the old one was, which keeps a quieted link quiet.
std::mutex gStateMu;
std::map<std::pair<std::string, bool>, SideState> gStates;  // guarded by gStateMu
// Sides whose last state is a failure, so the working course of every link
// (each message sent, each signed line) costs one atomic read.
std::atomic<int> gFailedSides{0};
std::atomic<WakeEvent*> gChangeWake{nullptr};
std::atomic<uint64_t> gChanges{0};
}  // namespace

uint64_t LinkStateChanges() { return gChanges.load(std::memory_order_acquire); }

void SetLinkChangeWake(WakeEvent* wake) { gChangeWake.store(wake, std::memory_order_release); }

void ReportLinkState(const TdimH& dim, bool rx, bool failure, const std::string& key, const std::string& text,
                     bool onlyAfterFailure, const std::string& textAfterFailure) {
  // The count covers the whole program: while one side anywhere has failed, these reports take the
  // lock and are sorted out per side below. Reports ended here are not added to `repeats`.
  if (!failure && onlyAfterFailure && gFailedSides.load(std::memory_order_acquire) == 0) return;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(gStateMu);
    SideState& s = gStates[{dim.name, rx}];
    // The key alone decides; `failure` is not compared, so a working state and a failure need
    // different keys.
    if (s.key == key) {
      ++s.repeats;
      return;
    }
    if (!failure && onlyAfterFailure && !s.failed) return;
    line = std::string(failure ? "!" : " ") + "...DIM " + dim.name + (rx ? " RX" : " TX") + " link: " +
           (!failure && s.failed && !textAfterFailure.empty() ? textAfterFailure : text);
    // The first report sets 1 and each equal one adds 1, so a key reported three times gives
    // "(previous state 3 times)".
    if (s.repeats > 1) line += " (previous state " + std::to_string(s.repeats) + " times)";
    s.key = key;
    s.repeats = 1;
    // Only a flip moves the count: going from one failure to another leaves it unchanged, which
    // keeps it equal to the number of failed entries.
    if (s.failed != failure) gFailedSides.fetch_add(failure ? 1 : -1, std::memory_order_acq_rel);
    s.failed = failure;
    gChanges.fetch_add(1, std::memory_order_acq_rel);
    if (WakeEvent* w = gChangeWake.load(std::memory_order_acquire)) w->Signal();
    // Quiet withholds only the console line; the state, counter and wake-up are already done.
    if (s.quiet) return;
  }
  gLinkShow.Push(std::move(line));
  gLinkShow.HandOver();
}

void ResetLinkState(const std::string& dimName, bool rx) {
  std::lock_guard<std::mutex> lock(gStateMu);
  auto it = gStates.find({dimName, rx});
  if (it == gStates.end()) return;
  if (it->second.failed) gFailedSides.fetch_sub(1, std::memory_order_acq_rel);
  // Cleared field by field rather than erased, because erasing would lose `quiet`.
  it->second.key.clear();
  it->second.repeats = 0;
  it->second.failed = false;
}

void SetLinkQuiet(const std::string& dimName, bool rx, bool quiet) {
  std::lock_guard<std::mutex> lock(gStateMu);
  gStates[{dimName, rx}].quiet = quiet;
}

bool LinkQuiet(const std::string& dimName, bool rx) {
  std::lock_guard<std::mutex> lock(gStateMu);
  auto it = gStates.find({dimName, rx});
  return it != gStates.end() && it->second.quiet;
}

void ReportSerialHealth(const TdimH& dim, bool rx, const TconnRef& conn) {
  if (!conn || !conn->serial) return;
  const SerialPort& port = *conn->serial;
  int err = port.LastError();
  // A time-out or an interrupted call is no failure of the line.
  bool broken = !port.IsOpen() || (err != 0 && err != EAGAIN && err != ETIMEDOUT && err != EINTR);
  if (broken) {
    std::string why = port.IsOpen() ? port.LastErrorText() : std::string("not open");
    // The reason is part of the key, so a port that stays broken with another error is shown
    // again.
    ReportLinkState(dim, rx, true, "serial:" + why, "serial port " + port.path() + " lost: " + why);
  } else {
    ReportLinkState(dim, rx, false, "serial:ok", "serial port " + port.path() + " works again", true);
  }
}

void ReportMailLogin(const TdimH& dim, bool rx, const std::string& proto, const std::string& failedNote) {
  if (failedNote.empty()) {
    ReportLinkState(dim, rx, false, "mail:ok", proto + " login OK", true);
    return;
  }
  std::string low;
  for (char c : failedNote) low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  // The certificate test comes first because "certificate authority" also contains "auth" and
  // would otherwise be called a refused login.
  const char* what = low.find("certificate") != std::string::npos ? "certificate refused"
                     : low.find("login") != std::string::npos || low.find("auth") != std::string::npos
                         ? "login refused"
                         : "server not reached";
  ReportLinkState(dim, rx, true, "mail:" + failedNote, proto + " " + what + ": " + failedNote);
}
