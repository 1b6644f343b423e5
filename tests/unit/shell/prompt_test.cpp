/*
 * Checks the prompt's settings command and where HandlePromptLine sends a typed line: to the
 * executor's inbox, to a waiting queue, or straight to execution here. Settings, history, queue
 * and process state are globals, so each test puts values back at its end.
 */
#include <gtest/gtest.h>

#include "interp/dispatcher.h"
#include "process/main_proc_state.h"
#include "shell/prompt.h"
#include "test_support/capture.h"

TEST(Prompt, RangesAndInfo) {
  Capture cap;
  EXPECT_EQ(Dispatch("prompt maxlen=9"), "3");
  EXPECT_EQ(cap.Text(), "PROMPT err.3: parameter \"MAXLEN=9\" not valid.\n");
  EXPECT_EQ(Dispatch("prompt fl=e maxlen=251"), "3");
  EXPECT_EQ(Dispatch("prompt fl=e maxhist=x"), "3");
  // The refused values left the setting as it was.
  EXPECT_EQ(gPromptMaxLen.load(), 40);
  {
    // The lock ends with this block, so Dispatch runs without it held.
    std::lock_guard<std::mutex> lock(gHistoryMu);
    gHistory.assign(20, "h");
  }
  EXPECT_EQ(Dispatch("prompt fl=e maxhist=5"), "0");
  cap.Clear();
  EXPECT_EQ(Dispatch("prompt info"), "0");
  // Lowering the limit to 5 also cut the 20 stored lines to 5.
  EXPECT_EQ(cap.Text(), "Prompt settings:\nCommand line length: 40\nCommand line max history: 5\nCommand line act. history: 5\n");
  EXPECT_EQ(Dispatch("prompt fl=e bogus"), "1");
  Dispatch("prompt fl=e maxhist=20");
}

TEST(Prompt, SendLinesGoToTheRunningExecutorOthersRunHere) {
  Capture cap;
  // Poses as a running executor; nothing empties the inbox until the test calls Take.
  gProcShared.command.store(pc_run);
  gProcShared.state.store(pc_run);
  HandlePromptLine("send dimx fl=e a1 on");
  EXPECT_NE(cap.Text().find("...command sent to background process...\n"), std::string::npos);
  // The executor has not taken it yet: the next lines wait, then run here together.
  cap.Clear();
  HandlePromptLine("send dimy fl=e x");
  EXPECT_EQ(cap.Text().find("...command sent"), std::string::npos);
  EXPECT_EQ(gPromptQueue.size(), 1u);
  HandlePromptLine("b printline queued-run");
  EXPECT_NE(cap.Text().find("queued-run\n"), std::string::npos);
  EXPECT_TRUE(gPromptQueue.empty());
  auto taken = gProcInbox.Take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], "send dimx fl=e a1 on");
  cap.Clear();
  // The inbox is empty again by now, so this line stays here because of what it says, not because
  // the executor is busy.
  HandlePromptLine("send help");  // runs here
  EXPECT_EQ(cap.Text().find("...command sent"), std::string::npos);
  gProcShared.command.store(pc_end);
  gProcShared.state.store(pc_end);
}
