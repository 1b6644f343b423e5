// DecryptTextIdea on arbitrary received text. Input: mode text, a line feed,
// key text, a line feed, then the received text; otherwise mode "_10_2".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "payload/encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view mode = "_10_2", key = "fuzzkey";
  size_t a = in.find('\n');
  size_t b = a == std::string_view::npos ? a : in.find('\n', a + 1);
  if (b != std::string_view::npos && b < 128) {
    mode = in.substr(0, a);
    key = in.substr(a + 1, b - a - 1);
    in.remove_prefix(b + 1);
  }
  try {
    (void)DecryptTextIdea(in, key, mode);
  } catch (const PayloadError&) {
    // an empty key is reported to the caller
  }
  return 0;
}
