/*
 * Sends state messages to systemd through sd_notify and tells whether standard error goes to the
 * journal. The watchdog tick keeps its interval and last ping time in unlocked globals between
 * calls.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
// Console thread only (start-up, main loop, exit sequence).
uint64_t gWatchdogUsec = 0;
bool gWatchdogChecked = false;
std::chrono::steady_clock::time_point gLastPing;
}  // namespace

void ServiceNotifyReady() { sd_notify(0, "READY=1\nSTATUS=running"); }

void ServiceNotifyStopping() { sd_notify(0, "STOPPING=1"); }

void ServiceWatchdogTick(bool healthy) {
  if (!gWatchdogChecked) {
    gWatchdogChecked = true;
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) gWatchdogUsec = usec;
    gLastPing = std::chrono::steady_clock::now();
  }
  if (gWatchdogUsec == 0 || !healthy) return;
  auto now = std::chrono::steady_clock::now();
  // With an interval of 30000000 microseconds, pings are at least 15 seconds apart; an unhealthy
  // tick leaves gLastPing alone.
  if (now - gLastPing < std::chrono::microseconds(gWatchdogUsec / 2)) return;
  gLastPing = now;
  sd_notify(0, "WATCHDOG=1");
}

bool StderrIsJournal() {
  static const bool journal = [] {
    const char* js = std::getenv("JOURNAL_STREAM");
    if (js == nullptr) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st;
    // The variable is inherited even when stderr is redirected, so the descriptor itself must
    // match.
    if (fstat(2, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
  }();
  return journal;
}
