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
  // Values with at most four decimals and fewer than 16 digits (the usual
  // readings and settings): the integer r = d * 10^k reads back exactly, so
  // its digits are those of the 15-digit form.
  static const double kScale[] = {1, 10, 100, 1000, 10000};
  for (int k = 0; k < 5; ++k) {
    double v = d * kScale[k];
    if (!(v > -1e15 && v < 1e15)) break;
    double r = std::nearbyint(v);
    if (r / kScale[k] != d) continue;
    if (d != 0 && std::fabs(d) < 1e-4) break;
    int64_t iv = static_cast<int64_t>(r);
    if (std::signbit(d)) out += '-';
    uint64_t u = iv < 0 ? 0 - static_cast<uint64_t>(iv) : static_cast<uint64_t>(iv);
    char nb[24];
    auto nr = std::to_chars(nb, nb + sizeof nb, u);
    int n = static_cast<int>(nr.ptr - nb);
    int frac = k;
    while (frac > 0 && nb[n - 1] == '0') --n, --frac;  // trailing zeros of the fraction
    if (frac == 0) {
      out.append(nb, static_cast<size_t>(n));
    } else if (n > frac) {
      out.append(nb, static_cast<size_t>(n - frac));
      out += '.';
      out.append(nb + n - frac, static_cast<size_t>(frac));
    } else {
      out += "0.";
      out.append(static_cast<size_t>(frac - n), '0');
      out.append(nb, static_cast<size_t>(n));
    }
    return;
  }
  // The shortest text that reads back as `d` has the digits of the
  // 15-significant-digit form whenever it has at most 15 digits (the value
  // then lies far closer to it than half a unit of the 15th digit); only
  // longer ones need the rounding conversion.
  char buf[48];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    if (nd == 17) break;
    digits[nd++] = *p;
  }
  // Subnormal values carry fewer digits of precision: always round them.
  if (nd > 15 || std::fpclassify(d) == FP_SUBNORMAL) {
    res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 14);
    p = buf + (negative ? 1 : 0);
    end = res.ptr;
    nd = 0;
    for (; p < end && *p != 'e'; ++p)
      if (*p != '.') digits[nd++] = *p;
    while (nd > 1 && digits[nd - 1] == '0') --nd;
  }
  int exp10 = 0;
  if (p < end && *p == 'e') {
    ++p;
    bool eneg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < end; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (eneg) exp10 = -exp10;
  }
  if (negative) out += '-';
  if (exp10 < -4 || exp10 >= 15) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(nd - 1));
    }
    out += 'E';
    if (exp10 < 0) out += '-';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp10 < 0 ? -exp10 : exp10);
    out.append(eb, static_cast<size_t>(er.ptr - eb));
    return;
  }
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out.append(digits, static_cast<size_t>(nd));
    return;
  }
  int intDigits = exp10 + 1;
  if (nd <= intDigits) {
    out.append(digits, static_cast<size_t>(nd));
    out.append(static_cast<size_t>(intDigits - nd), '0');
    return;
  }
  out.append(digits, static_cast<size_t>(intDigits));
  out += '.';
  out.append(digits + intDigits, static_cast<size_t>(nd - intDigits));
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
    case Vt::floating: return v.constant && !v.s.empty() ? v.s : FloatText(v.f);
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

bool HasOddQuotes(std::string_view word) {
  size_t n = 0;
  for (char c : word) n += c == '\'';
  return n % 2 == 1;
}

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
  // Up to 15 digits and no exponent: digits / 10^decimals is one correctly
  // rounded division of two exact values, the same as the full reading.
  if (digits <= 15 && s.find_first_of("eE") == std::string_view::npos) {
    uint64_t m = 0;
    int decimals = 0;
    bool frac = false;
    for (char c : s) {
      if (c == '.') frac = true;
      else if (c >= '0' && c <= '9') m = m * 10 + static_cast<uint64_t>(c - '0'), decimals += frac;
    }
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double v = static_cast<double>(m) / kPow10[decimals];
    out = s[0] == '-' ? -v : v;
    return true;
  }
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
