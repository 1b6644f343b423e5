// The condition words of process lines that keep state or read the
// calendar: CHG, RISE, FALL (a value's changes), AT, SUNRISE, SUNSET (once a
// day at a time), DAYS= (weekdays) and TIME (a window of the day).
//
// A line that uses any of them carries one TlineConds, built with the line
// and thrown away with it: loading a program again starts every condition
// afresh. The executor evaluates the words here, whichever path runs the
// line's CMPs and commands; PROCTEST reads their state.
//
// Times are on the process scale (ProcNow: local time, or UTC under PROC
// UTCTIME). Once-a-day words fire in the first pass at or after their time;
// a time jumped over (clock step, spring daylight-saving change) still fires
// once, and a stretch of time lived twice (autumn change, a step back of up
// to a day) does not fire again. After a step back of more than a day the
// word starts afresh from the new time.
//
// Threads: the executor evaluates; any thread may call ConditionState. The
// state is guarded by TlineConds::mu.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum class CondWord : uint8_t { none, chg, rise, fall, at, sunrise, sunset, days, time };

// A moment of the day: a clock time, or sunrise/sunset moved by an offset.
struct TdayPoint {
  enum Base : uint8_t { clock, sunrise, sunset } base = clock;
  double offset = 0;  // days: the time of day for `clock`, else the shift
};

struct TcondWord {
  CondWord kind = CondWord::none;
  std::string expr;      // CHG, RISE, FALL: what is evaluated
  uint8_t days = 0;      // DAYS=: bit 0 Monday .. bit 6 Sunday
  TdayPoint at;          // AT, SUNRISE, SUNSET
  TdayPoint from, to;    // TIME

  // State, guarded by TlineConds::mu.
  bool hasLast = false;  // CHG/RISE/FALL: `last` holds a value
  std::string last;
  bool armed = false;    // once-a-day words: `target` is set
  double target = 0;     // the next moment to fire at
  double lastSeen = 0;   // the latest "now" seen (steps back are noticed)
  double retryAt = 0;    // sun words without an event: when to look again
  uint64_t locationGen = 0;
};

struct TlineConds {
  std::vector<TcondWord> words;  // one per condition of the line, kind none for the others
  mutable std::mutex mu;
};

// True when `text` (a compacted condition field) starts with one of the
// words and is well formed; `out` then describes it.
bool ParseConditionWord(const std::string& text, TcondWord& out);
// True when the text starts with one of the words (well formed or not).
bool LooksLikeConditionWord(const std::string& text);

// Whether condition `index` of the line holds at `now`; updates its state.
bool ConditionWordHolds(TlineConds& conds, size_t index, double now);

// A short text for PROCTEST: the state of condition `index` at `now`.
std::string ConditionState(const TlineConds& conds, size_t index, double now);

// Bumped by LOCATION: once-a-day sun words compute their next time again.
void LocationChanged();

// "hh:mm" of a date-time (rounded to the minute).
std::string ClockText(double dt);
