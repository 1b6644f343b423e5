// Fuzzes the literal rules: the first byte picks the destination type, the
// rest is the literal. A literal that converts must store and read back
// through a real element of that type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/dispatcher.h"
#include "interp/flags.h"

namespace {
const char* const kTypes[] = {"ZEB", "BYTE", "I16", "I32", "I64", "U16", "U32", "U64", "R32", "R64", "DT", "STR"};

bool Setup() {
  gFlags.store(0);
  for (const char* t : kTypes) Dispatch(std::string("dimnew fl=e n=f") + t + " t=" + t + " s=2");
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  const char* type = kTypes[data[0] % 12];
  std::string literal = CompactSpaces(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  TdimVal v;
  std::string err;
  if (ParseValueText(literal, type, v, &err)) {
    std::string adr = std::string("f") + type + (std::string(type) == "ZEB" ? ".rx.a1.io" : ".1");
    if (!WriteDimValue(adr, v)) __builtin_trap();
    TdimVal back;
    // A date-time number beyond the calendar's range stores but has no
    // stamp, so only its strict read may fail.
    if (!ReadDimValue(adr, back, true)) __builtin_trap();
    if (!ReadDimValue(adr, back) && std::string(type) != "DT") __builtin_trap();
    std::string text;
    (void)DimValueText(adr, "QS", text);
    (void)DimValueText(adr, "HR64", text);
  } else if (err.empty()) {
    __builtin_trap();
  }
  // The whole DIMWRITE path with the same text.
  Dispatch(std::string("write fl=v f") + type + ".0 " + literal, true, true);
  return 0;
}
