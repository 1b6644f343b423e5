/*
 * Aborts when strict group decoding accepts text but yields over three bytes per four characters,
 * or bytes that change after re-encoding.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "payload/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto bytes = Base64DecodeGroups(in);
  if (bytes) {
    if (bytes->size() > size / 4 * 3) std::abort();
    if (Base64DecodeGroups(Base64Encode(*bytes)) != bytes) std::abort();
  }
  return 0;
}
