#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "test_support/capture.h"

namespace {
class OsCommand : public ::testing::Test {
 protected:
  void SetUp() override { SetFlag(cvf_echo); }
  std::string Run(const std::string& line) {
    cap.Clear();
    return Dispatch(line);
  }
  Capture cap;
};

TEST_F(OsCommand, EchoPrintsOutputAndVerboseProgress) {
  EXPECT_EQ(Run("os fl=V exe=/bin/echo par= hello 'two words' =par"), "0");
  std::string t = cap.Text();
  EXPECT_NE(t.find("...executing command \"/bin/echo\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("...par.0: \"hello\"\n...par.1: \"two words\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("...command executing...\n"), std::string::npos);
  EXPECT_NE(t.find("...exitStatus: 0\n...exitCode: 0\nhello two words\n"), std::string::npos) << t;
}

TEST_F(OsCommand, QuoteGroupsAndParenthesisAliases) {
  // Three words: the first two form one parameter, the third stands alone.
  Run("os fl=V exe=/bin/echo ( 'a b' c )");
  EXPECT_NE(cap.Text().find("...par.0: \"a b\"\n...par.1: \"c\"\n"), std::string::npos) << cap.Text();
  Run("os fl=V exe=/bin/echo par= ' x y ' =par");
  EXPECT_NE(cap.Text().find("...par.0: \"x y\"\n"), std::string::npos) << cap.Text();
  // Words inside the group are parameters even when they look like keywords.
  Run("os exe=/bin/echo par= FL=x HELP =par");
  EXPECT_EQ(cap.Text(), "FL=x HELP\n");
}

TEST_F(OsCommand, NothingRunsWhenCancelled) {
  const char* cases[] = {
      "os fl=V par= a =par",                      // no EXE=
      "os fl=V exe=/bin/echo par= a",             // group still open
      "os fl=V exe=/bin/echo par= 'a b =par",     // quote group still open
      "os fl=V exe=/bin/echo wait=200000",        // above the limit, silently
      "os fl=V exe=/bin/echo wait=99999999999",   // more than 32 bits, the same
  };
  for (const char* line : cases) {
    EXPECT_EQ(Run(line), "0") << line;
    EXPECT_EQ(cap.Text().find("...executing"), std::string::npos) << line;
  }
  Run("os exe=/bin/echo wait=abc");
  EXPECT_EQ(cap.Text(), "...error: \"timeout\" must be a valid number\n");
}

TEST_F(OsCommand, UnknownWordIsParameterError) {
  EXPECT_EQ(Run("os exe=/bin/echo bogus"), "1");
  EXPECT_NE(cap.Text().find("OS err.1: parameter \"BOGUS\" not valid."), std::string::npos);
}

TEST_F(OsCommand, TimeOutTerminatesAndReportsErrorCode) {
  auto t0 = std::chrono::steady_clock::now();
  Run("os fl=V exe=/bin/sleep par= 10 =par wait=150 errcode=TIMEOUT");
  auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(spent, std::chrono::seconds(3));
  std::string t = cap.Text();
  EXPECT_NE(t.find(" timed out after 150 milliseconds\n"), std::string::npos) << t;
  EXPECT_NE(t.find("...exitCode: 143\n"), std::string::npos) << t;
  EXPECT_NE(t.find("TIMEOUT\n"), std::string::npos) << t;
}

TEST_F(OsCommand, NegativeWaitWaitsForTheEnd) {
  Run("os fl=V exe=/bin/sleep par= 0.3 =par wait=-1 errcode=TIMEOUT");
  EXPECT_EQ(cap.Text().find("timed out"), std::string::npos) << cap.Text();
  EXPECT_EQ(cap.Text().find("TIMEOUT"), std::string::npos);
}

TEST_F(OsCommand, MegabyteOfOutputDoesNotBlock) {
  char path[] = "/tmp/zolma_os_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string block(1024, 'x');
  block.back() = '\n';
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(write(fd, block.data(), block.size()), 1024);
  close(fd);
  auto t0 = std::chrono::steady_clock::now();
  Run(std::string("os exe=/bin/cat par= ") + path + " =par wait=5000");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_EQ(cap.Text().size(), 1024u * 1024u);  // trimmed output + line end
  unlink(path);
}

TEST_F(OsCommand, StartFailureAndSilence) {
  Run("os exe=/nonexistent/prog");
  EXPECT_EQ(cap.Text(), "...OS command error\n");
  Run("os fl=e exe=/bin/echo par= quiet =par");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_NE(Run("os fl=? exe=x").find("Help: OS"), std::string::npos);
}
}  // namespace

namespace {
// A program that writes without end: what is kept and printed stops at the
// program's 1 MB text limit, the rest is drained and thrown away, and one
// line says so. The kept part is stored as usual.
class OsCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFlag(cvf_echo);
    Dispatch("dimnew fl=e n=OSCAP t=STR s=2");
  }
  void TearDown() override { Dispatch("dimdel fl=e n=OSCAP"); }
  Capture cap;
};

TEST_F(OsCapture, EndlessOutputIsCutToTheTextLimit) {
  cap.Clear();
  EXPECT_EQ(Dispatch("os exe=/usr/bin/yes wait=1000 out=OSCAP.0"), "0");
  std::string t = cap.Text();
  EXPECT_NE(t.find("...output cut to its first 1048576 bytes, "), std::string::npos) << t.substr(0, 300);
  EXPECT_NE(t.find(" more bytes discarded\n"), std::string::npos) << t.substr(0, 300);
  EXPECT_LT(t.size(), 1000u);  // the output went to the DIM, not the console
  std::string kept = Dispatch("read fl=e OSCAP.0>S");
  EXPECT_EQ(kept.size(), 1048575u);  // "y" + line end pairs, the last line end trimmed
  EXPECT_EQ(kept.substr(0, 4), "y\ny\n");

  cap.Clear();  // without OUT= at most the limit is printed
  Dispatch("os exe=/usr/bin/yes wait=500");
  EXPECT_LT(cap.Text().size(), (size_t(1) << 20) + 200);
  EXPECT_NE(cap.Text().find("...output cut to its first 1048576 bytes"), std::string::npos);
}
}  // namespace
