/*
 * Splits a mode text into fields and turns numeric fields into values within limits, replacing
 * unusable text with a default instead of reporting an error.
 */
#include "payload/mode_text.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace {
std::optional<int64_t> WholeNumber(std::string_view t) {
  // from_chars accepts no plus sign, so it is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Trailing characters and values beyond 64 bits count as no number, so SaltLengthField then
  // returns 10.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}
}  // namespace

std::vector<std::string> SplitMode(std::string_view mode) {
  std::vector<std::string> f;
  size_t start = 0;
  while (true) {
    size_t p = mode.find('_', start);
    if (p == std::string_view::npos) {
      // The rest is added even when empty: "a_" gives "a" and "".
      f.emplace_back(mode.substr(start));
      return f;
    }
    f.emplace_back(mode.substr(start, p - start));
    start = p + 1;
  }
}

size_t SaltLengthField(std::string_view field) {
  auto v = WholeNumber(field);
  if (!v || *v < 10) return 10;
  return static_cast<size_t>(*v);
}

int PassesField(std::string_view field) {
  auto v = WholeNumber(field);
  if (!v || *v < 0) return 0;
  return *v > 15 ? 15 : static_cast<int>(*v);
}
