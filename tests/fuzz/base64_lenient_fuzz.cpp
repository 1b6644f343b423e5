/*
 * Aborts when lenient decoding yields more bytes than the input had, or bytes that change after
 * encoding and decoding again.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "payload/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string bytes = Base64DecodeLenient(in);
  if (bytes.size() > size) std::abort();
  if (Base64DecodeLenient(Base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
