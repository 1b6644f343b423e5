// The executor's cycle, driven on the test thread with the step clock: each
// cycle sleeps sleepMs (10 ms) of clock time.
#include "proc_fixture.h"

namespace {
using CycleTest = ProcTest;

TEST_F(CycleTest, AlwaysLineRunsOncePerCycle) {
  auto prog = Install({"1; printline ran", "1; printline second"});
  gProcShared.command.store(pc_run);
  Cycles(3);
  EXPECT_EQ(prog->program[1].runCount.load(), 3);
  EXPECT_EQ(prog->program[2].runCount.load(), 3);
  EXPECT_TRUE(prog->program[1].hasRun.load());
  EXPECT_TRUE(prog->program[1].condsTrue.load());
    EXPECT_EQ(gProcShared.state.load(), pc_run);
  EXPECT_EQ(gMainProc.pointer.load(), 0);
}

TEST_F(CycleTest, EveryFiveSecondsRunsAtFirstThenEveryFiveSeconds) {
  auto prog = Install({"1; every 5S; printline x"});
  gProcShared.command.store(pc_run);
  std::vector<long long> runsAt;
  int32_t last = 0;
  double lastSeen = 0;
  for (int i = 0; i < 1300; ++i) {  // 13 s of 10 ms cycles
    ExecutorCycle();
    int32_t n = prog->program[1].runCount.load();
    if (n != last) {
      runsAt.push_back(clock_.Ms());
      lastSeen = NowLocal();
    }
    last = n;
  }
  // First cycle at 10 ms; then exactly 5000 ms apart.
  EXPECT_EQ(runsAt, (std::vector<long long>{10, 5010, 10010}));
  EXPECT_EQ(prog->program[1].lastRun.load(), lastSeen);
}

TEST_F(CycleTest, ForTenSecondsNeedsTheConditionWithoutABreak) {
  auto prog = Install({"1; for 10S; printline fired"});
  gProcShared.command.store(pc_run);
  long long firstRun = -1;
  for (int i = 0; i < 1200 && firstRun < 0; ++i) {
    ExecutorCycle();
    if (prog->program[1].hasRun.load()) firstRun = clock_.Ms();
  }
  // The FOR counts from loading (clock 0): the first run is at exactly 10 s.
  EXPECT_EQ(firstRun, 10000);
  // Without EVERY it then runs every cycle.
  Cycles(5);
  EXPECT_EQ(prog->program[1].runCount.load(), 6);
}

TEST_F(CycleTest, ForRestartsWhenTheConditionBreaks) {
  // The test flips the line's resolved condition to make the break.
  auto prog = Install({"1; for 10S; printline fired"});
  gProcShared.command.store(pc_run);
  Cycles(500);  // 5 s held
  // A break: the conditions are found false once at 5 s.
  TprocLine& l = prog->program[1];
  l.conds[0] = "0";
  Cycles(1);
  EXPECT_FALSE(l.condsTrue.load());
  EXPECT_EQ(l.falseSince.load(), NowLocal());
  long long broken = clock_.Ms();
  l.conds[0] = "1";
  long long firstRun = -1;
  for (int i = 0; i < 1200 && firstRun < 0; ++i) {
    ExecutorCycle();
    if (l.hasRun.load()) firstRun = clock_.Ms();
  }
  EXPECT_EQ(firstRun, broken + 10000);
}

// FOR and EVERY measure elapsed time, not wall-clock differences: a step of
// the wall clock back (the autumn daylight-saving change) or forward neither
// freezes the lines nor fires them early; the shown times follow the wall.
TEST_F(CycleTest, WallClockStepsLeaveTimingAlone) {
  for (long long step : {-3600000LL, -86400000LL, 3600000LL}) {
    SCOPED_TRACE(step);
    auto prog = Install({"1; every 5S; printline e", "1; for 10S; printline f"});
    gProcShared.command.store(pc_run);
    long long loaded = clock_.Ms();
    Cycles(1);
    EXPECT_EQ(prog->program[1].runCount.load(), 1);
    clock_.StepWall(step);
    std::vector<long long> everyRuns;
    long long forFired = -1;
    for (int i = 0; i < 1100; ++i) {  // 11 s
      int32_t before = prog->program[1].runCount.load();
      ExecutorCycle();
      if (prog->program[1].runCount.load() != before) everyRuns.push_back(clock_.Ms() - loaded);
      if (forFired < 0 && prog->program[2].hasRun.load()) forFired = clock_.Ms() - loaded;
    }
    EXPECT_EQ(everyRuns, (std::vector<long long>{5010, 10010}));
    EXPECT_EQ(forFired, 10000);
    EXPECT_EQ(prog->program[2].lastRun.load(), NowLocal());  // shown: the stepped wall time
  }
}

// Durations too long for any clock saturate: such a line waits forever
// instead of running at once.
TEST_F(CycleTest, HugeDurationsNeverElapse) {
  auto prog = Install({
      "1; every 1000000000000D; printline a",
      "1; for 99999999999999999999D; printline b",
      "1; every 1000000000000000000000000000000S; printline c",
      "1; for 10000000000000000000000000MS; printline d",
      "1; every 1S; for 2S; printline e",  // an ordinary line beside them still runs
  });
  gProcShared.command.store(pc_run);
  Cycles(300);
  for (size_t n = 1; n <= 4; ++n) EXPECT_EQ(prog->program[n].runCount.load(), 0) << prog->lines[n];
  EXPECT_EQ(prog->program[5].runCount.load(), 2);
}

TEST_F(CycleTest, LinesThatNeverRun) {
  auto prog = Install({
      "for 1S; every 1S; printline a",  // only timing conditions
      "1; every -5S; printline b",      // negative duration
      "ID=x; printline c",               // no condition left after the ID
      "1; ID=late; printline d",         // ID= in a later position
  });
  ASSERT_EQ(prog->lines.size(), 5u);
  gProcShared.command.store(pc_run);
  Cycles(300);
  for (size_t n = 1; n < 5; ++n) {
    EXPECT_EQ(prog->program[n].runCount.load(), 0) << prog->lines[n];
    EXPECT_FALSE(prog->program[n].condsTrue.load()) << prog->lines[n];
  }
}

TEST_F(CycleTest, UtcTimeDrivesTheTimestamps) {
  gProcShared.utcTime.store(true);
  auto prog = Install({"1; printline x"});
  EXPECT_EQ(prog->program[1].falseSince.load(), NowUtc());
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_EQ(prog->program[1].lastRun.load(), NowUtc());
}

TEST_F(CycleTest, SingleStepPausesAfterEachLine) {
  auto prog = Install({"1; printline one", "1; printline two", "1; printline three"});
  gMainProc.singleStep.store(true);
  gProcShared.command.store(pc_run);
  Cycles(1);  // position 0 is the header: no line runs
  EXPECT_EQ(gProcShared.state.load(), pc_pause);
  EXPECT_EQ(gMainProc.pointer.load(), 1);
  EXPECT_EQ(prog->program[1].runCount.load(), 0);
  Cycles(5);  // paused: nothing happens
  EXPECT_EQ(prog->program[1].runCount.load(), 0);
  for (int step = 1; step <= 3; ++step) {
    gProcShared.command.store(pc_run);
    Cycles(2);
    EXPECT_EQ(prog->program[step].runCount.load(), 1) << step;
    EXPECT_EQ(gProcShared.state.load(), pc_pause);
  }
  EXPECT_EQ(gMainProc.pointer.load(), 0);  // wrapped after the last line
}

TEST_F(CycleTest, StopAtEndRunsOnePassThenStops) {
  auto prog = Install({"1; printline one", "1; printline two"});
  gMainProc.stopAtEnd.store(true);
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_EQ(gProcShared.state.load(), pc_stop);
  EXPECT_EQ(gProcShared.command.load(), pc_stop);
  EXPECT_TRUE(gMainProc.stopAtEnd.load());
  Cycles(1);
  EXPECT_FALSE(gMainProc.stopAtEnd.load());  // STOP clears it
  Cycles(3);
  EXPECT_EQ(prog->program[1].runCount.load(), 1);
  EXPECT_EQ(prog->program[2].runCount.load(), 1);
  gProcShared.command.store(pc_run);  // starts again at 0 and keeps going
  Cycles(3);
  EXPECT_EQ(prog->program[2].runCount.load(), 4);
}

TEST_F(CycleTest, PointerOutOfRangeIsBroughtBackToZero) {
  auto prog = Install({"1; printline one"});
  gMainProc.pointer.store(999);
  gProcShared.command.store(pc_pause);
  Cycles(1);
  EXPECT_EQ(gMainProc.pointer.load(), 0);
  gMainProc.pointer.store(-4);
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_EQ(prog->program[1].runCount.load(), 1);
}

TEST_F(CycleTest, DisabledLineEvaluatesButDoesNotRun) {
  auto prog = Install({"1; printline one"});
  prog->program[1].enabled.store(false);
  gProcShared.command.store(pc_run);
  Cycles(3);
  EXPECT_TRUE(prog->program[1].condsTrue.load());
  EXPECT_EQ(prog->program[1].runCount.load(), 0);
}

TEST_F(CycleTest, RunCountWrapsToZero) {
  auto prog = Install({"1; printline one"});
  prog->program[1].runCount.store(INT32_MAX);
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_EQ(prog->program[1].runCount.load(), 0);
}

TEST_F(CycleTest, ResetClearsPointerSwitchesMessagesAndDisplay) {
  Install({"1; printline one", "1; printline two"});
  gMainProc.pointer.store(2);
  gMainProc.singleStep.store(true);
  gMainProc.stopAtEnd.store(true);
  gMainProc.verbose.store(true);
  gMainProc.AppendMsgOut("old");
  gProcShow.Push("pending");
  gProcShow.HandOver();
  gProcShared.command.store(pc_reset);
  Cycles(1);
  EXPECT_EQ(gProcShared.state.load(), pc_reset);
  EXPECT_EQ(gMainProc.pointer.load(), 0);
  EXPECT_FALSE(gMainProc.singleStep.load() || gMainProc.stopAtEnd.load() || gMainProc.verbose.load());
  EXPECT_EQ(gMainProc.MsgOut(), "");
  EXPECT_FALSE(gProcShow.Ready());
}

TEST_F(CycleTest, ErrorBecomesEndAfterOneSecond) {
  gProcShared.command.store(pc_error);
  long long before = clock_.Ms();
  EXPECT_TRUE(ExecutorCycle());
  EXPECT_EQ(clock_.Ms() - before, 1010);
  EXPECT_EQ(gProcShared.state.load(), pc_end);
  EXPECT_FALSE(ExecutorCycle());  // END is handled: the thread would end
}

TEST_F(CycleTest, VerboseWritesExecutedLinesAndCutsMsgOut) {
  auto prog = Install({"1; printline one"});
  gMainProc.verbose.store(true);
  gProcShared.command.store(pc_run);
  Cycles(1);
  const std::string executed = "Executing process line [1] \"1;printline FL=e one\" ...\n";
  EXPECT_EQ(gMainProc.MsgOut(), executed);
  gMainProc.AppendMsgOut(std::string(3000, 'x'));
  Cycles(1);
  // Cut to 2000 at the start of the cycle, then the line's text appended.
  EXPECT_TRUE(gMainProc.MsgOut() == std::string(2000, 'x') + executed);
  // Not shown on the console: the outbox stays empty.
  EXPECT_FALSE(gProcShow.Ready());
  ClearFlag(cvf_echo);
  gMainProc.ClearMsgOut();
  Cycles(1);
  EXPECT_EQ(gMainProc.MsgOut(), "");
}

TEST_F(CycleTest, PromptLinesRunOnlyInRun) {
  Install({});
  std::vector<std::string> lines = {"flag binecho_on", ""};
  ASSERT_TRUE(gProcInbox.Offer(lines));
  gProcShared.command.store(pc_pause);
  Cycles(2);
  EXPECT_TRUE(gProcInbox.Ready());
  EXPECT_FALSE(HasFlag(cvf_binEcho));
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_FALSE(gProcInbox.Ready());
  EXPECT_TRUE(HasFlag(cvf_binEcho));
}

TEST_F(CycleTest, ReportsGoToMsgOutAndTheDisplay) {
  Install({});
  gMainProc.verbose.store(true);
  ProcReport("first\n");
  ProcReport("second\n");
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_EQ(gMainProc.MsgOut(), "first\nsecond\n");
  ASSERT_TRUE(gProcShow.Ready());
  EXPECT_EQ(gProcShow.Take(), (std::vector<std::string>{"first\n", "second\n"}));
  Capture cap;
  ProcReport("third\n");
  Cycles(1);
  ShowBackgroundOutput();
  EXPECT_EQ(cap.Text(), " RX> [PROC] third\n\n");
}
}  // namespace
