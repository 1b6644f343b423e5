// Fuzzes the input date-time parser: an accepted text must name a date-time
// whose stamp parses back to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dim/dim_text.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  double dt;
  if (ParseInputDateTime(in, dt)) {
    if (!std::isfinite(dt)) __builtin_trap();
    std::string stamp = StampText(dt);
    double again;
    if (!ParseInputDateTime(stamp, again)) __builtin_trap();
    if (std::fabs(again - dt) > 1e-8) __builtin_trap();
    (void)FloatText(dt);
  }
  double x;
  if (ReadFloat(in, x)) (void)FloatText(x);
  return 0;
}
