// Talks to the service manager when the program runs as a systemd service
// (NOTIFY_SOCKET set); every call is a cheap no-op otherwise.
#pragma once
#include <cstdint>

// "READY=1": start-up has run and the prompt is ready.
void ServiceNotifyReady();
// "STOPPING=1": the exit sequence has begun.
void ServiceNotifyStopping();
// Sends "WATCHDOG=1" when the manager asked for a watchdog and half of its
// interval has passed since the last ping. `healthy` false skips the ping
// (the manager then restarts a stuck program). Console thread only.
void ServiceWatchdogTick(bool healthy);

// True when standard error is connected to the systemd journal (the service
// manager's JOURNAL_STREAM names its device and inode). Checked once.
bool StderrIsJournal();
