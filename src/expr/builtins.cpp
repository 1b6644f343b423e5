/*
 * Holds the functions an expression can call and finds them by name. FindBuiltin looks a name up
 * in kBuiltins, whose row gives the result type, one letter per argument and the function to run.
 * A function takes its arguments from `a` in the order of those letters and puts its result in
 * `r`: text in `s`, integers and booleans in `i`, floats and date-times in `f`. It checks neither
 * their number nor their type, so the caller must have matched them to the row first. Returning
 * false means the call has no value. Env keeps its clock readings for the calls that share it.
 */
#include "expr/builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"

namespace expr {

// The clock is read on the first call and the reading kept, so two uses of `now` on one Env agree
// exactly. The `::` is needed: without it the method would call itself.
double Env::NowLocal() {
  if (!haveLocal_) {
    local_ = ::NowLocal();
    haveLocal_ = true;
  }
  return local_;
}

double Env::NowUtc() {
  if (!haveUtc_) {
    utc_ = ::NowUtc();
    haveUtc_ = true;
  }
  return utc_;
}

Vt ArgType(char letter) {
  switch (letter) {
    case 'B': return Vt::boolean;
    case 'I': return Vt::integer;
    case 'F': return Vt::floating;
    case 'D': return Vt::dateTime;
    default: return Vt::string;
  }
}

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool Finite(Val& r, double v) {
  if (!std::isfinite(v)) return false;
  r.f = v;
  return true;
}

// Float -> Integer conversions refuse values outside the 64-bit range.
bool ToInt64(double v, int64_t& out) {
  // The bounds are 2^63 and -2^63. The upper one is excluded because the largest int64_t is 2^63 -
  // 1; the lower one fits exactly. Casting a value outside them would be undefined behaviour.
  if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// ---- strings ----
bool FnLength(Val* a, Val& r, Env&) { r.i = static_cast<int64_t>(a[0].s.size()); return true; }

// 1-based position and count, clipped to the string like the classic Copy.
void Clip(const std::string& s, int64_t index, int64_t count, size_t& from, size_t& n) {
  // A low position moves to 1 without shortening the count: copy("abc", 0, 2) gives "ab".
  if (index < 1) index = 1;
  if (count < 0) count = 0;
  int64_t len = static_cast<int64_t>(s.size());
  if (index > len) {
    from = s.size();
    n = 0;
    return;
  }
  from = static_cast<size_t>(index - 1);
  // The rest of the string is worked out by subtraction, so a huge count cannot overflow. With 5
  // bytes, index 4 and count 10, `from` is 3 and `n` is min(10, 2) = 2.
  n = static_cast<size_t>(std::min<int64_t>(count, len - (index - 1)));
}

bool FnCopy(Val* a, Val& r, Env&) {
  size_t from, n;
  Clip(a[0].s, a[1].i, a[2].i, from, n);
  r.s.assign(a[0].s, from, n);
  return true;
}

bool FnDelete(Val* a, Val& r, Env&) {
  r.s = a[0].s;
  if (a[1].i < 1) return true;  // a position before the text deletes nothing
  size_t from, n;
  Clip(a[0].s, a[1].i, a[2].i, from, n);
  r.s.erase(from, n);
  return true;
}

bool FnPos(Val* a, Val& r, Env&) {
  // `find` would report an empty text at offset 0, which would come out as position 1; it counts
  // as not found instead.
  if (a[0].s.empty()) {
    r.i = 0;
    return true;
  }
  size_t p = a[1].s.find(a[0].s);
  r.i = p == std::string::npos ? 0 : static_cast<int64_t>(p + 1);
  return true;
}

bool FnLowercase(Val* a, Val& r, Env&) {
  r.s = a[0].s;
  for (char& c : r.s) c = Lower(c);
  return true;
}

bool FnUppercase(Val* a, Val& r, Env&) {
  r.s = a[0].s;
  for (char& c : r.s) c = Upper(c);
  return true;
}

// Walks the source once and builds the result beside it, so inserted text is never searched again.
// Matches do not overlap: replacing every "aa" in "aaa" by "b" takes the first two letters, copies
// the third and gives "ba".
bool FnStringReplace(Val* a, Val& r, Env&) {
  const std::string& s = a[0].s;
  const std::string& from = a[1].s;
  const std::string& to = a[2].s;
  bool all = a[3].i != 0, ignoreCase = a[4].i != 0;
  if (from.empty()) {
    r.s = s;
    return true;
  }
  auto matchAt = [&](size_t p) {
    for (size_t k = 0; k < from.size(); ++k) {
      char x = s[p + k], y = from[k];
      if (ignoreCase ? Upper(x) != Upper(y) : x != y) return false;
    }
    return true;
  };
  r.s.clear();
  size_t p = 0;
  bool done = false;
  while (p < s.size()) {
    if (!done && p + from.size() <= s.size() && matchAt(p)) {
      // Tested before the append, so a long replacement at many matches fails the call instead of
      // growing on; the limit is 1048576 bytes.
      if (r.s.size() + to.size() > (1u << 20)) return false;  // the evaluator's text limit
      r.s += to;
      p += from.size();
      if (!all) done = true;
      continue;
    }
    r.s += s[p++];
  }
  return true;
}

// The sign gives the order, but the size is not reduced to 1: "ab" against "abcd" gives -2.
bool FnCompareText(Val* a, Val& r, Env&) {
  const std::string &x = a[0].s, &y = a[1].s;
  size_t n = std::min(x.size(), y.size());
  for (size_t k = 0; k < n; ++k) {
    // Unsigned, so bytes from 128 up sort after ASCII instead of before it.
    int d = static_cast<unsigned char>(Upper(x[k])) - static_cast<unsigned char>(Upper(y[k]));
    if (d) {
      r.i = d;
      return true;
    }
  }
  r.i = static_cast<int64_t>(x.size()) - static_cast<int64_t>(y.size());
  return true;
}

// ---- date and time ----
bool FnDate(Val*, Val& r, Env& env) { r.f = std::floor(env.NowLocal()); return true; }
bool FnTime(Val*, Val& r, Env& env) {
  double n = env.NowLocal();
  r.f = n - std::floor(n);
  return true;
}
bool FnNow(Val*, Val& r, Env& env) { r.f = env.NowLocal(); return true; }
bool FnNowUtc(Val*, Val& r, Env& env) { r.f = env.NowUtc(); return true; }

bool Parts(double dt, TdateParts& p) { return DecodeDateTime(dt, p); }

bool FnDayOfWeek(Val* a, Val& r, Env&) {
  TdateParts p;
  if (!Parts(a[0].f, p)) return false;
  // Encodes the date again at midnight, so the time of day cannot move `floor` to another day.
  // Before day 0 it would: -1.25 is 06:00 on day -1, yet its floor is -2.
  TdateParts day{p.year, p.month, p.day, 0, 0, 0, 0};
  double d;
  if (!EncodeDateTime(day, d)) return false;
  int64_t n = static_cast<int64_t>(std::floor(d));
  // Adding 7 lifts the negative remainder that C++ gives for days before 0. Day 0 gives 13 % 7 + 1
  // = 7, day 1 gives 1 (Sunday) and day -1 gives 12 % 7 + 1 = 6 (Friday).
  r.i = ((n % 7) + 7 + 6) % 7 + 1;  // day 0 (1899-12-30) was a Saturday
  return true;
}

template <int TdateParts::*field>
bool FnExtract(Val* a, Val& r, Env&) {
  TdateParts p;
  if (!Parts(a[0].f, p)) return false;
  r.i = p.*field;
  return true;
}

bool SmallInt(int64_t v, int& out) {
  // Refuses before narrowing: 4294967297 cast to int would turn into 1 and pass as a month.
  // Whether the number suits its field is left to EncodeDateTime.
  if (v < -100000 || v > 100000) return false;
  out = static_cast<int>(v);
  return true;
}

bool FnEncodeDate(Val* a, Val& r, Env&) {
  TdateParts p{};
  if (!SmallInt(a[0].i, p.year) || !SmallInt(a[1].i, p.month) || !SmallInt(a[2].i, p.day)) return false;
  return EncodeDateTime(p, r.f);
}

bool FnEncodeTime(Val* a, Val& r, Env&) {
  // Day 0 as the date, so the result is only the fraction of a day: 6 hours give 0.25.
  TdateParts p{1899, 12, 30, 0, 0, 0, 0};
  if (!SmallInt(a[0].i, p.hour) || !SmallInt(a[1].i, p.minute) || !SmallInt(a[2].i, p.second) ||
      !SmallInt(a[3].i, p.msec))
    return false;
  return EncodeDateTime(p, r.f);
}

bool FnEncodeDateTime(Val* a, Val& r, Env&) {
  TdateParts p{};
  if (!SmallInt(a[0].i, p.year) || !SmallInt(a[1].i, p.month) || !SmallInt(a[2].i, p.day) ||
      !SmallInt(a[3].i, p.hour) || !SmallInt(a[4].i, p.minute) || !SmallInt(a[5].i, p.second) ||
      !SmallInt(a[6].i, p.msec))
    return false;
  return EncodeDateTime(p, r.f);
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

template <const char* const* names, int count>
bool FnName(Val* a, Val& r, Env&) {
  // `names` is a bare pointer here, so `count` must equal the array's length; the test keeps the
  // 1-based number inside it.
  if (a[0].i < 1 || a[0].i > count) return false;
  r.s = names[a[0].i - 1];
  return true;
}

// ---- mathematics ----
bool FnPi(Val*, Val& r, Env&) { r.f = 3.14159265358979323846; return true; }
// Passing through Finite also catches overflow: exp(1000) is infinite and fails.
template <double (*f)(double)>
bool FnMath(Val* a, Val& r, Env&) { return Finite(r, f(a[0].f)); }
double Sqr(double x) { return x * x; }
// Arguments outside the domain become NaN, which FnMath turns into a failed call.
double Sqrt(double x) { return x < 0 ? NAN : std::sqrt(x); }
double Ln(double x) { return x <= 0 ? NAN : std::log(x); }
double Log10(double x) { return x <= 0 ? NAN : std::log10(x); }
double Frac(double x) { return x - std::trunc(x); }
double Int(double x) { return std::trunc(x); }
double Abs(double x) { return std::fabs(x); }
double Cos(double x) { return std::cos(x); }
double Sin(double x) { return std::sin(x); }
double Atan(double x) { return std::atan(x); }
double Exp(double x) { return std::exp(x); }

// With the default rounding mode, halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
bool FnRound(Val* a, Val& r, Env&) { return ToInt64(std::nearbyint(a[0].f), r.i); }
bool FnTrunc(Val* a, Val& r, Env&) { return ToInt64(std::trunc(a[0].f), r.i); }
bool FnPower(Val* a, Val& r, Env&) { return Finite(r, std::pow(a[0].f, a[1].f)); }

// Shifts take the count modulo 64, as the processor does; shr is logical.
bool FnShl(Val* a, Val& r, Env&) {
  r.i = static_cast<int64_t>(static_cast<uint64_t>(a[0].i) << (static_cast<uint64_t>(a[1].i) & 63));
  return true;
}
bool FnShr(Val* a, Val& r, Env&) {
  // Zeros come in from the left even for a negative number: -1 shifted by 60 gives 15.
  r.i = static_cast<int64_t>(static_cast<uint64_t>(a[0].i) >> (static_cast<uint64_t>(a[1].i) & 63));
  return true;
}

// ---- typed choices ----
bool FnIfs(Val* a, Val& r, Env&) { r.s = a[0].i ? a[1].s : a[2].s; return true; }
// Serves both `iff` and `ifd`, as floats and date-times share `f`.
bool FnIfn(Val* a, Val& r, Env&) {
  r.f = a[0].i ? a[1].f : a[2].f;
  return true;
}
bool FnIfi(Val* a, Val& r, Env&) { r.i = a[0].i ? a[1].i : a[2].i; return true; }

// ---- conversions ----
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

bool FnIntToStr(Val* a, Val& r, Env&) { r.s = std::to_string(a[0].i); return true; }
bool FnStrToInt(Val* a, Val& r, Env&) { return ReadInt64(Trim(a[0].s), r.i); }
bool FnStrToIntDef(Val* a, Val& r, Env&) {
  if (!ReadInt64(Trim(a[0].s), r.i)) r.i = a[1].i;
  return true;
}
bool FnFloatToStr(Val* a, Val& r, Env&) { r.s = FloatText(a[0].f); return true; }
bool FnStrToFloat(Val* a, Val& r, Env&) { return ReadFloat(Trim(a[0].s), r.f); }
bool FnStrToFloatDef(Val* a, Val& r, Env&) {
  if (!ReadFloat(Trim(a[0].s), r.f)) r.f = a[1].f;
  return true;
}
bool FnBoolToStr(Val* a, Val& r, Env&) { r.s = a[0].i ? "True" : "False"; return true; }
bool ReadBool(std::string_view s, int64_t& out) {
  s = Trim(s);
  auto eq = [&](const char* w) {
    size_t n = std::strlen(w);
    if (s.size() != n) return false;
    for (size_t k = 0; k < n; ++k)
      if (Lower(s[k]) != w[k]) return false;
    return true;
  };
  if (eq("true")) { out = 1; return true; }
  if (eq("false")) { out = 0; return true; }
  // Text that is neither word must be a number, and a value other than 0 is true, so "0.5" reads
  // as true.
  double d;
  if (ReadFloat(s, d)) { out = d != 0; return true; }
  return false;
}
bool FnStrToBool(Val* a, Val& r, Env&) { return ReadBool(a[0].s, r.i); }
bool FnStrToBoolDef(Val* a, Val& r, Env&) {
  if (!ReadBool(a[0].s, r.i)) r.i = a[1].i;
  return true;
}

// Default formats: date "YYYY-MM-DD", time "hh:nn:ss", date-time both
// joined by one blank. The readers also take the stamp "YYYY.MM.DD.hh.nn.ss.zzz".
bool FnDateToStr(Val* a, Val& r, Env&) { return FormatDateTimePattern("yyyy-mm-dd", a[0].f, r.s); }
bool FnTimeToStr(Val* a, Val& r, Env&) { return FormatDateTimePattern("hh:nn:ss", a[0].f, r.s); }

// Reads up to `max` numbers separated by any of `seps`; returns the count.
int ReadFields(std::string_view& s, const char* seps, int* out, int max) {
  // Returns -1 when a field has no digit, as after the trailing colon of "12:"; `s` is then left
  // as it was. Otherwise the text read is cut from its front and the caller judges what remains.
  int n = 0;
  size_t k = 0;
  while (n < max) {
    size_t start = k;
    // Nine digits at most, so `v` fits even a 32-bit long. A tenth digit is no separator and ends
    // the reading, left over for the caller.
    long v = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - start < 9) v = v * 10 + (s[k++] - '0');
    if (k == start) return -1;
    out[n++] = static_cast<int>(v);
    // `strchr` also finds the terminator, so a zero byte in the text needs its own test.
    if (k >= s.size() || !std::strchr(seps, s[k]) || s[k] == '\0') break;
    if (n < max) ++k;
  }
  s.remove_prefix(k);
  return n;
}

bool ReadDate(std::string_view& s, double& out) {
  int f[3];
  if (ReadFields(s, "-.", f, 3) != 3) return false;
  TdateParts p{f[0], f[1], f[2], 0, 0, 0, 0};
  return EncodeDateTime(p, out);
}

bool ReadTime(std::string_view& s, double& out) {
  int f[4] = {0, 0, 0, 0};
  int n = ReadFields(s, ":.", f, 4);
  if (n < 2) return false;
  TdateParts p{1899, 12, 30, f[0], f[1], f[2], f[3]};
  return EncodeDateTime(p, out);
}

// Takes `s` by value: StrToDateTime tries this first and needs its text whole when it fails.
bool ReadStamp(std::string_view s, double& out) {
  int f[7];
  if (ReadFields(s, ".", f, 7) != 7 || !s.empty()) return false;
  TdateParts p{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
  return EncodeDateTime(p, out);
}

bool StrToDate(std::string_view s, double& out) {
  s = Trim(s);
  return ReadDate(s, out) && s.empty();
}
bool StrToTime(std::string_view s, double& out) {
  s = Trim(s);
  return ReadTime(s, out) && s.empty();
}
bool StrToDateTime(std::string_view s, double& out) {
  s = Trim(s);
  // The stamp goes first because ReadDate also takes dots: it would eat the first three fields and
  // leave a "." that is refused below.
  if (ReadStamp(s, out)) return true;
  double d, t = 0;
  if (!ReadDate(s, d)) return false;
  if (!s.empty()) {
    if (s[0] != ' ' && s[0] != 'T') return false;
    s.remove_prefix(1);
    if (!ReadTime(s, t) || !s.empty()) return false;
  }
  // Before day 0 the fraction still counts forward from midnight, so it is subtracted: day -1 at
  // 06:00 is -1.25, not -0.75.
  out = d >= 0 ? d + t : d - t;
  return true;
}

template <bool (*read)(std::string_view, double&)>
bool FnStrTo(Val* a, Val& r, Env&) { return read(a[0].s, r.f); }
template <bool (*read)(std::string_view, double&)>
bool FnStrToDef(Val* a, Val& r, Env&) {
  // A failed reader may have written `r.f` already: StrToDate stores the date of "2024-01-02x"
  // before it sees the "x". The default replaces it.
  if (!read(a[0].s, r.f)) r.f = a[1].f;
  return true;
}

bool FnFormatFloat(Val* a, Val& r, Env&) { return FormatFloatPattern(a[0].s, a[1].f, r.s); }
bool FnFormatDateTime(Val* a, Val& r, Env&) { return FormatDateTimePattern(a[0].s, a[1].f, r.s); }

// ---- aggregates: one evaluation is a series of one value ----
bool FnCount(Val*, Val& r, Env&) { r.i = 1; return true; }
bool FnSame(Val* a, Val& r, Env&) { r.f = a[0].f; return true; }

// ---- the names added by EVAL ----
bool FnNowR(Val*, Val& r, Env& env) { r.f = env.NowLocal(); return true; }
// The same reading as `nowutc`; only the table differs, typing it as a float instead of a
// date-time.
bool FnNowUtcR(Val*, Val& r, Env& env) { r.f = env.NowUtc(); return true; }

constexpr Vt B = Vt::boolean, I = Vt::integer, F = Vt::floating, D = Vt::dateTime, S = Vt::string;

// Sorted by name (checked once at start-up by FindBuiltin).
const Builtin kBuiltins[] = {
    {"abs", F, "F", FnMath<Abs>},
    {"arctan", F, "F", FnMath<Atan>},
    {"avg", F, "F", FnSame},
    {"booltostr", S, "B", FnBoolToStr},
    {"comparetext", I, "SS", FnCompareText},
    {"copy", S, "SII", FnCopy},
    {"cos", F, "F", FnMath<Cos>},
    {"count", I, "", FnCount},
    {"date", D, "", FnDate},
    {"datetostr", S, "D", FnDateToStr},
    {"dayofweek", I, "D", FnDayOfWeek},
    {"delete", S, "SII", FnDelete},
    {"encodedate", D, "III", FnEncodeDate},
    {"encodedatetime", D, "IIIIIII", FnEncodeDateTime},
    {"encodetime", D, "IIII", FnEncodeTime},
    {"exp", F, "F", FnMath<Exp>},
    {"extractday", I, "D", FnExtract<&TdateParts::day>},
    {"extracthour", I, "D", FnExtract<&TdateParts::hour>},
    {"extractmin", I, "D", FnExtract<&TdateParts::minute>},
    {"extractmonth", I, "D", FnExtract<&TdateParts::month>},
    {"extractmsec", I, "D", FnExtract<&TdateParts::msec>},
    {"extractsec", I, "D", FnExtract<&TdateParts::second>},
    {"extractyear", I, "D", FnExtract<&TdateParts::year>},
    {"floattostr", S, "F", FnFloatToStr},
    {"formatdatetime", S, "SD", FnFormatDateTime},
    {"formatfloat", S, "SF", FnFormatFloat},
    {"frac", F, "F", FnMath<Frac>},
    {"ifd", D, "BDD", FnIfn},
    {"iff", F, "BFF", FnIfn},
    {"ifi", I, "BII", FnIfi},
    {"ifs", S, "BSS", FnIfs},
    {"int", F, "F", FnMath<Int>},
    {"inttostr", S, "I", FnIntToStr},
    {"length", I, "S", FnLength},
    {"ln", F, "F", FnMath<Ln>},
    {"log", F, "F", FnMath<Log10>},
    {"longdayname", S, "I", FnName<kLongDays, 7>},
    {"longmonthname", S, "I", FnName<kLongMonths, 12>},
    {"lowercase", S, "S", FnLowercase},
    {"max", F, "F", FnSame},
    {"min", F, "F", FnSame},
    {"now", D, "", FnNow},
    {"nowr", F, "", FnNowR},
    {"nowutc", D, "", FnNowUtc},
    {"nowutcr", F, "", FnNowUtcR},
    {"pi", F, "", FnPi},
    {"pos", I, "SS", FnPos},
    {"power", F, "FF", FnPower},
    {"round", I, "F", FnRound},
    {"shl", I, "II", FnShl},
    {"shortdayname", S, "I", FnName<kShortDays, 7>},
    {"shortmonthname", S, "I", FnName<kShortMonths, 12>},
    {"shr", I, "II", FnShr},
    {"sin", F, "F", FnMath<Sin>},
    {"sqr", F, "F", FnMath<Sqr>},
    {"sqrt", F, "F", FnMath<Sqrt>},
    {"stringreplace", S, "SSSBB", FnStringReplace},
    {"strtobool", B, "S", FnStrToBool},
    {"strtobooldef", B, "SB", FnStrToBoolDef},
    {"strtodate", D, "S", FnStrTo<StrToDate>},
    {"strtodatedef", D, "SD", FnStrToDef<StrToDate>},
    {"strtodatetime", D, "S", FnStrTo<StrToDateTime>},
    {"strtodatetimedef", D, "SD", FnStrToDef<StrToDateTime>},
    {"strtofloat", F, "S", FnStrToFloat},
    {"strtofloatdef", F, "SF", FnStrToFloatDef},
    {"strtoint", I, "S", FnStrToInt},
    {"strtointdef", I, "SI", FnStrToIntDef},
    {"strtotime", D, "S", FnStrTo<StrToTime>},
    {"strtotimedef", D, "SD", FnStrToDef<StrToTime>},
    {"sum", F, "F", FnSame},
    {"time", D, "", FnTime},
    {"timetostr", S, "D", FnTimeToStr},
    {"trunc", I, "F", FnTrunc},
    {"uppercase", S, "S", FnUppercase},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  // Long enough for the longest name in the table, 16 letters; a name of 24 or more is refused
  // before the copy.
  char low[24];
  if (name.empty() || name.size() >= sizeof low) return nullptr;
  for (size_t k = 0; k < name.size(); ++k) low[k] = Lower(name[k]);
  std::string_view key(low, name.size());
  const Builtin* b = std::begin(kBuiltins);
  const Builtin* e = std::end(kBuiltins);
  // The binary search relies on kBuiltins being in ascending order of its lower-case names; a row
  // out of place can hide itself or others.
  const Builtin* it = std::lower_bound(b, e, key, [](const Builtin& x, std::string_view k) {
    return std::string_view(x.name) < k;
  });
  // The search stops at the first name not below the key: "sq" lands on "sqr", so equality must be
  // tested.
  if (it != e && std::string_view(it->name) == key) return it;
  return nullptr;
}

}  // namespace expr
