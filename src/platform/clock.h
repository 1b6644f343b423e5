// Time for the whole program. Date-times are doubles counting days since
// 1899-12-30 (1.0 = 24 hours). Everything that asks "what time is it" or
// sleeps goes through the current Clock, so tests can set time exactly.
#pragma once
#include <cstdint>
#include <string>

#include "base/wake_event.h"

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double NowLocal() = 0;   // local date-time (process time zone)
  virtual double NowUtc() = 0;     // UTC date-time
  virtual void SleepMs(int ms) = 0;
  // Milliseconds of a clock that never steps (daylight-saving changes and
  // clock corrections move only the two above): what durations are measured
  // with. Only differences mean anything. The default follows NowUtc, for
  // clocks of tests that move nothing else.
  virtual int64_t MonotonicMs();
  // True for the system clock: waits may then block on real events.
  // Clocks of tests answer false, and every wait goes through SleepMs, so
  // their time moves exactly as the sleeps say.
  virtual bool RealTime() const { return false; }
  // Waits up to `ms` (negative: without limit) or until `wake` is
  // signalled; true when it was. A clock that is not RealTime sleeps `ms`
  // (at least 1 when there is no limit) and reports no signal.
  virtual bool WaitWake(WakeEvent& wake, int ms);
};

// The clock in force (the system clock unless a test installed another).
Clock& CurrentClock();
// Installs `clock` (nullptr restores the system clock). Not thread-safe:
// tests install their clock before starting threads.
void SetClock(Clock* clock);

// Convenience forwards to CurrentClock().
inline double NowLocal() { return CurrentClock().NowLocal(); }
inline double NowUtc() { return CurrentClock().NowUtc(); }
inline void SleepMs(int ms) { CurrentClock().SleepMs(ms); }
inline int64_t MonotonicMs() { return CurrentClock().MonotonicMs(); }
inline bool WaitWake(WakeEvent& wake, int ms) { return CurrentClock().WaitWake(wake, ms); }

// Seconds since the Unix epoch <-> date-time days.
double DateTimeFromUnix(double unixSeconds);
double UnixFromDateTime(double dt);

struct TdateParts {
  int year, month, day, hour, minute, second, msec;
};
// Splits a date-time into calendar parts, rounded to the nearest millisecond
// (the rounding carries into seconds, minutes and days). False when the value
// is outside years 1..9999 or not finite.
bool DecodeDateTime(double dt, TdateParts& out);
// Builds a date-time from parts; false when a part is out of range.
bool EncodeDateTime(const TdateParts& p, double& out);
// "YYYY.MM.DD.HH.mm.ss.zzz". Throws std::range_error for a value outside
// years 1..9999 or not finite: such a date-time has no stamp, and callers
// report the failure (a read fails, EVAL gives "_ERR_", the listing prints
// its format error) instead of showing a made-up date.
std::string StampText(double dt);
