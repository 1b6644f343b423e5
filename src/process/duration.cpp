// ParseDuration: the FOR and EVERY durations of process lines.
#include <cerrno>
#include <cstdlib>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "process/main_proc.h"

namespace {
// A decimal whole number with an optional sign, nothing else.
bool ReadNumber(std::string_view s, double& v) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  // Refuses empty text as well as a lone sign.
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  std::string text(s);
  // strtod sets errno only on failure, so a stale value would refuse a good number; digits too
  // many for a double leave ERANGE and are refused.
  errno = 0;
  v = std::strtod(text.c_str(), nullptr);
  return errno == 0;
}
}  // namespace

// Adds up dot-separated parts, each a whole number and a unit, into days: "1H.30M" gives 1/24 +
// 30/1440 = 0.0625. One malformed part makes the whole result -1.
double ParseDuration(std::string_view text) {
  std::string t = UpperCase(CompactSpaces(text));
  if (t.empty()) return -1;
  double days = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = t.find('.', start);
    std::string_view part = std::string_view(t).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    double v;
    // Tested before the single letters, or "5MS" would be taken as seconds with the number "5M"
    // and refused.
    if (part.size() > 2 && part.substr(part.size() - 2) == "MS") {
      if (!ReadNumber(part.substr(0, part.size() - 2), v)) return -1;
      days += v / 86400000.0;
    } else {
      // An empty part, as after a trailing dot, ends here too.
      if (part.size() < 2) return -1;
      if (!ReadNumber(part.substr(0, part.size() - 1), v)) return -1;
      switch (part.back()) {
        case 'D': days += v; break;
        case 'H': days += v / 24.0; break;
        case 'M': days += v / 1440.0; break;
        case 'S': days += v / 86400.0; break;
        default: return -1;
      }
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return days;
}
