// A fixture for communication tests: DIMs made directly in the registry,
// output captured, and everything stopped, disconnected and removed after.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "process/main_proc_state.h"
#include "test_support/capture.h"

class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFlag(cvf_echo);
    ClearFlag(cvf_binEcho);
    gProcShared.executorAlive.store(false);
  }
  void TearDown() override {
    Dispatch("com fl=e dim=_ALL_ off");
    Dispatch("com fl=e dim=_ALL_ disc");
    ReleaseAllDims();
    gProcShared.executorAlive.store(false);
  }
  TdimPtr NewDim(const std::string& name, const std::string& type = "STR", int size = 10) {
    TdimPtr d = NewDimRecord(name, type, size);
    AddDim(d);
    return d;
  }
  std::string Run(const std::string& line) {
    cap.Clear();
    return Dispatch(line);
  }
  // Polls `cond` for up to `ms` milliseconds.
  static bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }
  bool Has(const std::string& text) { return cap.Text().find(text) != std::string::npos; }
  Capture cap;
};
