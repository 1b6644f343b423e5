// The executor as a real thread (with the step clock, so its timings pass
// quickly): starting, at most one, END, the prompt hand-over, loading while
// it runs, PROC FILE= from a process line, line enabling and the exit
// sequence.
#include "proc_fixture.h"

namespace {
using ExecutorThreadTest = ProcTest;

bool StateIs(int32_t s) { return gProcShared.state.load() == s; }

TEST_F(ExecutorThreadTest, RunStartsOneExecutorAndEndStopsIt) {
  Capture cap;
  EXPECT_EQ(Dispatch("proc " + Ram("\\\\\\1; proc msg=tick\n") + " run"), "");
  EXPECT_TRUE(gProcShared.executorAlive.load());
  ASSERT_TRUE(WaitFor([] { return StateIs(pc_run); }));
  ASSERT_TRUE(WaitFor([] { return gMainProc.Program()->program[1].runCount.load() > 3; }));
  EXPECT_EQ(gMainProc.MsgIn(), "tick");
  // A second RUN does not start another executor.
  EXPECT_FALSE(StartExecutor());
  EXPECT_EQ(Dispatch("proc run"), "0");
  EXPECT_EQ(Dispatch("proc end"), "0");
  ASSERT_TRUE(WaitFor([] { return !gProcShared.executorAlive.load(); }));
  EXPECT_EQ(gProcShared.state.load(), pc_end);
}

TEST_F(ExecutorThreadTest, PromptSendLinesReachTheRunningExecutor) {
  Capture cap;
  Dispatch("proc fl=e run");
  ASSERT_TRUE(WaitFor([] { return StateIs(pc_run); }));
  HandlePromptLine("send fl=e x");  // SEND lines are handed over while RUN
  EXPECT_NE(cap.Text().find("...command sent to background process..."), std::string::npos);
  ASSERT_TRUE(WaitFor([] { return !gProcInbox.Ready(); }));
  // What the executor runs: lines typed at the prompt, in order.
  std::vector<std::string> lines = {"proc msg=first", "proc msg=second"};
  ASSERT_TRUE(WaitFor([&] { return gProcInbox.Offer(lines); }));
  ASSERT_TRUE(WaitFor([] { return gMainProc.MsgIn() == "second"; }));
}

TEST_F(ExecutorThreadTest, LoadingWhileRunningStopsInstallsAndRestarts) {
  Capture cap;
  Dispatch("proc fl=e run " + Ram("\\\\\\1; proc msg=old\n"));
  ASSERT_TRUE(WaitFor([] { return gMainProc.MsgIn() == "old"; }));
  Dispatch("proc " + Ram("\\\\\\1; proc msg=new\n"));
  EXPECT_NE(cap.Text().find("...process ending...\n...process ended. Copying commands...\n...process resumed.\n"),
            std::string::npos);
  EXPECT_EQ(gProcShared.command.load(), pc_run);
  EXPECT_TRUE(gProcShared.executorAlive.load());  // restarted because the command was RUN
  ASSERT_TRUE(WaitFor([] { return gMainProc.MsgIn() == "new"; }));
}

TEST_F(ExecutorThreadTest, ProcFileFromAProcessLineInstallsAtTheEndOfTheCycle) {
  // Line 1 of the first program loads the second; the executor must not
  // wait for itself, and goes on running the new program.
  std::string second = Ram("\\\\\\1; proc msg=second\n");
  std::string first = Ram("\\\\\\1; proc " + second + "\n");
  Capture cap;
  Dispatch("proc fl=e run " + first);
  ASSERT_TRUE(WaitFor([] { return gMainProc.MsgIn() == "second"; }));
  EXPECT_EQ(gMainProc.Program()->lines, (std::vector<std::string>{"RAM", "1;proc FL=e msg=second"}));
  EXPECT_TRUE(gProcShared.executorAlive.load());
  EXPECT_EQ(gProcShared.command.load(), pc_run);
}

TEST_F(ExecutorThreadTest, EnableAndDisableLinesOfARunningProgram) {
  std::string file;
  for (int i = 1; i <= 9; ++i) file += "\\\\\\1; proc msg=" + std::to_string(i) + "\n";
  Dispatch("proc fl=e " + Ram(file) + " pause run");
  // Started by RUN; PAUSE keeps the lines still... RUN came last, so pause it.
  Dispatch("proc fl=e pause");
  ASSERT_TRUE(WaitFor([] { return StateIs(pc_pause); }));
  Capture cap;
  EXPECT_EQ(Dispatch("proc en=-all"), "0");
  EXPECT_EQ(Dispatch("proc EN=+2,-3,x4,+99,-0,+1y"), "0");
  EXPECT_EQ(cap.Text(),
            "...all process lines disabled\n"
            "...process line 2 enabled\n"
            "...process line 3 disabled\n"
            "...process line index out of range [1..9]\n"
            "...process line index out of range [1..9]\n"
            "...wrong process line index \"+1y\"\n");
  auto prog = gMainProc.Program();
  EXPECT_TRUE(prog->program[2].enabled.load());
  EXPECT_FALSE(prog->program[3].enabled.load());
  cap.Clear();
  Dispatch("proc fl=l info");
  std::string t = cap.Text();
  EXPECT_NE(t.find("Process lines list: 10\nProc. line 0: RAM\n[OFF] Proc. line 1: 1;proc FL=e msg=1\n"
                   "[ ON] Proc. line 2: 1;proc FL=e msg=2\n[OFF] Proc. line 3:"),
            std::string::npos)
      << t;
  // EN= skips the action: RUN in the same PROC starts nothing new and the
  // source is not loaded.
  Dispatch("proc en=+all " + Ram("\\\\\\1; x\n"));
  EXPECT_EQ(gMainProc.Program()->lines.size(), 10u);
  EXPECT_TRUE(prog->program[1].enabled.load());
}

TEST_F(ExecutorThreadTest, ResetThenInfoShowsReset) {
  Capture cap;
  Dispatch("proc fl=eSPV run");
  ASSERT_TRUE(WaitFor([] { return gProcShared.executorAlive.load() && StateIs(pc_pause); }));
  Dispatch("proc reset");
  ASSERT_TRUE(WaitFor([] { return StateIs(pc_reset); }));
  cap.Clear();
  Dispatch("proc info");
  EXPECT_EQ(cap.Text().rfind("Last command: RESET\nLast status: RESET\n", 0), 0u) << cap.Text();
  EXPECT_NE(cap.Text().find("Stop requested: FALSE\nExecute by step: FALSE\nVerbose: FALSE\n"), std::string::npos);
}

TEST_F(ExecutorThreadTest, ExitSequenceStopsTheExecutorAndWaits) {
  Capture cap;
  Dispatch("proc fl=e run " + Ram("\\\\\\1; proc msg=x\n"));
  ASSERT_TRUE(WaitFor([] { return StateIs(pc_run); }));
  EXPECT_EQ(Dispatch("quit fl=e"), "1");
  EXPECT_FALSE(gProcShared.executorAlive.load());
  EXPECT_EQ(gProcShared.state.load(), pc_end);
  EXPECT_TRUE(HasFlag(cvf_finish));
  ClearFlag(cvf_finish);
}
}  // namespace
