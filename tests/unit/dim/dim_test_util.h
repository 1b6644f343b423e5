// Shared set-up of the DIM store tests: a clean registry and echo on.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"

class DimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseAllDims();
    gFlags.store(uint8_t(1u << cvf_echo));
  }
  void TearDown() override { ReleaseAllDims(); }
  static std::string Run(const std::string& line) { return Dispatch(line); }
};
