/*
 * Converts numbers and date-times to text and back under one set of literal rules. The integer
 * readers share two helpers: SplitSign takes off the sign, ReadMagnitude reads decimal or "$"
 * digits up to a limit, and each reader then applies the range of its own type. The readers return
 * false on bad text and, on failure, leave the caller's number as it was. The conversions to
 * narrower types test the range before they cast, because an out-of-range cast from floating point
 * is undefined in C++. Nothing here keeps state between calls.
 */
#include "dim/dim_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/clock.h"

// Lets snprintf round to 15 significant digits, then takes the text apart into sign, digits and
// exponent and places the point by hand.
std::string FloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Handled apart because zero has no leading digit to scale; it also turns negative zero into
  // plain "0".
  if (v == 0) return "0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", v);
  // buf: [-]d.dddddddddddddde[+-]xx
  std::string s(buf);
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  size_t ePos = s.find('e');
  int exp = std::atoi(s.c_str() + ePos + 1);
  std::string digits;
  digits += s[0];
  // Skips index 1, the separator, and takes the 14 digits up to the "e". The sign must be gone by
  // now or the positions would be off by one.
  digits += s.substr(2, ePos - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // 1.5e-7 has exp -7 and digits "15", which gives 1.5E-7. With a single digit left the point is
  // dropped, as in 1E15.
  if (exp < -4 || exp >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exp);
    return out;
  }
  if (exp >= 0) {
    // The number of digits before the point. 1500 has digits "15" and exp 3, so intLen is 4 and
    // two zeros are added; 12.5 has digits "125" and exp 1, so the point goes after two digits.
    size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen);
      out += '.';
      out += digits.substr(intLen);
    }
    return out;
  }
  out += "0.";
  // For 0.00015 exp is -4, so three zeros stand between the point and the digits "15".
  out.append(static_cast<size_t>(-exp - 1), '0');
  out += digits;
  return out;
}

std::string HexDigits(uint64_t bits, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  // Fills from the right, four bits at a time, so higher bits that do not fit are dropped: 0x1FF
  // with two digits gives "FF".
  for (int i = digits - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = kHex[bits & 0xF];
    bits >>= 4;
  }
  return s;
}

namespace {
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Magnitude of an unsigned decimal or "$" hexadecimal text, at most `limit`.
// `hex` tells which form it was.
bool ReadMagnitude(std::string_view s, uint64_t limit, uint64_t& out, bool& hex) {
  hex = !s.empty() && s[0] == '$';
  if (hex) s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    unsigned base = hex ? 16 : 10;
    // Tests before multiplying, so v cannot overflow. With the limit 4294967295 and v = 429496729,
    // the digit 5 passes, since 4294967290 / 10 is 429496729, while 6 fails, since 4294967289 / 10
    // is 429496728.
    if (v > (limit - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// Takes off at most one sign, so a second one, as in "--5", reaches ReadMagnitude and is refused
// there.
bool SplitSign(std::string_view& s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  return neg;
}
}  // namespace

bool ReadI32(std::string_view s, int32_t& out) {
  bool neg = SplitSign(s);
  uint64_t m;
  bool hex;
  // The limit is the full unsigned range, because a "$" text may fill all 32 bits; decimal numbers
  // get the tighter signed test further down.
  if (!ReadMagnitude(s, 0xFFFFFFFFull, m, hex)) return false;
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(m);
    if (neg) bits = 0u - bits;
    out = static_cast<int32_t>(bits);
    return true;
  }
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
  if (neg ? m > 2147483648ull : m > 2147483647ull) return false;
  // Negated in 64 bits, since 2147483648 itself has no 32-bit signed form.
  out = neg ? static_cast<int32_t>(-static_cast<int64_t>(m)) : static_cast<int32_t>(m);
  return true;
}

bool ReadI64(std::string_view s, int64_t& out) {
  bool neg = SplitSign(s);
  uint64_t m;
  bool hex;
  if (!ReadMagnitude(s, std::numeric_limits<uint64_t>::max(), m, hex)) return false;
  if (hex) {
    if (neg) m = 0 - m;
    out = static_cast<int64_t>(m);
    return true;
  }
  if (neg ? m > 9223372036854775808ull : m > 9223372036854775807ull) return false;
  // Subtracting in unsigned arithmetic wraps as defined, so a magnitude of 2^63 becomes the
  // smallest int64_t without signed overflow.
  out = neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

bool ReadU32(std::string_view s, uint32_t& out) {
  // Only "+" is removed; a "-" is left in place and makes ReadMagnitude fail.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  uint64_t m;
  bool hex;
  if (!ReadMagnitude(s, 0xFFFFFFFFull, m, hex)) return false;
  out = static_cast<uint32_t>(m);
  return true;
}

bool ReadU64(std::string_view s, uint64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  bool hex;
  return ReadMagnitude(s, std::numeric_limits<uint64_t>::max(), out, hex);
}

bool ReadFloat(std::string_view s, double& out) {
  std::string_view body = s;
  // from_chars does not accept a leading "+", so it has to go first.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  // Syntax check first: from_chars alone would take "inf", "nan" and hex.
  size_t i = 0;
  if (i < body.size() && body[i] == '-') ++i;
  size_t mant = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant;
  }
  // mant counts digits on both sides of the point, so "5." and ".5" are accepted and a lone "." is
  // not.
  if (mant == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t ed = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != body.size()) return false;
  std::string text(body);
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // This catches what the syntax check cannot see, such as 1E999, which is well formed but out of
  // range.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ParseInputDateTime(std::string_view text, double& dt) {
  static const size_t kMaxDigits[7] = {4, 2, 2, 2, 2, 2, 3};
  int nums[7];
  size_t part = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // Stops an eighth field before it could be stored beyond the end of nums.
      if (part >= 7) return false;
      std::string_view f = text.substr(start, i - start);
      if (!AllDigits(f) || f.size() > kMaxDigits[part]) return false;
      int v = 0;
      for (char c : f) v = v * 10 + (c - '0');
      nums[part++] = v;
      start = i + 1;
    }
  }
  if (part != 7) return false;
  TdateParts p{nums[0], nums[1], nums[2], nums[3], nums[4], nums[5], nums[6]};
  // The loop checked only digit counts; whether month, day and time exist is left to
  // EncodeDateTime.
  return EncodeDateTime(p, dt);
}

int64_t TruncToI64(double x) {
  if (std::isnan(x)) return 0;
  // The literal has no exact double and rounds to 2^63, so ">=" also catches 2^63 itself, which
  // int64_t cannot hold.
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(x));
}

float ToSingle(double x) {
  // Infinite values and NaN skip this branch and keep their meaning in the cast; a finite 1E39
  // becomes infinity here.
  if (std::isfinite(x) && std::fabs(x) > static_cast<double>(FLT_MAX)) {
    return x < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(x);
}

std::string QuotedText(std::string_view text) {
  std::string r;
  r.reserve(text.size() + 2);
  r += '\'';
  for (char c : text) {
    r += c;
    if (c == '\'') r += '\'';
  }
  r += '\'';
  return r;
}
