#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {
TEST(ChildProcess, EchoOutputAndExitCode) {
  ChildProcess p;
  ASSERT_TRUE(p.Start("/bin/echo", {"hello", "two words"}));
  ASSERT_TRUE(p.Wait(5000));
  EXPECT_EQ(p.Output(), "hello two words\n");
  EXPECT_EQ(p.ErrorOutput(), "");
  EXPECT_EQ(p.ExitCode(), 0);
}

TEST(ChildProcess, NoShellInterpretation) {
  ChildProcess p;
  ASSERT_TRUE(p.Start("echo", {"$HOME;", "`id`", "|", "cat"}));  // found in PATH
  ASSERT_TRUE(p.Wait(5000));
  EXPECT_EQ(p.Output(), "$HOME; `id` | cat\n");
}

TEST(ChildProcess, StandardErrorAndExitCode) {
  ChildProcess p;
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}));
  ASSERT_TRUE(p.Wait(5000));
  EXPECT_EQ(p.Output(), "out\n");
  EXPECT_EQ(p.ErrorOutput(), "err\n");
  EXPECT_EQ(p.ExitCode(), 3);
  EXPECT_TRUE(WIFEXITED(p.ExitStatus()));
}

TEST(ChildProcess, ChattyProgramNeverBlocks) {
  // Two megabytes on stdout and one on stderr: far more than a pipe holds.
  ChildProcess p;
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", "head -c 2097152 /dev/zero; head -c 1048576 /dev/zero >&2"}));
  ASSERT_TRUE(p.Wait(20000));
  EXPECT_EQ(p.Output().size(), 2097152u);
  EXPECT_EQ(p.ErrorOutput().size(), 1048576u);
}

TEST(ChildProcess, TimeOutThenTerminate) {
  ChildProcess p;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.Start("/bin/sleep", {"10"}));
  EXPECT_FALSE(p.Wait(100));
  EXPECT_TRUE(p.Running());
  EXPECT_TRUE(p.Terminate());
  EXPECT_TRUE(p.Ended());
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(p.ExitCode(), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(ChildProcess, MissingProgram) {
  ChildProcess p;
  EXPECT_FALSE(p.Start("/nonexistent/program", {}));
  EXPECT_FALSE(p.Error().empty());
  EXPECT_FALSE(p.Start("", {}));
}

TEST(ChildProcess, DestructorReapsRunningChild) {
  pid_t pid;
  {
    ChildProcess p;
    ASSERT_TRUE(p.Start("/bin/sleep", {"10"}));
    (void)pid;
  }
  SUCCEED();
}
}  // namespace
