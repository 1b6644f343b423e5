// The executor on the system clock, waiting for work between its passes:
// a hand-over that arrives while a pass runs is taken as soon as the pass
// ends (not one cycle later), and a flood of received commands neither
// starves the process lines nor makes EVERY or FOR fire early.
#include <chrono>
#include <string>
#include <thread>

#include "dim/dim_value.h"
#include "dim/registry.h"
#include "proc_fixture.h"

namespace {
using Steady = std::chrono::steady_clock;

class ExecutorWakeTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    SetClock(nullptr);  // real time: the waits block on the wake-up events
  }
  void TearDown() override {
    WaitExecutorEnded();
    ReleaseAllDims();
    ProcTest::TearDown();
  }
  static TdimPtr Dim(const std::string& name, const std::string& type = "I32") {
    TdimPtr d = NewDimRecord(name, type, 4);
    AddDim(d);
    return d;
  }
  static std::string Value(const std::string& address) {
    std::string text;
    return DimValueText(address, "", text) ? text : "?";
  }
  // Hands one batch to `d`'s RX queue as its RX process would.
  static bool Receive(const TdimPtr& d, std::vector<std::string> lines) {
    if (!d->rxQueue.PushBatch(std::move(lines), 100)) return false;
    d->rxQueue.HandOver();
    return true;
  }
  static int32_t RunCount(size_t line) { return gMainProc.Program()->program[line].runCount.load(); }
};

TEST_F(ExecutorWakeTest, HandOverArrivingWhileAPassRunsIsTakenWhenThePassEnds) {
  Dim("Y");
  TdimPtr link = Dim("R", "STR");
  // A TX side whose queue stays busy: a SEND from the process line waits its
  // one-second time-out, so the pass runs that long.
  TdimPtr slow = Dim("T", "STR");
  slow->txConnState.Set("ON");
  slow->txProc.procStatus.store(2);
  slow->txQueueOutBusy.store(true);
  Capture cap;
  Dispatch("proc fl=e ms=1000 " + Ram("\\\\\\1; send T x\n") + " run");
  ASSERT_TRUE(WaitFor([] { return gProcShared.state.load() == pc_run && RunCount(1) == 1; }, 20000));
  ASSERT_TRUE(Receive(link, {"put Y.0 7"}));
  // Taken when the first pass ends, a whole cycle (1000 ms) before the
  // second pass runs the line again.
  ASSERT_TRUE(WaitFor([] { return Value("Y.0") == "7"; }, 20000));
  EXPECT_EQ(RunCount(1), 1);
  ASSERT_TRUE(WaitFor([] { return RunCount(1) == 2; }, 20000));
  slow->txProc.procStatus.store(0);
}

TEST_F(ExecutorWakeTest, FloodOfReceivedCommandsKeepsEveryAndForTiming) {
  Dim("X");
  Dim("Z");
  Dim("N");
  TdimPtr link = Dim("R", "STR");
  Capture cap;
  Dispatch("proc fl=e " +
           Ram("\\\\\\1; every 300MS; put N.1 1\n"
               "\\\\\\cmp = X.0 , 1; for 500MS; put Z.0 1\n") +
           " run");
  ASSERT_TRUE(WaitFor([] { return gProcShared.state.load() == pc_run && RunCount(1) >= 1; }, 20000));

  Dispatch("put fl=e X.0 1");
  Steady::time_point xSet = Steady::now();
  int32_t everyBefore = RunCount(1);
  Steady::time_point floodStart = Steady::now();
  Steady::time_point zSeen{};
  int sent = 0;
  // About 1.5 s of received commands, handed over as fast as the executor
  // takes them (a batch that finds the queue full is dropped, as on a link).
  while (Steady::now() - floodStart < std::chrono::milliseconds(1500)) {
    if (Receive(link, {"put N.0 " + std::to_string(sent + 1)})) ++sent;
    if (zSeen == Steady::time_point{} && Value("Z.0") == "1") zSeen = Steady::now();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  Steady::time_point floodEnd = Steady::now();
  int32_t everyAfter = RunCount(1);

  // Every received command ran, the last one last.
  ASSERT_GT(sent, 100);
  ASSERT_TRUE(WaitFor([&] {
    link->rxQueue.HandOver();  // what the last hand-over could not move yet
    return Value("N.0") == std::to_string(sent);
  }, 20000));
  // FOR: not before the comparison has held 500 ms, counted from the last
  // pass that found it false (at most one 10 ms cycle before X was set).
  ASSERT_TRUE(WaitFor([&] {
    if (zSeen == Steady::time_point{} && Value("Z.0") == "1") zSeen = Steady::now();
    return zSeen != Steady::time_point{};
  }, 20000));
  EXPECT_GE(zSeen - xSet, std::chrono::milliseconds(485));
  // EVERY: never more often than its period, and the flood did not stop it.
  auto floodMs = std::chrono::duration_cast<std::chrono::milliseconds>(floodEnd - floodStart).count();
  EXPECT_LE(everyAfter - everyBefore, floodMs / 300 + 1);
  EXPECT_GE(everyAfter - everyBefore, 1);
}
}  // namespace
