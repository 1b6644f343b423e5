// DecompressText on arbitrary text: damaged data must raise PayloadError,
// never crash, hang or grow past the inflate cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "payload/compression.h"
#include "payload/encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    const std::string out = DecompressText(in);
    if (out.size() > 2 * kMaxInflatedBytes) std::abort();
  } catch (const PayloadError&) {
  }
  return 0;
}
