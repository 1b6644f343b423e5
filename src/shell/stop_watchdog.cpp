#include "shell/stop_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/wake_event.h"
#include "dim/registry.h"
#include "interp/output.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "process/main_proc_state.h"

namespace {
std::atomic<int> gStopRequest{0};  // the last stop signal not yet taken
int gWakeFd[2] = {-1, -1};  // the handler writes one byte; the watchdog blocks reading it

void OnStopSignal(int sig) {
  int saved = errno;
  gStopRequest.store(sig);
  if (gWakeFd[1] >= 0) {
    char b = 1;
    ssize_t r = ::write(gWakeFd[1], &b, 1);
    (void)r;
  }
  errno = saved;
}

// What still runs: the executor and every DIM side whose process has not
// published its end.
std::string StillRunning() {
  std::string r;
  auto add = [&](const std::string& what) { r += (r.empty() ? "" : ", ") + what; };
  if (gProcShared.executorAlive.load()) add("main background process");
  for (const TdimPtr& d : DimSnapshot()) {
    if (d->rxProc.procStatus.load() != 0) add("DIM " + d->name + " RX process");
    if (d->txProc.procStatus.load() != 0) add("DIM " + d->name + " TX process");
  }
  return r.empty() ? "exit sequence" : r;
}

void Watch(int graceMs) {
  MarkBackgroundThread();
  for (;;) {
    char b;
    ssize_t n = ::read(gWakeFd[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    break;
  }
  gConsoleWake.Signal();  // the console loop takes the request and runs the exit
  std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
  // Still here: the orderly exit is stuck.
  ConsoleRestore();
  OutLine("");
  OutLine("...stop signal: " + StillRunning() + " did not stop within " + std::to_string(graceMs / 1000) +
          " s; ending now");
  ::_exit(1);
}
}  // namespace

void StartStopWatchdog(int graceMs) {
  if (::pipe2(gWakeFd, O_CLOEXEC) != 0) gWakeFd[0] = gWakeFd[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (gWakeFd[0] >= 0) std::thread(Watch, graceMs).detach();
}

int TakeStopRequest() { return gStopRequest.exchange(0); }
