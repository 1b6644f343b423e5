#include "expr/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace expr {

const char* TypeName(Vt t) {
  switch (t) {
    case Vt::boolean: return "rtBoolean";
    case Vt::integer: return "rtInteger";
    case Vt::floating: return "rtFloat";
    case Vt::dateTime: return "rtDateTime";
    case Vt::string: return "rtString";
  }
  return "rtUnknown";
}

void AppendFloatText(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NAN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-INF" : "INF";
    return;
  }
  char buf[40];
  // The general form with 15 significant digits picks the exponent form for
  // exponents below -4 or at least 15; only the exponent's spelling
  // changes: "e+15" -> "E15", "e-07" -> "E-7".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  size_t n = static_cast<size_t>(res.ptr - buf);
  char* e = static_cast<char*>(std::memchr(buf, 'e', n));
  if (!e) {
    out.append(buf, n);
    return;
  }
  out.append(buf, static_cast<size_t>(e - buf));
  out += 'E';
  const char* p = e + 1;
  const char* end = buf + n;
  if (*p == '-') out += '-';
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0' && p + 1 < end) ++p;
  out.append(p, static_cast<size_t>(end - p));
}

std::string FloatText(double d) {
  std::string s;
  AppendFloatText(s, d);
  return s;
}

std::string ResultText(const Val& v) {
  switch (v.type) {
    case Vt::boolean: return v.i ? "-1" : "0";
    case Vt::integer: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.i);
      return std::string(buf, static_cast<size_t>(res.ptr - buf));
    }
    case Vt::floating: return FloatText(v.f);
    case Vt::dateTime: return StampText(v.f);
    case Vt::string: return v.s;
  }
  return std::string();
}

namespace {
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}
}  // namespace

bool ReadInt64(std::string_view s, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i < s.size() && s[i] == '&') {
    base = 8;
    ++i;
  } else if (i < s.size() && s[i] == '%') {
    base = 2;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  // Decimal must fit the signed range; other bases may use all 64 bits
  // (two's complement, so $FFFFFFFFFFFFFFFF is -1).
  const uint64_t limit = base == 10 ? (neg ? 9223372036854775808ull : 9223372036854775807ull) : ~0ull;
  for (; i < s.size(); ++i) {
    int d = DigitValue(s[i]);
    if (d >= base) return false;
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = static_cast<int64_t>(neg ? 0 - v : v);
  return true;
}

bool ReadFloat(std::string_view s, double& out) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t ed = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != n) return false;
  const char* b = s.data();
  if (*b == '+') ++b;  // from_chars takes no plus sign
  auto res = std::from_chars(b, s.data() + n, out);
  if (res.ec == std::errc::result_out_of_range) {
    std::string tmp(s);  // underflow reads as zero, overflow fails below
    out = std::strtod(tmp.c_str(), nullptr);
  }
  return std::isfinite(out);
}

}  // namespace expr
