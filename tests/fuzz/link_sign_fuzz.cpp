// The signed-link envelope against arbitrary received lines: never a crash,
// never an accepted line it did not sign, and a refused line never changes
// the replay state. Half of the inputs are turned into validly signed lines
// first, so the replay bookkeeping is exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "payload/link_sign.h"

namespace {
const char* const kKey = "fuzz key";
const int64_t kNow = 1765800000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static TsignReplay replay;  // carried across inputs, as a long-lived receiver's
  if (replay.origins.size() > kSignOrigins) std::abort();
  std::string payload;
  if (size > 12 && data[0] & 1) {
    // A signed line with numbers taken from the input.
    uint64_t origin = data[1] & 3, seq = 0;
    for (int i = 2; i < 6; ++i) seq = (seq << 8) | data[i];
    int64_t skew = static_cast<int8_t>(data[6]) * 1000;
    std::string body(in.substr(12));
    if (body.find_first_of("\r\n") != std::string::npos) return 0;
    std::string line = SignLineWith(kKey, "FUZZ", origin, seq == 0 ? 1 : seq, kNow + skew, body);
    SignCheck c = OpenSignedLine(kKey, "FUZZ", line, kNow, 30000, replay, payload);
    if (c == SignCheck::malformed || c == SignCheck::badTag) std::abort();
    if (c == SignCheck::ok && payload != body) std::abort();
    if (c == SignCheck::ok && OpenSignedLine(kKey, "FUZZ", line, kNow, 30000, replay, payload) != SignCheck::replay) std::abort();
    return 0;
  }
  TsignReplay before = replay;
  SignCheck c = OpenSignedLine(kKey, "FUZZ", in, kNow, 30000, replay, payload);
  // An unsigned input can only pass if it happens to carry a right tag.
  if (c != SignCheck::ok) {
    if (!payload.empty() || replay.origins.size() != before.origins.size() || replay.uses != before.uses) std::abort();
  }
  return 0;
}
