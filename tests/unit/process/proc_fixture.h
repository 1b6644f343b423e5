// A settable clock and a fixture that puts the background process back to
// its start values around every test.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/lists.h"
#include "interp/substitutions.h"
#include "payload/base64.h"
#include "platform/clock.h"
#include "process/executor.h"
#include "process/main_proc.h"
#include "process/proc_program.h"
#include "shell/background_display.h"
#include "shell/prompt.h"
#include "test_support/capture.h"

// Time moves only when somebody sleeps: SleepMs(n) adds exactly n ms, so a
// cycle of 10 ms is 10 ms of clock time however fast the machine runs.
// Local time is UTC plus one hour. A short real pause keeps a spinning
// executor from starving the other threads. StepWall moves the wall clock
// alone (a daylight-saving change, a time correction): the monotonic clock
// counts only the milliseconds slept and advanced.
class StepClock : public Clock {
 public:
  static constexpr double kStart = 46000.5;  // 2025-12-09 12:00 UTC
  double NowUtc() override { return kStart + double(ms_.load() + wallMs_.load()) / 86400000.0; }
  double NowLocal() override { return NowUtc() + 1.0 / 24.0; }
  void SleepMs(int ms) override {
    if (ms > 0) ms_.fetch_add(ms);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  int64_t MonotonicMs() override { return ms_.load(); }
  long long Ms() const { return ms_.load(); }
  void Advance(long long ms) { ms_.fetch_add(ms); }
  void StepWall(long long ms) { wallMs_.fetch_add(ms); }

 private:
  std::atomic<long long> ms_{0};
  std::atomic<long long> wallMs_{0};
};

inline void WaitExecutorEnded() {
  gProcShared.command.store(pc_end);
  while (gProcShared.executorAlive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits (real time, bounded) until `pred` holds.
template <class Pred>
bool WaitFor(Pred pred, int maxMs = 10000) {
  for (int i = 0; i < maxMs; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

class ProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WaitExecutorEnded();
    SetClock(&clock_);
    gFlags.store(uint8_t(1u << cvf_echo));
    gMainProc.Reset();
    gProcShow.Clear();
    gProcInbox.Clear();
    SetSubstitutions({});
    SetSymbols({});
  }
  void TearDown() override {
    WaitExecutorEnded();
    gMainProc.Reset();
    SetClock(nullptr);
    gFlags.store(uint8_t(1u << cvf_echo));
  }

  // Installs a program from entry-line texts (without the "\\\" marker).
  std::shared_ptr<TprocProgram> Install(const std::vector<std::string>& entries) {
    std::vector<std::string> lines{"RAM"};
    lines.insert(lines.end(), entries.begin(), entries.end());
    auto prog = BuildProgram(RewriteProcessLines(lines), ProcNow());
    gMainProc.SetProgram(prog);
    return prog;
  }

  // Runs `n` cycles on this thread as the executor would.
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) ExecutorCycle();
  }

  static std::string Ram(const std::string& fileText) { return "RAM=" + Base64Encode(fileText); }

  StepClock clock_;
};
