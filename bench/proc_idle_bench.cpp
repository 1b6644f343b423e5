// The idle cost of a running executor: an empty program in RUN on the real
// clock, measured over ZOLMA_IDLE_SECONDS (default 60) of wall time. Reports
// the process CPU time as a percentage of one core and the executor
// thread's wake-ups (voluntary context switches) per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "payload/base64.h"
#include "process/main_proc.h"

namespace {
double CpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of every thread of the process except `self`
// (the measuring thread, which sleeps through the whole interval).
long long OtherThreadsSwitches(pid_t self) {
  long long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    if (entry.path().filename() == std::to_string(self)) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
  }
  return total;
}
}  // namespace

static void BM_IdleExecutor(benchmark::State& state) {
  const char* env = std::getenv("ZOLMA_IDLE_SECONDS");
  int seconds = env ? std::atoi(env) : 60;
  if (seconds <= 0) seconds = 60;
  gFlags.store(uint8_t(1u << cvf_echo));
  for (auto _ : state) {
    Dispatch("proc fl=e " "RAM=" + Base64Encode("empty program\n") + " run");
    // Let the executor through its start-up second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    double cpu0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    long long sw0 = OtherThreadsSwitches(static_cast<pid_t>(syscall(SYS_gettid)));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = CpuSeconds() - cpu0;
    long long sw = OtherThreadsSwitches(static_cast<pid_t>(syscall(SYS_gettid))) - sw0;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["wakeups_per_s"] = double(sw) / wall;
    Dispatch("proc fl=e end");
    while (gProcShared.executorAlive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
BENCHMARK(BM_IdleExecutor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
