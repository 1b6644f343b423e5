// The condition words CHG, RISE, FALL, AT, DAYS=, TIME, SUNRISE and SUNSET,
// and LOCATION: value sequences on real DIMs (text path and compiled path
// alike), once-a-day times over a settable clock in a real time zone
// (midnight, both daylight-saving changes, wall-clock steps), and the sun's
// times against published tables.
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <tuple>

#include "proc_fixture.h"
#include "process/compiled_line.h"
#include "process/diagnostics.h"
#include "process/line_conds.h"
#include "process/location_command.h"
#include "process/sun_times.h"

namespace {

// UTC set exactly; local time from the process time zone (TZ), as the
// system clock gives it. Sleeps move both; StepWall moves the wall alone.
class ZoneClock : public Clock {
 public:
  double NowUtc() override { return DateTimeFromUnix(double(unixMs_.load()) / 1000.0); }
  double NowLocal() override {
    long long ms = unixMs_.load();
    time_t t = static_cast<time_t>(ms / 1000);
    struct tm lt;
    localtime_r(&t, &lt);
    return DateTimeFromUnix(double(ms) / 1000.0 + double(lt.tm_gmtoff));
  }
  void SleepMs(int ms) override {
    if (ms > 0) {
      unixMs_.fetch_add(ms);
      mono_.fetch_add(ms);
    }
    // A running executor lets the other threads in.
    if (yield_.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  std::atomic<bool> yield_{false};
  int64_t MonotonicMs() override { return mono_.load(); }
  void SetUnixMs(long long ms) { unixMs_.store(ms); }
  long long UnixMs() const { return unixMs_.load(); }
  void Advance(long long ms) {
    unixMs_.fetch_add(ms);
    mono_.fetch_add(ms);
  }
  void StepWall(long long ms) { unixMs_.fetch_add(ms); }

 private:
  std::atomic<long long> unixMs_{0};
  std::atomic<long long> mono_{0};
};

long long UtcMs(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<long long>(timegm(&t)) * 1000;
}

// "YYYY.MM.DD.HH.mm" of a date-time.
std::string Minute(double dt) { return StampText(dt).substr(0, 16); }

class CondWordsTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    UseZone("Europe/Berlin");
    SetClock(&zone_);
    zone_.SetUnixMs(UtcMs(2025, 6, 2, 10, 0, 0));  // a Monday, 12:00 in Berlin
    ClearLocation();
    LocationChanged();
    gProcTextPath.store(false);
    Dispatch("delalldim fl=e");
    ASSERT_EQ(Dispatch("dimnew fl=e n=N t=I32 s=2"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=S t=STR s=2"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=D t=DT s=2"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=C t=I32 s=8"), "0");
  }
  void TearDown() override {
    WaitExecutorEnded();
    gProcShared.state.store(pc_end);
    Dispatch("delalldim fl=e");
    gProcTextPath.store(false);
    ClearLocation();
    LocationChanged();
    ProcTest::TearDown();  // back to the system clock
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  static std::string C(int i) { return RunQuiet("dimread C." + std::to_string(i)); }
  static void Write(const std::string& adr, const std::string& value) {
    ASSERT_EQ(RunQuiet("dimwrite " + adr + " " + value), "0") << adr << " " << value;
  }
  std::shared_ptr<TprocProgram> Run(const std::vector<std::string>& entries) {
    auto prog = Install(entries);
    gProcShared.command.store(pc_run);
    return prog;
  }
  // Runs one cycle at each step of `stepMs` from now until `endMs` and lists
  // the local minutes at which C.0 went up.
  std::vector<std::string> Scan(long long endMs, long long stepMs) {
    std::vector<std::string> fired;
    std::string last = C(0);
    while (zone_.UnixMs() < endMs) {
      zone_.Advance(stepMs);
      Cycles(1);
      std::string now = C(0);
      if (now != last) fired.push_back(Minute(ProcNow()));
      last = now;
    }
    return fired;
  }

  ZoneClock zone_;
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(CondWordsTest, WordsAreReadOrTheLineIsDropped) {
  struct Case {
    const char* cond;
    bool kept;
  } cases[] = {
      {"chg N.0", true},           {"RISE n.0", true},          {"fall S.1", true},
      {"chg", false},              {"at 07:30", true},          {"AT 7:30:15", true},
      {"at 24:00", false},         {"at 07:60", false},         {"at 07:3", false},
      {"at 07", false},            {"days=MO-FR", true},        {"DAYS=sa,su", true},
      {"days=FR-MO", true},        {"days=XX", false},          {"days=", false},
      {"time 22:00-06:00", true},  {"time SUNSET-23:00", true}, {"time sunset+30M-sunrise", true},
      {"time SUNSET-30M-23:00", true}, {"time 22:00", false},   {"time 22:00-", false},
      {"sunrise", true},           {"SUNSET-1H.30M", true},     {"sunset+15M", true},
      {"sunset+", false},          {"sunset+5X", false},        {"sunsets", false},
      {"atx 07:30", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept = RewriteProcessLines({"RAM", std::string(c.cond) + "; put C.0 1"});
    EXPECT_EQ(kept.size() == 2, c.kept) << c.cond;
  }
  TcondWord w;
  ASSERT_TRUE(ParseConditionWord("time SUNSET-30M-23:00", w));
  EXPECT_EQ(w.from.base, TdayPoint::sunset);
  EXPECT_NEAR(w.from.offset * 1440, -30, 1e-9);
  EXPECT_EQ(w.to.base, TdayPoint::clock);
  EXPECT_NEAR(w.to.offset * 24, 23, 1e-9);
  ASSERT_TRUE(ParseConditionWord("time SUNSET+30M-SUNRISE", w));
  EXPECT_NEAR(w.from.offset * 1440, 30, 1e-9);
  EXPECT_EQ(w.to.base, TdayPoint::sunrise);
  ASSERT_TRUE(ParseConditionWord("days=FR-MO", w));
  EXPECT_EQ(w.days, 0b1110001);
}

// One value written, then one cycle; the counters of the lines after it.
struct Step {
  const char* adr;
  const char* value;
  int chg, rise, fall;
};

class ValueWordsTest : public CondWordsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ValueWordsTest, ChangesRisesAndFallsOverValueSequences) {
  gProcTextPath.store(GetParam());
  struct Table {
    const char* element;
    std::vector<Step> steps;
  } tables[] = {
      {"N.0",
       {
           {nullptr, nullptr, 0, 0, 0},  // the first evaluation only records 0
           {"N.0", "1", 1, 1, 0},
           {nullptr, nullptr, 1, 1, 0},  // held: nothing more
           {"N.0", "1", 1, 1, 0},        // written again, same value
           {"N.0", "5", 2, 1, 0},        // non-zero to non-zero
           {"N.0", "0", 3, 1, 1},
           {"N.0", "-2", 4, 2, 1},
           {"N.1", "9", 4, 2, 1},        // another element
       }},
      {"S.0",
       {
           {nullptr, nullptr, 0, 0, 0},  // empty
           {"S.0", "'on'", 1, 1, 0},
           {"S.0", "'ON'", 2, 1, 0},
           {"S.0", "'0'", 3, 1, 1},
           {"S.0", "'0.0'", 4, 1, 1},    // still zero
           {"S.0", "''", 5, 1, 1},       // empty is zero
           {"S.0", "'abc'", 6, 2, 1},
       }},
      {"D.0",
       {
           {nullptr, nullptr, 0, 0, 0},
           {"D.0", "2025.06.02.12.00.00.000", 1, 1, 0},
           {"D.0", "2025.06.02.12.00.00.000", 1, 1, 0},
           {"D.0", "2025.06.02.12.00.00.001", 2, 1, 0},
           {"D.0", "0", 3, 1, 1},
       }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.element);
    Write("C.0", "0");
    Write("C.1", "0");
    Write("C.2", "0");
    std::string e = t.element;
    Run({"chg " + e + "; put C.0 C.0 + 1", "rise " + e + "; put C.1 C.1 + 1", "fall " + e + "; put C.2 C.2 + 1"});
    for (size_t i = 0; i < t.steps.size(); ++i) {
      const Step& s = t.steps[i];
      if (s.adr) Write(s.adr, s.value);
      Cycles(2);
      EXPECT_EQ(C(0), std::to_string(s.chg)) << "step " << i;
      EXPECT_EQ(C(1), std::to_string(s.rise)) << "step " << i;
      EXPECT_EQ(C(2), std::to_string(s.fall)) << "step " << i;
    }
  }
}

TEST_P(ValueWordsTest, ADimDeletedAndCreatedAgainStartsAfresh) {
  gProcTextPath.store(GetParam());
  Write("N.0", "1");
  auto prog = Run({"chg N.0; put C.0 C.0 + 1", "fall N.0; put C.1 C.1 + 1", "rise N.0; put C.2 C.2 + 1"});
  Cycles(2);
  gProcShared.state.store(pc_end);  // DIMDEL refuses while the process runs
  ASSERT_EQ(RunQuiet("dimdel n=N"), "0");
  Cycles(3);  // no value: nothing holds
  EXPECT_EQ(C(0), "0");
  gProcShared.state.store(pc_end);
  ASSERT_EQ(RunQuiet("dimnew n=N t=I32 s=2"), "0");  // comes back as 0: only recorded
  Cycles(2);
  EXPECT_EQ(C(0), "0");
  EXPECT_EQ(C(1), "0");
  Write("N.0", "3");
  Cycles(2);
  EXPECT_EQ(C(0), "1");
  EXPECT_EQ(C(2), "1");
  EXPECT_EQ(C(1), "0");
}

TEST_P(ValueWordsTest, CombinedWithCmpAndSymbols) {
  gProcTextPath.store(GetParam());
  SetSymbols({"RAM", ">N.0", "BUTTON"});
  auto prog = Run({"rise BUTTON; cmp = N.1 , 1; put C.0 C.0 + 1"});
  Cycles(2);
  Write("N.0", "1");  // rises while the CMP fails: consumed, not kept for later
  Cycles(2);
  Write("N.1", "1");
  Cycles(2);
  EXPECT_EQ(C(0), "0");
  Write("N.0", "0");
  Cycles(2);
  Write("N.0", "1");
  Cycles(5);
  EXPECT_EQ(C(0), "1");
  EXPECT_EQ(prog->program[1].conds[0], "rise N.0");
}

TEST_P(ValueWordsTest, LoadingAgainForgetsTheLastValues) {
  gProcTextPath.store(GetParam());
  Write("N.0", "4");
  Run({"chg N.0; put C.0 C.0 + 1"});
  Cycles(2);
  Write("N.0", "5");
  Run({"chg N.0; put C.0 C.0 + 1"});  // loaded again after the change: only records 5
  Cycles(3);
  EXPECT_EQ(C(0), "0");
}

INSTANTIATE_TEST_SUITE_P(TextAndCompiled, ValueWordsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Text" : "Compiled"; });

// The button example of the README: one toggle per press however long it is held.
TEST_F(CondWordsTest, AButtonTogglesALampOncePerPress) {
  Run({"rise N.0; put N.1 1 - N.1"});
  Cycles(2);  // the first look records the button up
  for (int press = 1; press <= 4; ++press) {
    Write("N.0", "1");
    Cycles(50);
    EXPECT_EQ(RunQuiet("dimread N.1"), press % 2 ? "1" : "0") << press;
    Write("N.0", "0");
    Cycles(50);
    EXPECT_EQ(RunQuiet("dimread N.1"), press % 2 ? "1" : "0") << press;
  }
}

TEST_F(CondWordsTest, AtFiresOnceADayAcrossMidnight) {
  struct Case {
    const char* cond;
    std::vector<std::string> fired;
  } cases[] = {
      {"at 12:30", {"2025.06.02.12.30", "2025.06.03.12.30", "2025.06.04.12.30"}},
      {"at 00:00", {"2025.06.03.00.00", "2025.06.04.00.00"}},
      {"at 23:59:30", {"2025.06.02.23.59", "2025.06.03.23.59"}},
      {"at 11:00", {"2025.06.03.11.00", "2025.06.04.11.00"}},  // already past at loading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cond);
    zone_.SetUnixMs(UtcMs(2025, 6, 2, 10, 0, 0));
    Write("C.0", "0");
    Run({std::string(c.cond) + "; put C.0 C.0 + 1"});
    EXPECT_EQ(Scan(UtcMs(2025, 6, 4, 12, 0, 0), 20000), c.fired);
  }
}

TEST_F(CondWordsTest, AtFiresInTheFirstPassAtItsTime) {
  zone_.SetUnixMs(UtcMs(2025, 6, 2, 5, 29, 59));  // 07:29:59 in Berlin
  Run({"at 07:30; put C.0 C.0 + 1"});
  Cycles(99);  // 07:29:59.990
  EXPECT_EQ(C(0), "0");
  Cycles(1);
  EXPECT_EQ(C(0), "1");
  Cycles(200);
  EXPECT_EQ(C(0), "1");
}

TEST_F(CondWordsTest, AtOverDaylightSavingChanges) {
  struct Case {
    const char* name;
    long long start, end;
    const char* cond;
    std::vector<std::string> fired;
  } cases[] = {
      // 2025-03-30: 02:00 CET becomes 03:00 CEST; 02:30 never happens and
      // fires once, at 03:00.
      {"spring, skipped", UtcMs(2025, 3, 29, 12, 0, 0), UtcMs(2025, 3, 31, 12, 0, 0), "at 02:30",
       {"2025.03.30.03.00", "2025.03.31.02.30"}},
      {"spring, after", UtcMs(2025, 3, 29, 12, 0, 0), UtcMs(2025, 3, 31, 12, 0, 0), "at 03:30",
       {"2025.03.30.03.30", "2025.03.31.03.30"}},
      // 2025-10-26: 03:00 CEST becomes 02:00 CET; 02:30 happens twice and
      // fires once.
      {"autumn, repeated", UtcMs(2025, 10, 25, 12, 0, 0), UtcMs(2025, 10, 27, 12, 0, 0), "at 02:30",
       {"2025.10.26.02.30", "2025.10.27.02.30"}},
      {"autumn, after", UtcMs(2025, 10, 25, 12, 0, 0), UtcMs(2025, 10, 27, 12, 0, 0), "at 03:10",
       {"2025.10.26.03.10", "2025.10.27.03.10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zone_.SetUnixMs(c.start);
    Write("C.0", "0");
    Run({std::string(c.cond) + "; put C.0 C.0 + 1"});
    EXPECT_EQ(Scan(c.end, 30000), c.fired);
  }
}

TEST_F(CondWordsTest, AtOverWallClockSteps) {
  zone_.SetUnixMs(UtcMs(2025, 6, 2, 5, 0, 0));  // 07:00
  Run({"at 08:00; put C.0 C.0 + 1"});
  Cycles(1);
  zone_.StepWall(3 * 3600000LL);  // 10:00: 08:00 was jumped over, fires once
  Cycles(5);
  EXPECT_EQ(C(0), "1");
  zone_.StepWall(-2 * 3600000LL);  // back to 08:00 and on past it again: no second time
  Cycles(1);
  zone_.Advance(3600000LL);
  Cycles(5);
  EXPECT_EQ(C(0), "1");
  zone_.StepWall(26 * 3600000LL);  // a day and a bit ahead: once more
  Cycles(5);
  EXPECT_EQ(C(0), "2");
  // Back three days: the word starts afresh and fires at the next 08:00 of
  // the new time.
  zone_.StepWall(-3 * 86400000LL);
  Cycles(1);
  EXPECT_EQ(C(0), "2");
  EXPECT_EQ(Scan(zone_.UnixMs() + 86400000LL, 60000), std::vector<std::string>{"2025.06.01.08.00"});
}

TEST_F(CondWordsTest, DaysRestrictToLocalWeekdays) {
  struct Case {
    const char* days;
    int count;
  } cases[] = {{"MO-FR", 5}, {"sa,su", 2}, {"FR-MO", 4}, {"WE", 1}, {"MO,WE-TH,SU", 4}, {"MO-SU", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    zone_.SetUnixMs(UtcMs(2025, 6, 1, 22, 30, 0));  // Monday 00:30 in Berlin
    Write("C.0", "0");
    Run({std::string("days=") + c.days + "; at 12:00; put C.0 C.0 + 1"});
    EXPECT_EQ(static_cast<int>(Scan(UtcMs(2025, 6, 8, 22, 0, 0), 60000).size()), c.count);
  }
  // 2025-06-02 is a Monday: the weekday is the local one (23:30 UTC on
  // Sunday is already Monday in Berlin).
  zone_.SetUnixMs(UtcMs(2025, 6, 1, 23, 30, 0));
  auto prog = Run({"days=MO; put C.1 1"});
  Cycles(1);
  EXPECT_TRUE(prog->program[1].condsTrue.load());
}

TEST_F(CondWordsTest, TimeWindows) {
  struct Case {
    const char* cond;
    int y, mo, d, h, mi, s;  // local time (Berlin, unambiguous)
    bool holds;
  } cases[] = {
      {"time 08:00-17:00", 2025, 6, 2, 7, 59, 59, false},  {"time 08:00-17:00", 2025, 6, 2, 8, 0, 0, true},
      {"time 08:00-17:00", 2025, 6, 2, 16, 59, 59, true},  {"time 08:00-17:00", 2025, 6, 2, 17, 0, 0, false},
      {"time 22:00-06:00", 2025, 6, 2, 21, 59, 59, false}, {"time 22:00-06:00", 2025, 6, 2, 22, 0, 0, true},
      {"time 22:00-06:00", 2025, 6, 3, 0, 0, 0, true},     {"time 22:00-06:00", 2025, 6, 3, 5, 59, 59, true},
      {"time 22:00-06:00", 2025, 6, 3, 6, 0, 0, false},    {"time 22:00-06:00", 2025, 6, 3, 12, 0, 0, false},
      {"time 10:00-10:00", 2025, 6, 3, 3, 0, 0, true},
      // Across the autumn change: the window is local time.
      {"time 01:00-04:00", 2025, 10, 26, 3, 30, 0, true},  {"time 01:00-04:00", 2025, 10, 26, 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cond) + " at " + std::to_string(c.h) + ":" + std::to_string(c.mi));
    struct tm t = {};
    t.tm_year = c.y - 1900;
    t.tm_mon = c.mo - 1;
    t.tm_mday = c.d;
    t.tm_hour = c.h;
    t.tm_min = c.mi;
    t.tm_sec = c.s;
    t.tm_isdst = -1;
    zone_.SetUnixMs(static_cast<long long>(mktime(&t)) * 1000 - 10);  // the cycle sleeps 10 ms first
    auto prog = Run({std::string(c.cond) + "; put C.0 1"});
    Cycles(1);
    EXPECT_EQ(prog->program[1].condsTrue.load(), c.holds);
  }
}

// Published sunrise and sunset times (local civil time, rounded to the
// minute), as the US Naval Observatory's and NOAA's tables (and the sites
// quoting them) give them; checked during development against PyEphem 4.1.4
// (Debian python3-ephem), an independent implementation, which agrees to the
// minute. The computed times must lie within one minute.
TEST_F(CondWordsTest, SunTimesMatchPublishedTables) {
  struct Case {
    const char* place;
    const char* zone;
    double lat, lon;
    int y, mo, d;
    int riseH, riseM, setH, setM;
  } cases[] = {
      {"London", "Europe/London", 51.5072, -0.1276, 2024, 6, 21, 4, 43, 21, 21},
      {"London", "Europe/London", 51.5072, -0.1276, 2024, 12, 21, 8, 4, 15, 53},
      {"New York", "America/New_York", 40.7128, -74.006, 2024, 12, 21, 7, 16, 16, 32},
      {"New York", "America/New_York", 40.7128, -74.006, 2024, 6, 20, 5, 25, 20, 31},
      {"Berlin", "Europe/Berlin", 52.52, 13.405, 2025, 6, 21, 4, 43, 21, 33},
      {"Berlin", "Europe/Berlin", 52.52, 13.405, 2024, 12, 21, 8, 15, 15, 54},
      {"Sydney", "Australia/Sydney", -33.8688, 151.2093, 2024, 12, 21, 5, 41, 20, 5},
      {"Sydney", "Australia/Sydney", -33.8688, 151.2093, 2024, 6, 21, 7, 0, 16, 54},
      {"Washington", "America/New_York", 38.8951, -77.0364, 2024, 3, 20, 7, 11, 19, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " " + std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" +
                 std::to_string(c.d));
    UseZone(c.zone);
    zone_.SetUnixMs(UtcMs(c.y, c.mo, c.d, 12, 0, 0) - static_cast<long long>(c.lon / 15.0 * 3600000.0));
    long day = static_cast<long>(std::floor(ProcNow()));
    TdateParts p;
    ASSERT_TRUE(DecodeDateTime(double(day), p));
    ASSERT_EQ(p.day, c.d);
    TsunEvents ev = SunEventsOn(c.lat, c.lon, day);
    ASSERT_TRUE(ev.hasRise);
    ASSERT_TRUE(ev.hasSet);
    EXPECT_NEAR((ev.rise - day) * 1440.0, c.riseH * 60 + c.riseM, 1.0);
    EXPECT_NEAR((ev.set - day) * 1440.0, c.setH * 60 + c.setM, 1.0);
  }
}

TEST_F(CondWordsTest, PolarDayAndNightHaveNoEvents) {
  UseZone("Europe/Oslo");
  struct Case {
    int mo;
    SunDay kind;
    const char* line;
  } cases[] = {{6, SunDay::polarDay, "no sunrise or sunset today (polar day)"},
               {12, SunDay::polarNight, "no sunrise or sunset today (polar night)"}};
  for (const Case& c : cases) {
    zone_.SetUnixMs(UtcMs(2024, c.mo, 21, 10, 0, 0));
    TsunEvents ev = SunEventsOn(69.6492, 18.9553, static_cast<long>(std::floor(ProcNow())));  // Tromsoe
    EXPECT_FALSE(ev.hasRise);
    EXPECT_FALSE(ev.hasSet);
    EXPECT_EQ(ev.kind, c.kind);
    Capture cap;
    EXPECT_EQ(Dispatch("location lat=69.6492 lon=18.9553"), "0");
    EXPECT_EQ(cap.Text(), "Location: LAT=69.6492 LON=18.9553\n" + std::string(c.line) + "\n");
  }
  // A sun word there waits for the next sunset.
  auto prog = Run({"sunset; put C.0 1"});
  Cycles(3);
  EXPECT_EQ(C(0), "0");
  // The polar night of 2024/25 ends in the middle of January.
  EXPECT_EQ(ConditionState(*prog->program[1].words, 0, ProcNow()).substr(0, 16), "next at 2025.01.");
}

TEST_F(CondWordsTest, LocationCommand) {
  zone_.SetUnixMs(UtcMs(2025, 6, 21, 10, 0, 0));
  struct Case {
    const char* line;
    const char* result;
    const char* printed;
  } cases[] = {
      {"location", "0", "...no location set (LOCATION LAT=degrees LON=degrees)\n"},
      {"location lat=52.52", "1", "...LOCATION needs both LAT= and LON=\n"},
      {"location lat=91 lon=13", "1", "...wrong latitude \"91\" (-90 to 90 degrees)\n"},
      {"location lat=52 lon=east", "1", "...wrong longitude \"east\" (-180 to 180 degrees)\n"},
      {"location lat=52.52 lon=13.405", "0", "Location: LAT=52.52 LON=13.405\nsunrise 04:43\nsunset 21:33\n"},
      {"location", "0", "Location: LAT=52.52 LON=13.405\nsunrise 04:43\nsunset 21:33\n"},
      {"location lon=13.405 fl=e", "0", ""},
      {"location bogus", "1", "LOCATION err.1: parameter \"BOGUS\" not valid.\n"},
      {"location off", "0", "...no location set (LOCATION LAT=degrees LON=degrees)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), c.result);
    EXPECT_EQ(cap.Text(), c.printed);
  }
}

// The second README example: lights on at sunset, off at 23:00, on weekdays.
TEST_F(CondWordsTest, LightsOnAtSunsetUntilElevenOnWeekdays) {
  ASSERT_EQ(Dispatch("location fl=e lat=52.52 lon=13.405"), "0");
  zone_.SetUnixMs(UtcMs(2025, 6, 1, 22, 30, 0));  // Monday 00:30
  Run({"sunset; days=MO-FR; put C.0 C.0 + 1 | put N.0 1", "at 23:00; days=MO-FR; put N.0 0",
       "time SUNSET-23:00; days=MO-FR; put C.1 1"});
  std::vector<std::string> on = Scan(UtcMs(2025, 6, 8, 22, 0, 0), 30000);
  ASSERT_EQ(on.size(), 5u);
  for (size_t i = 0; i < on.size(); ++i) {
    EXPECT_EQ(on[i].substr(0, 10), "2025.06.0" + std::to_string(2 + i)) << i;
    EXPECT_EQ(on[i].substr(10, 4), ".21.") << on[i];  // sunset in Berlin in June: 21:2x-21:3x
  }
  EXPECT_EQ(RunQuiet("dimread N.0"), "0");  // off again since Friday 23:00
  // The window: from sunset to 23:00, Monday to Friday.
  auto prog = gMainProc.Program();
  struct Case {
    int d, h, mi;  // UTC, June 2025 (Berlin is two hours ahead)
    bool holds;
  } cases[] = {{5, 18, 0, false}, {5, 20, 0, true}, {5, 20, 59, true}, {5, 21, 0, false}, {7, 20, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.h) + ":" + std::to_string(c.mi));
    zone_.SetUnixMs(UtcMs(2025, 6, c.d, c.h, c.mi, 0));
    Cycles(1);
    EXPECT_EQ(prog->program[3].condsTrue.load(), c.holds);
  }
}

TEST_F(CondWordsTest, SunriseWithAnOffsetFiresOnceADay) {
  ASSERT_EQ(Dispatch("location fl=e lat=52.52 lon=13.405"), "0");
  zone_.SetUnixMs(UtcMs(2024, 12, 20, 12, 0, 0));
  Run({"sunrise+30M; put C.0 C.0 + 1"});
  std::vector<std::string> fired = Scan(UtcMs(2024, 12, 22, 12, 0, 0), 30000);
  // Published: 08:15 on both days; plus 30 minutes.
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].substr(0, 14), "2024.12.21.08.");
  EXPECT_NEAR(std::stoi(fired[0].substr(14)), 45, 1);
  EXPECT_EQ(fired[1].substr(0, 14), "2024.12.22.08.");
}

TEST_F(CondWordsTest, ProcTestShowsTheStateOfEachWord) {
  ASSERT_EQ(Dispatch("location fl=e lat=52.52 lon=13.405"), "0");
  zone_.SetUnixMs(UtcMs(2025, 6, 2, 10, 0, 0));  // Monday 12:00
  Write("N.0", "7");
  Run({"chg N.0; rise N.0; days=MO-FR; put C.0 1", "at 23:00; time 22:00-06:00; sunset; put C.1 1"});
  Cycles(2);
  Capture cap;
  Dispatch("plt l1,2");
  std::string out = cap.Text();
  EXPECT_NE(out.find(" [1]: chg N.0\n   --->   chg N.0(7)\n   --->   last value \"7\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   --->   today MO (holds)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" [1]: at 23:00\n   --->   at 23:00\n   --->   next at 2025.06.02.23.00\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("   --->   today 22:00-06:00 (outside)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   --->   next at 2025.06.02.21."), std::string::npos) << out;
}

// PLT on this thread while the executor's own thread evaluates the words.
TEST_F(CondWordsTest, ProcTestWhileTheExecutorRuns) {
  ASSERT_EQ(Dispatch("location fl=e lat=52.52 lon=13.405"), "0");
  auto prog = Run({"chg N.0; put C.0 C.0 + 1", "at 12:00:01; time SUNRISE-SUNSET; sunset; days=MO-FR; put C.1 1"});
  zone_.yield_.store(true);
  ASSERT_TRUE(StartExecutor());
  TlineConds& words = *prog->program[1].words;
  ASSERT_TRUE(WaitFor([&] { return ConditionState(words, 0, 0) == "last value \"0\""; }));
  for (int i = 1; i <= 20; ++i) {
    Write("N.0", std::to_string(i));
    Capture cap;
    Dispatch("plt l1,2");
    EXPECT_NE(cap.Text().find("CONDITIONS:"), std::string::npos);
    ASSERT_TRUE(WaitFor([i] { return C(0) == std::to_string(i); })) << i;
    if (i % 5 == 0) Dispatch("location fl=e lat=48.1 lon=11.6");
  }
  WaitExecutorEnded();
}

}  // namespace
