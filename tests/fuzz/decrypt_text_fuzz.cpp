// DecryptText on arbitrary received text. Input: mode text, a line feed, then
// the received text; without a line feed the whole input is the received text
// under AES_SHA256.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "payload/encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view mode = "AES_SHA256";
  if (size_t nl = in.find('\n'); nl != std::string_view::npos && nl < 64) {
    mode = in.substr(0, nl);
    in.remove_prefix(nl + 1);
  }
  (void)DecryptText(in, "fuzzkey", mode);
  return 0;
}
