// Process lines with CMP conditions and PUT commands on real DIMs, timed by
// the step clock (10 ms per cycle).
#include "proc_fixture.h"

namespace {
class CmpLinesTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Dispatch("delalldim fl=e");
    ASSERT_EQ(Dispatch("dimnew fl=e n=X t=I32 s=4"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=Y t=I32 s=4"), "0");
  }
  void TearDown() override {
    Dispatch("delalldim fl=e");
    ProcTest::TearDown();
  }
  static std::string Y(int i) { return RunQuiet("dimread Y." + std::to_string(i)); }
  static void SetX(int i, int v) { RunQuiet("dimwrite X." + std::to_string(i) + " " + std::to_string(v)); }
};

TEST_F(CmpLinesTest, ConditionsDecideEveryCycle) {
  auto prog = Install({
      "1; put Y.0 Y.0 + 1",
      "cmp = X.0 , 1; put Y.1 Y.1 + 1",
      "cmp = X.0 , 1; cmp > X.1 , 5; put Y.2 Y.2 + 1",
      "cmp = X.0 , 1; 1; put Y.3 Y.3 + 1",
  });
  gProcShared.command.store(pc_run);
  Cycles(3);
  EXPECT_EQ(Y(0), "3");
  EXPECT_EQ(Y(1), "0");
  EXPECT_FALSE(prog->program[2].condsTrue.load());
  SetX(0, 1);
  Cycles(2);
  EXPECT_EQ(Y(1), "2");
  EXPECT_EQ(Y(2), "0");  // the second CMP fails
  EXPECT_EQ(Y(3), "2");
  SetX(1, 6);
  Cycles(1);
  EXPECT_EQ(Y(2), "1");
}

TEST_F(CmpLinesTest, ForTenSecondsAfterTheComparisonHolds) {
  auto prog = Install({"cmp = X.0 , 1; for 10S; put Y.0 1"});
  gProcShared.command.store(pc_run);
  Cycles(100);
  SetX(0, 1);  // holds from the next cycle on (clock 1010 ms)
  long long fired = -1;
  for (int i = 0; i < 2000 && fired < 0; ++i) {
    ExecutorCycle();
    if (Y(0) == "1") fired = clock_.Ms();
  }
  // Found false last at 1000 ms: runs at 1000 + 10000 ms.
  EXPECT_EQ(fired, 11000);
}

TEST_F(CmpLinesTest, EveryFiveSecondsWithACondition) {
  auto prog = Install({"1; every 5S; put Y.0 Y.0 + 1"});
  gProcShared.command.store(pc_run);
  Cycles(1200);  // 12 s: runs at 0.01, 5.01 and 10.01 s
  EXPECT_EQ(Y(0), "3");
}

TEST_F(CmpLinesTest, FailingComparisonsCountAsUnsatisfied) {
  auto prog = Install({"cmp = NOSUCH.0 , 1; put Y.0 1", "cmp 1 , 1; put Y.1 1"});
  gProcShared.command.store(pc_run);
  Cycles(2);
  EXPECT_EQ(Y(0), "0");
  EXPECT_EQ(Y(1), "0");
  EXPECT_FALSE(prog->program[1].condsTrue.load());
}

TEST_F(CmpLinesTest, ProcessLinesNeverPrint) {
  Install({"1; printline fl=E hello", "cmp fl=V = 1 , 1; put fl=E Y.0 1"});
  Capture cap;
  gProcShared.command.store(pc_run);
  Cycles(2);
  EXPECT_EQ(cap.Text(), "");
  EXPECT_EQ(Y(0), "1");
}
}  // namespace
