// The per-cycle cost of persistent DIMs: the save cycle with 1,000 changing
// elements, the idle cycle (10 persistent DIMs of 100 elements, nothing
// changing) and the hour of a user whose one element changes every cycle
// (3,600 cycles = one hour at the default EVERY=1). Reports CPU time of the
// whole process and the bytes it handed to write() (/proc/self/io wchar,
// database, WAL and checkpoints together) as counters.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "persist/persist.h"

namespace {
double CpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long long WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// A fresh store in a directory of its own (on disk, not tmpfs: /var/tmp),
// with `dims` R64 DIMs of `size` elements marked persistent.
struct Setup {
  explicit Setup(int dims, int size, bool history = false) {
    char tmpl[] = "/var/tmp/zolma_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    PersistResetForTest();
    SetPersistDir(dir);
    ReleaseAllDims();
    gFlags.store(0);
    std::string names;
    for (int i = 0; i < dims; ++i) {
      std::string n = "P" + std::to_string(i);
      Dispatch("dimnew fl=e n=" + n + " t=r64 s=" + std::to_string(size));
      names += (i ? "," : "") + n;
    }
    Dispatch("persist fl=e dim=" + names + (history ? " history=P0.0" : ""));
  }
  ~Setup() {
    PersistResetForTest();
    ReleaseAllDims();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

void Report(benchmark::State& state, double cpu, long long bytes) {
  double cycles = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_cycle"] = cpu / cycles * 1e6;
  state.counters["bytes_per_cycle"] = static_cast<double>(bytes) / cycles;
  state.counters["cpu_s_per_hour_every1"] = cpu / cycles * 3600;
  state.counters["MB_per_hour_every1"] = static_cast<double>(bytes) / cycles * 3600 / 1e6;
}

// Every element of one 1,000-element DIM changes before each save.
void BM_SaveCycle1000Changing(benchmark::State& state) {
  Setup s(1, 1000);
  double v = 0;
  double cpu = 0;
  long long bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    v += 1;
    for (int i = 0; i < 1000; ++i) Dispatch("dimwrite fl=e P0." + std::to_string(i) + " " + std::to_string(v + i));
    double c0 = CpuSeconds();
    long long b0 = WrittenBytes();
    state.ResumeTiming();
    PersistSaveNow();
    state.PauseTiming();
    cpu += CpuSeconds() - c0;
    bytes += WrittenBytes() - b0;
    state.ResumeTiming();
  }
  Report(state, cpu, bytes);
}
BENCHMARK(BM_SaveCycle1000Changing)->Unit(benchmark::kMillisecond)->Iterations(200);

// 10 DIMs of 100 elements, nothing changes: the cycle only compares.
void BM_SaveCycleIdle10x100(benchmark::State& state) {
  Setup s(10, 100);
  PersistSaveNow();
  double c0 = CpuSeconds();
  long long b0 = WrittenBytes();
  for (auto _ : state) PersistSaveNow();
  Report(state, CpuSeconds() - c0, WrittenBytes() - b0);
}
BENCHMARK(BM_SaveCycleIdle10x100)->Unit(benchmark::kMicrosecond)->Iterations(3600);

// One element changes every cycle, 3,600 cycles: an hour at EVERY=1. With
// the argument 1 the element's history is recorded too.
void BM_OneElementHour(benchmark::State& state) {
  Setup s(10, 100, state.range(0) == 1);
  PersistSaveNow();
  double v = 0;
  double c0 = CpuSeconds();
  long long b0 = WrittenBytes();
  for (auto _ : state) {
    Dispatch("dimwrite fl=e P0.0 " + std::to_string(v += 1));
    PersistSaveNow();
  }
  Report(state, CpuSeconds() - c0, WrittenBytes() - b0);
}
BENCHMARK(BM_OneElementHour)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(3600);
}  // namespace
