// Drives the compiled process lines against the text path: the input steers
// the choices of a random program over DIMs of every type (values, tables,
// lines); two passes run by both paths from the same state must leave the
// same DIM contents, line statuses, reports and output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../test_support/proc_random.h"
#include "interp/flags.h"

namespace {
void SetUp() {
  gFlags.store(uint8_t(1u << cvf_echo));
  gMainProc.verbose.store(true);
  gMainProc.sleepMs.store(0);
  proc_random::CreateDims();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (SetUp(), true);
  (void)ready;
  if (size > 512) return 0;
  proc_random::Rng rng(data, size);
  proc_random::Generator gen(rng);
  proc_random::RandomValues(rng);
  gen.RandomTables();
  std::string diff = proc_random::Compare(gen.Program(1 + static_cast<int>(rng.Below(6))), 2);
  if (!diff.empty()) {
    std::fprintf(stderr, "%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
