/*
 * Supplies the current time through a replaceable clock and converts between day-count doubles,
 * Unix seconds, calendar parts and text stamps. The free functions in the header reach whichever
 * clock gClock points to, at first the system clock. Calendar work runs on whole days counted from
 * 1970: decoding shifts the date-time's day by the number for 1899-12-30 and splits it into year,
 * month and day, and encoding goes the opposite way. Stamps are printed from decoded parts, so
 * they share the decoder's rounding and year limits.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

class SystemClockImpl : public Clock {
 public:
  double NowLocal() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm lt;
    time_t t = ts.tv_sec;
    localtime_r(&t, &lt);
    // The zone offset in force at this instant, daylight saving included, is added as seconds; at
    // +3600 the result is 1/24 above NowUtc.
    return DateTimeFromUnix(double(ts.tv_sec) + double(lt.tm_gmtoff) + double(ts.tv_nsec) / 1e9);
  }
  double NowUtc() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return DateTimeFromUnix(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
  }
  void SleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  int64_t MonotonicMs() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  bool RealTime() const override { return true; }
  bool WaitWake(WakeEvent& wake, int ms) override { return wake.Wait(ms); }
};

SystemClockImpl gSystemClock;
Clock* gClock = &gSystemClock;

// Days from civil date (proleptic Gregorian), Howard Hinnant's algorithm.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end of one and needs no special
  // case; January and February belong to the year before.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, with March as 0: April is 1, and (153 * 1 + 2) / 5 gives March's 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is 145999
  // / 365 = 399; without the final term it would reach 400, a year too many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

int64_t Clock::MonotonicMs() { return std::llround(NowUtc() * 86400000.0); }

bool Clock::WaitWake(WakeEvent&, int ms) {
  SleepMs(ms < 0 ? 1 : ms);
  return false;
}

Clock& CurrentClock() { return *gClock; }
void SetClock(Clock* clock) { gClock = clock ? clock : &gSystemClock; }

double DateTimeFromUnix(double unixSeconds) { return unixSeconds / 86400.0 + kUnixEpochDays; }
double UnixFromDateTime(double dt) { return (dt - kUnixEpochDays) * 86400.0; }

bool DecodeDateTime(double dt, TdateParts& out) {
  if (!std::isfinite(dt)) return false;
  // Date-times before 1899-12-30 count whole days backwards and the time of
  // day forwards (-1.25 is 1899-12-29 06:00).
  double ms = std::round(dt * 86400000.0);
  // Also keeps the cast to long long in range; the exact year limit is tested after the calendar
  // split.
  if (std::fabs(ms) > 3.2e14) return false;  // beyond year 9999
  long long totalMs = static_cast<long long>(ms);
  long long dayPart = static_cast<long long>(std::trunc(dt));
  long long msOfDay;
  if (dt >= 0) {
    // Splitting the rounded milliseconds lets a carry reach the day: 1.9999999999 becomes
    // 172800000 ms, which is day 2 at 00:00.
    dayPart = totalMs / 86400000LL;
    msOfDay = totalMs % 86400000LL;
  } else {
    // Negative values: integer part is the day, the fraction's magnitude is the time.
    long long absMs = -totalMs;
    // For -1.25, absMs is 108000000: one day back, with 21600000 ms left, which is 06:00.
    long long days = absMs / 86400000LL;
    msOfDay = absMs % 86400000LL;
    dayPart = -days;
  }
  long long civil = dayPart + DaysFromCivil(1899, 12, 30);
  int y, m, d;
  CivilFromDays(civil, y, m, d);
  if (y < 1 || y > 9999) return false;
  out.year = y;
  out.month = m;
  out.day = d;
  out.hour = static_cast<int>(msOfDay / 3600000LL);
  out.minute = static_cast<int>(msOfDay / 60000LL % 60);
  out.second = static_cast<int>(msOfDay / 1000LL % 60);
  out.msec = static_cast<int>(msOfDay % 1000LL);
  return true;
}

bool EncodeDateTime(const TdateParts& p, double& out) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12) return false;
  int dim = kDays[p.month - 1] + (p.month == 2 && IsLeap(p.year) ? 1 : 0);
  if (p.day < 1 || p.day > dim) return false;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.msec < 0 || p.msec > 999)
    return false;
  long long days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
                   DaysFromCivil(1899, 12, 30);
  double frac = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.msec) / 86400000.0;
  // Before day 0 the time is subtracted, mirroring the decoder: day -1 at 06:00 gives -1.25, where
  // adding would give -0.75.
  out = days >= 0 ? double(days) + frac : double(days) - frac;
  return true;
}

std::string StampText(double dt) {
  TdateParts p;
  if (!DecodeDateTime(dt, p)) throw std::range_error("date-time out of range");
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d.%02d.%02d.%02d.%03d", p.year, p.month, p.day, p.hour,
                p.minute, p.second, p.msec);
  return buf;
}
