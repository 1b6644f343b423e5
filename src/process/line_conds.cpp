#include "process/line_conds.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "platform/clock.h"
#include "process/main_proc.h"
#include "process/sun_times.h"

namespace {
std::atomic<uint64_t> gLocationGen{1};

constexpr double kSecond = 1.0 / 86400.0;
const char* const kDayNames[7] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string WithoutBlanks(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c != ' ') r += c;
  }
  return r;
}

// "hh:mm" or "hh:mm:ss" (hours of one or two digits) as a fraction of a day.
bool ParseClock(std::string_view s, double& out) {
  int part[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  while (n < 3) {
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    size_t len = i - start;
    if (len == 0 || len > 2 || (n > 0 && len != 2)) return false;
    part[n++] = std::atoi(std::string(s.substr(start, len)).c_str());
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
  }
  if (i != s.size() || n < 2) return false;
  if (part[0] > 23 || part[1] > 59 || part[2] > 59) return false;
  out = (part[0] * 3600 + part[1] * 60 + part[2]) * kSecond;
  return true;
}

// A moment of the day at the start of `s`: a clock time up to `stop` (or the
// end), or SUNRISE/SUNSET with an optional "+dur"/"-dur". `pos` ends after it.
bool ParsePoint(std::string_view s, size_t& pos, TdayPoint& out, bool inWindow) {
  std::string up = Upper(s.substr(pos));
  for (int k = 0; k < 2; ++k) {
    const char* word = k == 0 ? "SUNRISE" : "SUNSET";
    size_t wl = k == 0 ? 7 : 6;
    if (up.compare(0, wl, word) != 0) continue;
    out.base = k == 0 ? TdayPoint::sunrise : TdayPoint::sunset;
    out.offset = 0;
    size_t p = pos + wl;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
      // The offset runs to the next "-" (the end of a window's first point)
      // or to the end; a sign not followed by a duration is the window's "-".
      size_t end = s.find('-', p + 1);
      if (end == std::string_view::npos) end = s.size();
      std::string_view dur = s.substr(p + 1, end - p - 1);
      double d = dur.empty() ? -1 : ParseDuration(dur);
      if (d >= 0) {
        out.offset = s[p] == '-' ? -d : d;
        p = end;
      } else if (!(inWindow && s[p] == '-')) {
        return false;
      }
    }
    pos = p;
    return true;
  }
  size_t end = inWindow ? s.find('-', pos) : s.size();
  if (end == std::string_view::npos) end = s.size();
  out.base = TdayPoint::clock;
  if (!ParseClock(s.substr(pos, end - pos), out.offset)) return false;
  pos = end;
  return true;
}

bool ParseDays(std::string_view s, uint8_t& mask) {
  mask = 0;
  auto dayIndex = [](std::string_view d) -> int {
    std::string up = Upper(d);
    for (int i = 0; i < 7; ++i) {
      if (up == kDayNames[i]) return i;
    }
    return -1;
  };
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string_view item = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t dash = item.find('-');
    int a = dayIndex(item.substr(0, dash));
    int b = dash == std::string_view::npos ? a : dayIndex(item.substr(dash + 1));
    if (a < 0 || b < 0) return false;
    for (int d = a;; d = (d + 1) % 7) {  // a range may wrap: FR-MO
      mask = static_cast<uint8_t>(mask | (1u << d));
      if (d == b) break;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool StartsWithWord(const std::string& text, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  return StartsWithNoCase(text, word) && text.size() > n && text[n] == ' ';
}

// The whole date-time number of the day of `dt` and its weekday (0 Monday).
long DayOf(double dt) { return static_cast<long>(std::floor(dt)); }
int Weekday(long day) { return static_cast<int>(((day + 5) % 7 + 7) % 7); }  // day 0 was a Saturday

// The moment of `p` on day `day`; false when the day has no such event.
bool PointOn(const TdayPoint& p, long day, double& out) {
  if (p.base == TdayPoint::clock) {
    out = double(day) + p.offset;
    return true;
  }
  double lat, lon;
  if (!GetLocation(lat, lon)) return false;
  TsunEvents ev = SunEventsOn(lat, lon, day);
  if (p.base == TdayPoint::sunrise ? !ev.hasRise : !ev.hasSet) return false;
  out = (p.base == TdayPoint::sunrise ? ev.rise : ev.set) + p.offset;
  return true;
}

// The first moment of `p` after `now`, looking a year ahead at most.
bool NextAfter(const TdayPoint& p, double now, double& out) {
  long first = DayOf(now) - 1;  // an offset may carry yesterday's event past midnight
  int span = p.base == TdayPoint::clock ? 3 : 370;
  for (long d = first; d < first + span; ++d) {
    double t;
    if (PointOn(p, d, t) && t > now) {
      out = t;
      return true;
    }
  }
  return false;
}

bool IsZeroValue(std::string v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);  // a STR element
  if (v.empty()) return true;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  return end && *end == '\0' && end != v.c_str() && d == 0;
}

// Times are compared in whole milliseconds: a clock time and the clock's
// reading of the same moment may differ in the last bits of a day fraction.
long long Ms(double days) { return std::llround(days * 86400000.0); }

bool Fires(TcondWord& w, double now) {
  uint64_t gen = gLocationGen.load(std::memory_order_relaxed);
  bool steppedBack = now < w.lastSeen - 1.0;
  bool sunMoved = w.at.base != TdayPoint::clock && w.locationGen != gen;
  w.lastSeen = std::max(w.lastSeen, now);
  if (steppedBack) w.lastSeen = now;
  if (!w.armed || steppedBack || sunMoved) {
    if (!w.armed && !steppedBack && !sunMoved && w.retryAt > now) return false;
    w.locationGen = gen;
    w.armed = NextAfter(w.at, now, w.target);
    // Without an event (no location, polar day or night) look again in a while.
    if (!w.armed) w.retryAt = now + 1.0 / 24.0;
    return false;
  }
  if (Ms(now) < Ms(w.target)) return false;
  w.armed = NextAfter(w.at, now, w.target);
  if (!w.armed) w.retryAt = now + 1.0 / 24.0;
  return true;
}

bool InWindow(const TcondWord& w, double now) {
  long day = DayOf(now);
  double from, to;
  if (!PointOn(w.from, day, from) || !PointOn(w.to, day, to)) return false;
  auto timeOfDay = [&](double t) {
    double f = std::fmod(t - double(day), 1.0);
    return f < 0 ? f + 1.0 : f;
  };
  long long a = Ms(timeOfDay(from)), b = Ms(timeOfDay(to)), x = Ms(now - double(day));
  if (a == b) return true;  // the window closes and opens at the same moment: all day
  if (a < b) return x >= a && x < b;
  return x >= a || x < b;  // across midnight
}

std::string PointText(const TdayPoint& p) {
  if (p.base == TdayPoint::clock) return ClockText(p.offset);
  std::string r = p.base == TdayPoint::sunrise ? "SUNRISE" : "SUNSET";
  if (p.offset != 0) {
    long mins = std::lround(std::fabs(p.offset) * 1440.0);
    r += p.offset < 0 ? "-" : "+";
    r += std::to_string(mins) + "M";
  }
  return r;
}
}  // namespace

std::string ClockText(double dt) {
  long mins = std::lround((dt - std::floor(dt)) * 1440.0) % 1440;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", mins / 60, mins % 60);
  return buf;
}

void LocationChanged() { gLocationGen.fetch_add(1, std::memory_order_relaxed); }

bool LooksLikeConditionWord(const std::string& text) {
  return StartsWithWord(text, "CHG") || StartsWithWord(text, "RISE") || StartsWithWord(text, "FALL") ||
         StartsWithWord(text, "AT") || StartsWithWord(text, "TIME") || StartsWithNoCase(text, "DAYS=") ||
         StartsWithNoCase(text, "SUNRISE") || StartsWithNoCase(text, "SUNSET");
}

bool ParseConditionWord(const std::string& text, TcondWord& out) {
  out = TcondWord();
  static const struct {
    const char* word;
    CondWord kind;
  } kValueWords[] = {{"CHG", CondWord::chg}, {"RISE", CondWord::rise}, {"FALL", CondWord::fall}};
  for (const auto& vw : kValueWords) {
    if (!StartsWithWord(text, vw.word)) continue;
    out.kind = vw.kind;
    out.expr = CompactSpaces(text.substr(std::char_traits<char>::length(vw.word) + 1));
    return !out.expr.empty();
  }
  if (StartsWithWord(text, "AT")) {
    out.kind = CondWord::at;
    std::string arg = WithoutBlanks(text.substr(3));
    return ParseClock(arg, out.at.offset);
  }
  if (StartsWithNoCase(text, "DAYS=")) {
    out.kind = CondWord::days;
    return ParseDays(WithoutBlanks(text.substr(5)), out.days);
  }
  if (StartsWithWord(text, "TIME")) {
    out.kind = CondWord::time;
    std::string arg = WithoutBlanks(text.substr(5));
    size_t pos = 0;
    if (!ParsePoint(arg, pos, out.from, true) || pos >= arg.size() || arg[pos] != '-') return false;
    ++pos;
    return ParsePoint(arg, pos, out.to, false) && pos == arg.size();
  }
  if (StartsWithNoCase(text, "SUNRISE") || StartsWithNoCase(text, "SUNSET")) {
    std::string arg = WithoutBlanks(text);
    size_t pos = 0;
    if (!ParsePoint(arg, pos, out.at, false) || pos != arg.size()) return false;
    out.kind = out.at.base == TdayPoint::sunrise ? CondWord::sunrise : CondWord::sunset;
    return true;
  }
  return false;
}

bool ConditionWordHolds(TlineConds& conds, size_t index, double now) {
  TcondWord& w = conds.words[index];
  switch (w.kind) {
    case CondWord::chg:
    case CondWord::rise:
    case CondWord::fall: {
      // A DIM address is read as DIMREAD shows it (a STR element's text is
      // data, not an expression); anything else is evaluated as CMP
      // evaluates its sides.
      std::string value = "_ERR_";
      if (w.expr.find(' ') == std::string::npos) value = Dispatch("read fl=e " + w.expr);
      if (value.rfind("_ERR", 0) == 0) value = Dispatch("eval fl=e " + w.expr);
      std::lock_guard<std::mutex> lock(conds.mu);
      if (value.rfind("_ERR", 0) == 0) {
        // No value (a DIM deleted, say): the next one read is only recorded.
        w.hasLast = false;
        w.last.clear();
        return false;
      }
      if (!w.hasLast) {
        w.hasLast = true;
        w.last = value;
        return false;
      }
      if (value == w.last) return false;
      bool wasZero = IsZeroValue(w.last), isZero = IsZeroValue(value);
      w.last = value;
      if (w.kind == CondWord::chg) return true;
      if (w.kind == CondWord::rise) return wasZero && !isZero;
      return !wasZero && isZero;
    }
    case CondWord::at:
    case CondWord::sunrise:
    case CondWord::sunset: {
      std::lock_guard<std::mutex> lock(conds.mu);
      return Fires(w, now);
    }
    case CondWord::days:
      return (w.days >> Weekday(DayOf(now))) & 1u;
    case CondWord::time:
      return InWindow(w, now);
    case CondWord::none:
      break;
  }
  return false;
}

std::string ConditionState(const TlineConds& conds, size_t index, double now) {
  const TcondWord& w = conds.words[index];
  std::lock_guard<std::mutex> lock(conds.mu);
  switch (w.kind) {
    case CondWord::chg:
    case CondWord::rise:
    case CondWord::fall:
      return w.hasLast ? "last value \"" + w.last + "\"" : "no value yet";
    case CondWord::at:
    case CondWord::sunrise:
    case CondWord::sunset: {
      double lat, lon;
      if (w.at.base != TdayPoint::clock && !GetLocation(lat, lon)) return "no LOCATION set";
      if (w.armed) return "next at " + StampText(w.target).substr(0, 16);
      if (w.lastSeen == 0) return "not evaluated yet";
      return "no event within a year";
    }
    case CondWord::days: {
      int today = Weekday(DayOf(now));
      return std::string("today ") + kDayNames[today] + ((w.days >> today) & 1u ? " (holds)" : " (does not hold)");
    }
    case CondWord::time: {
      long day = DayOf(now);
      double from, to;
      if (!PointOn(w.from, day, from) || !PointOn(w.to, day, to)) {
        return "today " + PointText(w.from) + "-" + PointText(w.to) + " has no such time (LOCATION?)";
      }
      return "today " + ClockText(from) + "-" + ClockText(to) + (InWindow(w, now) ? " (inside)" : " (outside)");
    }
    case CondWord::none:
      break;
  }
  return std::string();
}
