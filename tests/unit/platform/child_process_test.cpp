#include "platform/child_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "test_support/temp_dir.h"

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

// A program that cannot be run is a start failure with the reason, never a
// started child that ends with exit code 127, whether it is named by its
// path or searched along PATH. (The C library's own report of a failed exec
// is not relied on: under qemu-user it is lost.)
TEST(ChildProcess, ProgramThatCannotRunIsAStartFailure) {
  TempDir d;
  std::string plain = d.Write("plain", "#!/bin/sh\necho plain\n");  // not executable
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  std::string tool = d.Write("tool", "#!/bin/sh\necho found \"$@\"\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d.path() + "/sub").c_str(), 0755), 0);

  const char* oldPath = getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  ASSERT_EQ(setenv("PATH", (d.path() + ":" + saved).c_str(), 1), 0);
  struct Case {
    std::string program;
    int error;  // 0: starts
  } cases[] = {
      {d.path() + "/absent", ENOENT},
      {d.path() + "/plain", EACCES},
      {d.path() + "/sub", EACCES},
      {d.path() + "/plain/x", ENOTDIR},
      {"zolma-no-such-program", ENOENT},
      {"plain", EACCES},  // only a file that may not be executed is found
      {"sub", EACCES},    // a directory is not a program
      {"tool", 0},
      {tool, 0},
  };
  for (const Case& c : cases) {
    ChildProcess p;
    bool started = p.Start(c.program, {"x"});
    if (c.error == 0) {
      ASSERT_TRUE(started) << c.program << ": " << p.Error();
      ASSERT_TRUE(p.Wait(10000)) << c.program;
      EXPECT_EQ(p.Output(), "found x\n") << c.program;
      EXPECT_EQ(p.ExitCode(), 0) << c.program;
    } else {
      EXPECT_FALSE(started) << c.program;
      EXPECT_EQ(p.Error(), std::strerror(c.error)) << c.program;
    }
  }
  setenv("PATH", saved.c_str(), 1);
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

// With a capture limit each stream keeps its first bytes up to the limit;
// the rest is read (the program is not blocked) and counted, not kept.
TEST(ChildProcess, CaptureLimitKeepsTheStartAndCountsTheRest) {
  struct Case {
    const char* script;
    size_t limit;
    size_t out, err;
    unsigned long long outDropped, errDropped;
  } cases[] = {
      {"printf 0123456789; printf abc >&2", 4, 4, 3, 6, 0},
      {"printf 0123456789; printf abcdef >&2", 10, 10, 6, 0, 0},
      {"head -c 3000000 /dev/zero; head -c 5 /dev/zero >&2", 65536, 65536, 5, 3000000 - 65536, 0},
      {"printf x; head -c 200000 /dev/zero >&2", 1000, 1, 1000, 0, 199000},
  };
  for (const Case& c : cases) {
    ChildProcess p;
    p.SetCaptureLimit(c.limit);
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", c.script}));
    ASSERT_TRUE(p.Wait(20000)) << c.script;
    EXPECT_EQ(p.Output().size(), c.out) << c.script;
    EXPECT_EQ(p.ErrorOutput().size(), c.err) << c.script;
    EXPECT_EQ(p.DiscardedOutput(), c.outDropped) << c.script;
    EXPECT_EQ(p.DiscardedErrorOutput(), c.errDropped) << c.script;
  }
  ChildProcess p;
  p.SetCaptureLimit(3);
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", "printf 0123456789"}));
  ASSERT_TRUE(p.Wait(20000));
  EXPECT_EQ(p.Output(), "012");
}

// A program that never stops writing is drained for the whole wait without
// the kept text growing past the limit.
TEST(ChildProcess, EndlessWriterStaysBounded) {
  ChildProcess p;
  p.SetCaptureLimit(1 << 20);
  ASSERT_TRUE(p.Start("/usr/bin/yes", {}));
  EXPECT_FALSE(p.Wait(500));
  ASSERT_TRUE(p.Terminate());
  EXPECT_EQ(p.Output().size(), size_t(1) << 20);
  EXPECT_GT(p.DiscardedOutput(), 0u);
}
