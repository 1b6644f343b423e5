// What the executor takes from the DIMs in RUN: the RX and command queues,
// the command slots and the log queues (filled here directly, as the RX/TX
// processes and LOG would).
#include <fstream>

#include "dim/registry.h"
#include "proc_fixture.h"
#include "test_support/temp_dir.h"

namespace {
class DimHandoverTest : public ProcTest {
 protected:
  void SetUp() override {
    ProcTest::SetUp();
    Dispatch("delalldim fl=e");
    ASSERT_EQ(Dispatch("dimnew fl=e n=A t=I32 s=4"), "0");
    ASSERT_EQ(Dispatch("dimnew fl=e n=B t=I32 s=4"), "0");
    a_ = FindDim("A");
    b_ = FindDim("B");
    ASSERT_TRUE(a_ && b_);
    Install({});
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    Dispatch("delalldim fl=e");
    ProcTest::TearDown();
  }
  static void Queue(HandoverQueue& q, std::vector<std::string> lines) {
    for (std::string& l : lines) q.Push(std::move(l));
    ASSERT_TRUE(q.HandOver());
  }
  static std::string Read(const std::string& adr) { return RunQuiet("dimread " + adr); }

  TdimPtr a_, b_;
};

TEST_F(DimHandoverTest, QueuedCommandsRunInOrderOnlyInRun) {
  Queue(a_->rxQueue, {"dimwrite A.0 1", "dimwrite A.0 2"});
  Queue(b_->cmdQueue, {"dimwrite B.1 7"});
  gProcShared.command.store(pc_pause);
  Cycles(2);
  EXPECT_TRUE(a_->rxQueue.Ready());
  EXPECT_EQ(Read("A.0"), "0");
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_FALSE(a_->rxQueue.Ready());
  EXPECT_FALSE(b_->cmdQueue.Ready());
  EXPECT_EQ(Read("A.0"), "2");
  EXPECT_EQ(Read("B.1"), "7");
}

TEST_F(DimHandoverTest, FailingCommandsAreReportedWithVerbose) {
  Queue(a_->rxQueue, {"dimread NOSUCH.0"});
  Queue(b_->cmdQueue, {"dimread NOSUCH.1"});
  std::vector<std::string> prompt = {"dimread NOSUCH.2"};
  ASSERT_TRUE(gProcInbox.Offer(prompt));
  auto prog = Install({"1; dimread NOSUCH.3"});
  gMainProc.verbose.store(true);
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_EQ(gMainProc.MsgOut(),
            "_ERR_ executing prompt command \"dimread NOSUCH.2\" ...\n"
            "_ERR_ executing DIM A command \"dimread NOSUCH.0\" ...\n"
            "_ERR_ executing DIM B command \"dimread NOSUCH.1\" ...\n"
            "Executing process line [1] \"1;dimread FL=e NOSUCH.3\" ...\n"
            "_ERR_ executing process line [1] \"1;dimread FL=e NOSUCH.3\" ...\n");
  // Handed over after position 0: the three hand-over reports. The line's
  // report waits in the outbox until the console has taken those; the
  // executed-line text is never shown.
  ASSERT_TRUE(gProcShow.Ready());
  EXPECT_EQ(gProcShow.Take().size(), 3u);
  Cycles(1);
  ASSERT_TRUE(gProcShow.Ready());
  EXPECT_EQ(gProcShow.Take()[0], "_ERR_ executing process line [1] \"1;dimread FL=e NOSUCH.3\" ...\n");
  // Without verbose nothing is reported.
  gMainProc.verbose.store(false);
  gMainProc.ClearMsgOut();
  Queue(a_->rxQueue, {"dimread NOSUCH.0"});
  Cycles(1);
  EXPECT_EQ(gMainProc.MsgOut(), "");
}

TEST_F(DimHandoverTest, CommandSlotsRunAndAnswer) {
  a_->rxProc.mainCmd.Set("  dimwrite   A.2 5 ");
  a_->rxProc.mainCmdPending.store(true);
  b_->txProc.mainCmd.Set("dimread B.3");
  b_->txProc.mainCmdPending.store(true);
  a_->txProc.mainCmd.Set("");
  a_->txProc.mainCmdPending.store(true);  // an empty command is left alone
  gProcShared.command.store(pc_run);
  Cycles(1);
  EXPECT_FALSE(a_->rxProc.mainCmdPending.load());
  EXPECT_EQ(a_->rxProc.mainCmdResult.Get(), "0");
  EXPECT_EQ(Read("A.2"), "5");
  EXPECT_FALSE(b_->txProc.mainCmdPending.load());
  EXPECT_EQ(b_->txProc.mainCmdResult.Get(), "0");
  EXPECT_TRUE(a_->txProc.mainCmdPending.load());
}

class DimLogTest : public DimHandoverTest {
 protected:
  void SetUp() override {
    DimHandoverTest::SetUp();
    path_ = dir_.path() + "/a_rx.log";
    std::lock_guard<std::mutex> lock(a_->rxLog.mu);
    a_->rxLog.filePath = path_;
  }
  std::string FileText() {
    std::ifstream f(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(DimLogTest, EntriesAreSavedWhenTheIntervalHasPassed) {
  a_->rxLog.saveIntervalSec.store(2);
  a_->rxLog.maxSizeKB.store(10);
  a_->rxLog.lastSave.store(ProcNow());
  a_->rxLog.lineQueue.Push("\n<A>\n[t1] \nline1\n");
  a_->rxLog.lineQueue.Push("\n<A>\n[t2] \nline2\n");
  a_->rxLog.lineQueue.HandOver();
  gProcShared.command.store(pc_run);
  Cycles(199);  // 1990 ms: not yet
  EXPECT_EQ(FileText(), "");
  EXPECT_TRUE(a_->rxLog.lineQueue.Ready());
  Cycles(2);  // 2010 ms: later than lastSave + 2 s
  EXPECT_EQ(FileText(), "\n<A>\n[t1] \nline1\n\n<A>\n[t2] \nline2\n\n");
  EXPECT_FALSE(a_->rxLog.lineQueue.Ready());
  EXPECT_EQ(a_->rxLog.lastSave.load(), ProcNow());
}

// The interval is measured on the monotonic clock: the wall clock set back
// (a time correction) or forward does not hold or hurry the saves.
TEST_F(DimLogTest, AWallClockStepNeitherHoldsNorHurriesTheSaves) {
  for (long long step : {-3600000LL, 3600000LL}) {
    a_->rxLog.saveIntervalSec.store(2);
    a_->rxLog.lastSave.store(ProcNow());  // as LOG SAVETIME= sets it
    gProcShared.command.store(pc_run);
    Cycles(1);
    clock_.StepWall(step);
    a_->rxLog.lineQueue.Push("entry");
    a_->rxLog.lineQueue.HandOver();
    std::string before = FileText();
    Cycles(198);  // 1990 ms since LOG set the save time
    EXPECT_EQ(FileText(), before) << step;
    Cycles(2);
    EXPECT_EQ(FileText(), before + "entry\n") << step;
  }
}

TEST_F(DimLogTest, AFailedSaveKeepsTheEntriesAndReportsEveryCycle) {
  std::string bad = dir_.path() + "/no_dir/tx.log";
  {
    std::lock_guard<std::mutex> lock(a_->txLog.mu);
    a_->txLog.filePath = bad;
  }
  a_->txLog.lineQueue.Push("first ");
  a_->txLog.lineQueue.HandOver();
  gMainProc.verbose.store(true);
  gProcShared.command.store(pc_run);
  Cycles(2);
  std::string msg = gMainProc.MsgOut();
  std::string one = "...error saving TX log file \"" + bad + "\" error: Err.3: file \"" + bad + "\" I/O error.\n";
  EXPECT_EQ(msg, one + one);
  // More entries arrive meanwhile; once the file can be written, all of
  // them are saved, in order.
  a_->txLog.lineQueue.Push("second");
  a_->txLog.lineQueue.HandOver();
  {
    std::lock_guard<std::mutex> lock(a_->txLog.mu);
    a_->txLog.filePath = path_;
  }
  Cycles(1);
  EXPECT_EQ(FileText(), "first second\n");
  gMainProc.ClearMsgOut();
  Cycles(1);
  EXPECT_EQ(gMainProc.MsgOut(), "");
}
}  // namespace
