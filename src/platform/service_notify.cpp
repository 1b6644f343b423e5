#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <chrono>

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
  if (now - gLastPing < std::chrono::microseconds(gWatchdogUsec / 2)) return;
  gLastPing = now;
  sd_notify(0, "WATCHDOG=1");
}
