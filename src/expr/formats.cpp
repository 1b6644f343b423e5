// formatfloat and formatdatetime patterns.
//
// formatfloat: "0" a digit always shown, "#" a digit shown when significant,
// "." the decimal point, "," (in the integer part) groups thousands with ",",
// "E+00"/"E-00" (or "e") the exponent form, text in single or double quotes
// and any other character copied as is; up to three sections separated by
// ";" for positive, negative and zero values. An empty pattern gives the
// float text.
//
// formatdatetime: yyyy yy m mm mmm mmmm d dd ddd dddd h hh n nn s ss z zzz
// am/pm a/p, "m" right after an hour meaning minutes; quoted text and any
// other character copied as is.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "expr/builtins.h"
#include "platform/clock.h"

namespace expr {

namespace {
// Changes ASCII letters only, whatever the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Splits at ';' outside quotes.
std::vector<std::string_view> Sections(std::string_view p) {
  // The result has at least one entry, even for an empty pattern, so callers may take the first
  // without a check. The entries are views into p. A quote left open hides every later semicolon.
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    char c = p[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      out.push_back(p.substr(start, k - start));
      start = k + 1;
    }
  }
  out.push_back(p.substr(start));
  return out;
}

// What Analyse learns from one section and the digit functions then apply to a value.
struct NumberLayout {
  std::string prefix, suffix;  // literal text around the placeholders
  int intZeros = 0;            // '0' placeholders before the point
  // fracZeros is the place of the last "0" after the point, not a count of zeros: "0.0#0#" gives
  // fracZeros 3 and fracMax 4, so three decimals always show and a fourth only when it is not
  // zero.
  int fracZeros = 0, fracMax = 0;
  bool point = false, thousands = false, exponent = false, expPlus = false;
  char expLetter = 'E';
  int expDigits = 0;
  bool any = false;  // any placeholder at all
};

NumberLayout Analyse(std::string_view s) {
  NumberLayout L;
  bool seenPlaceholder = false, afterLast = false;
  char quote = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    // Text goes to the prefix until the first placeholder and to the suffix from then on.
    std::string& lit = seenPlaceholder ? L.suffix : L.prefix;
    if (quote) {
      if (c == quote) quote = 0;
      else lit += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if ((c == '0' || c == '#') && !afterLast) {
      seenPlaceholder = L.any = true;
      L.suffix.clear();
      if (L.point) {
        ++L.fracMax;
        if (c == '0') L.fracZeros = L.fracMax;
      } else if (c == '0') {
        ++L.intZeros;
      }
      continue;
    }
    // Only the first point is the decimal point; another one is literal text.
    if (c == '.' && !L.point && !afterLast) {
      L.point = true;
      seenPlaceholder = L.any = true;
      continue;
    }
    if (c == ',' && seenPlaceholder && !L.point && !afterLast) {
      L.thousands = true;
      continue;
    }
    // Without a sign after it the letter is ordinary text.
    if ((c == 'E' || c == 'e') && seenPlaceholder && !afterLast && k + 1 < s.size() &&
        (s[k + 1] == '+' || s[k + 1] == '-')) {
      L.exponent = true;
      L.expLetter = c;
      L.expPlus = s[k + 1] == '+';
      k += 2;
      while (k < s.size() && s[k] == '0') ++L.expDigits, ++k;
      // The loop above stops one past the last zero and the for statement steps on again, so one
      // step is taken back. For "0.00E+00" expDigits becomes 2. From here on, "0" and "#" are
      // literal.
      --k;
      afterLast = true;
      L.suffix.clear();
      continue;
    }
    lit += c;
  }
  return L;
}

void GroupThousands(std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int k = 0; k < n; ++k) {
    // n - k digits are still to come, so a comma precedes each full group of three: 1234567 gets
    // one at k = 1 and k = 4 and becomes 1,234,567.
    if (k > 0 && (n - k) % 3 == 0) out += ',';
    out += digits[static_cast<size_t>(k)];
  }
  digits = out;
}

// Expects a finite value that is not negative; the caller adds the sign.
std::string FixedDigits(double a, const NumberLayout& L) {
  // Halves round away from zero, as users expect of a display pattern.
  if (L.fracMax <= 15) {
    double scale = std::pow(10.0, L.fracMax);
    // printf alone would turn 2.5 into 2 under "0"; rounding first gives 3. Beyond 1e15 the scaled
    // value nears the limit where a double still holds fractions, so the value goes to printf
    // unchanged.
    if (a * scale < 1e15) a = std::round(a * scale) / scale;
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", L.fracMax, a);
  std::string t = buf;
  std::string ip = t, fp;
  size_t dot = t.find('.');
  if (dot != std::string::npos) {
    ip = t.substr(0, dot);
    fp = t.substr(dot + 1);
  }
  while (static_cast<int>(fp.size()) > L.fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
  // With no "0" before the point a lone zero is dropped: 0.5 under "#.##" becomes ".5".
  if (ip == "0" && L.intZeros == 0) ip.clear();
  while (static_cast<int>(ip.size()) < L.intZeros) ip.insert(ip.begin(), '0');
  // Must follow the padding, so that added zeros are grouped as well.
  if (L.thousands) GroupThousands(ip);
  std::string r = ip;
  if (!fp.empty()) r += "." + fp;
  // A zero under "#" has lost all its digits by now; one is put back so the result is never empty.
  if (r.empty()) r = "0";
  return r;
}

std::string ExponentDigits(double a, const NumberLayout& L) {
  int intDigits = L.intZeros > 0 ? L.intZeros : 1;
  int exp10 = 0;
  if (a != 0) {
    // Chooses the exponent that leaves intDigits digits before the point: 12345 under "0.00E+00"
    // gives exponent 4 and 1.2345, shown as 1.23E+04.
    exp10 = static_cast<int>(std::floor(std::log10(a))) - (intDigits - 1);
    double m = a / std::pow(10.0, exp10);
    char probe[400];
    // A trial print shows whether rounding adds a digit: 9.999 under "0.00E+00" prints as 10.00,
    // so the exponent goes up by one and the result is 1.00E+01 instead of 10.00E+00.
    std::snprintf(probe, sizeof probe, "%.*f", L.fracMax, m);
    if (std::string(probe).find('.') == static_cast<size_t>(intDigits) + 1 ||
        (L.fracMax == 0 && std::string(probe).size() > static_cast<size_t>(intDigits)))
      ++exp10;  // rounding carried into a new digit
  }
  // Computed anew because the exponent may have changed. Zero is kept apart, as it has no
  // logarithm.
  double m = a == 0 ? 0 : a / std::pow(10.0, exp10);
  NumberLayout fixed = L;
  fixed.thousands = false;
  std::string r = FixedDigits(m, fixed);
  r += L.expLetter;
  if (exp10 < 0) r += '-';
  else if (L.expPlus) r += '+';
  std::string e = std::to_string(std::abs(exp10));
  while (static_cast<int>(e.size()) < L.expDigits) e.insert(e.begin(), '0');
  return r + e;
}

// Indexed from Sunday = 0, the same order as dow below.
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// width is a minimum; a longer number is written in full.
void Pad(std::string& out, int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  out += buf;
}
}  // namespace

bool FormatFloatPattern(std::string_view pattern, double v, std::string& out) {
  out.clear();
  if (!std::isfinite(v)) return false;
  if (pattern.empty()) {
    out = FloatText(v);
    return true;
  }
  std::vector<std::string_view> secs = Sections(pattern);
  std::string_view sec = secs[0];
  bool sign = v < 0;
  if (v < 0 && secs.size() > 1 && !secs[1].empty()) {
    sec = secs[1];
    // A section for negative values brings its own marking: -1.5 under "0.00;(0.00)" gives (1.50).
    // If that section is missing or empty, the first one is used and the minus stays.
    sign = false;
  } else if (v == 0 && secs.size() > 2 && !secs[2].empty()) {
    sec = secs[2];
  }
  NumberLayout L = Analyse(sec);
  if (!L.any) {
    // A section of text alone replaces the number: 0 under "0;-0;none" gives none. Without a
    // placeholder all text is in the prefix.
    out = L.prefix;
    return true;
  }
  std::string digits = L.exponent ? ExponentDigits(std::fabs(v), L) : FixedDigits(std::fabs(v), L);
  // A value that rounds to zero shows no sign.
  bool allZero = digits.find_first_not_of("0.,") == std::string::npos ||
                 (L.exponent && digits.find_first_not_of("0.,", 0) >= digits.find(L.expLetter));
  out = L.prefix;
  // The minus stands between prefix and digits. For -0.001 under "0.00" the digits are 0.00, so
  // none is written; in the exponent form only the digits before the letter count.
  if (sign && !allZero) out += '-';
  out += digits;
  out += L.suffix;
  return true;
}

bool FormatDateTimePattern(std::string_view p, double dt, std::string& out) {
  out.clear();
  TdateParts t;
  if (!DecodeDateTime(dt, t)) return false;
  // Encodes midnight of the same calendar day, so that the weekday does not depend on the time of
  // day.
  TdateParts day{t.year, t.month, t.day, 0, 0, 0, 0};
  double d0;
  if (!EncodeDateTime(day, d0)) return false;
  long long dn = static_cast<long long>(std::floor(d0));
  // Adding 7 keeps the remainder positive for negative day numbers, and 6 sets the origin: day 0
  // gives 6, a Saturday, and day 1 gives 0.
  int dow = static_cast<int>(((dn % 7) + 7 + 6) % 7);  // 0 = Sunday
  bool lastWasHour = false;
  size_t k = 0;
  // Counts how often c repeats from k on, in either case. c must be lower case, and k is moved
  // only at the end of the loop.
  auto run = [&](char c) {
    size_t n = 0;
    while (k + n < p.size() && Lower(p[k + n]) == c) ++n;
    return n;
  };
  // Looked up in advance, because in "h:nn am/pm" the hour is written before the marker is
  // reached.
  bool ampm = false;
  for (size_t q = 0; q + 4 < p.size() + 1; ++q) {
    if (p.substr(q, 5) == "am/pm" || p.substr(q, 5) == "AM/PM" || p.substr(q, 3) == "a/p" || p.substr(q, 3) == "A/P") {
      ampm = true;
      break;
    }
  }
  while (k < p.size()) {
    char c = p[k];
    char lc = Lower(c);
    if (c == '\'' || c == '"') {
      size_t close = p.find(c, k + 1);
      // An unclosed quote runs to the end of the pattern; k then passes the end and the loop
      // stops.
      if (close == std::string_view::npos) close = p.size();
      out.append(p.substr(k + 1, close - k - 1));
      k = close + 1;
      continue;
    }
    if (lc == 'a' && (p.substr(k, 5) == "am/pm" || p.substr(k, 5) == "AM/PM")) {
      out += t.hour < 12 ? (c == 'a' ? "am" : "AM") : (c == 'a' ? "pm" : "PM");
      k += 5;
      continue;
    }
    if (lc == 'a' && (p.substr(k, 3) == "a/p" || p.substr(k, 3) == "A/P")) {
      out += t.hour < 12 ? (c == 'a' ? "a" : "A") : (c == 'a' ? "p" : "P");
      k += 3;
      continue;
    }
    size_t n = 0;
    bool hour = false;
    switch (lc) {
      case 'y':
        n = run('y');
        if (n <= 2) Pad(out, t.year % 100, 2);
        else Pad(out, t.year, 4);
        break;
      case 'm':
        n = run('m');
        // "hh:mm" gives minutes but "yyyy-mm" the month. Three or more letters mean the month name
        // even after an hour.
        if (lastWasHour && n <= 2) {
          Pad(out, t.minute, static_cast<int>(n));
        } else if (n == 1) {
          Pad(out, t.month, 1);
        } else if (n == 2) {
          Pad(out, t.month, 2);
        } else if (n == 3) {
          out += kShortMonths[t.month - 1];
        } else {
          out += kLongMonths[t.month - 1];
        }
        break;
      case 'd':
        n = run('d');
        if (n == 1) Pad(out, t.day, 1);
        else if (n == 2) Pad(out, t.day, 2);
        else if (n == 3) out += kShortDays[dow];
        else out += kLongDays[dow];
        break;
      case 'h': {
        n = run('h');
        int h = t.hour;
        if (ampm) {
          // The 12-hour clock has no 0: hour 0 and hour 12 both show 12, and 13 shows 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        Pad(out, h, n >= 2 ? 2 : 1);
        hour = true;
        break;
      }
      case 'n':
        n = run('n');
        Pad(out, t.minute, n >= 2 ? 2 : 1);
        break;
      case 's':
        n = run('s');
        Pad(out, t.second, n >= 2 ? 2 : 1);
        break;
      case 'z':
        n = run('z');
        // One or two letters write the milliseconds without padding, three or more pad to three
        // digits.
        Pad(out, t.msec, n >= 3 ? 3 : 1);
        break;
      default:
        out += c;
        n = 1;
        if (c == ':' || c == ' ') {
          k += n;
          // Skips the reset of lastWasHour below. Any other literal, as in "hh-mm", does reset it,
          // and the m is then a month.
          continue;  // "hh:mm" still means minutes
        }
        break;
    }
    lastWasHour = hour;
    k += n;
  }
  return true;
}

}  // namespace expr
