// Fuzzes addresses with type specifiers through every reader: the address
// parser, element read and write, the value text (with DIMSTAT keys) and the
// DIMREAD, DIMSTAT and listing commands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dim/dim_commands.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/output.h"

namespace {
bool Setup() {
  gFlags.store(0);
  SetOutputSink([](std::string_view) {});  // listings print whatever the flags say
  for (const char* line : {"dimnew fl=e n=a t=i16 s=10", "dimnew fl=e n=s t=str s=3", "dimnew fl=e n=z t=zeb",
                           "dimnew fl=e n=d t=dt s=2", "dimnew fl=e n=e t=byte s=0"})
    Dispatch(line);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  std::string in(reinterpret_cast<const char*>(data), size);
  TdimAdrData a = ParseDimAddress(in);
  if (!a.invalid) {
    if (!a.dim || a.element < 0 || a.element > a.lastIndex) __builtin_trap();
  }
  TdimVal v;
  if (ReadDimValue(in, v)) {
    if (!WriteDimValue(in, v) && v.dimType != "ZEB") __builtin_trap();
  }
  size_t gt = in.find('>');
  std::string text;
  (void)DimValueText(in.substr(0, gt), gt == std::string::npos ? "" : in.substr(gt + 1), text);
  std::string word = CompactSpaces(in);
  if (word.find(' ') == std::string::npos) {
    Dispatch("dimread fl=e " + word, true, true);
    Dispatch("dimstat fl=e " + word, true, true);
    // Listings are slow next to the rest: one input in eight is listed.
    if (size % 8 == 0) ListDims(word, static_cast<int>(size % 5), (size & 16) != 0);
  }
  return 0;
}
