#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "interp/lists.h"
#include "interp/substitutions.h"
#include "process/main_proc.h"
#include "process/proc_program.h"

namespace {
constexpr double kS = 1.0 / 86400.0;

TEST(ParseDuration, AddsPartsAndRejectsMalformedOnes) {
  struct Case {
    const char* text;
    double days;  // -1: invalid
  } cases[] = {
      {"15S", 15 * kS},
      {"1S.500MS", 1.5 * kS},
      {"2D.3H.4M.5S.6MS", 2 + 3 / 24.0 + 4 / 1440.0 + 5 * kS + 0.006 * kS},
      {"500ms.1s", 1.5 * kS},
      {" 10s ", 10 * kS},
      {"1S.1S.1S", 3 * kS},
      {"-5S", -5 * kS},
      {"1M", 60 * kS},
      {"0S", 0},
      {"", -1},
      {"S", -1},
      {"MS", -1},       // no number before the unit
      {"5", -1},        // one character
      {"5X", -1},
      {"1.5S", -1},     // "1" is a part of one character
      {"1S.", -1},      // empty part
      {"XS", -1},
      {"1E3S", -1},
      {"0X10S", -1},
  };
  for (const Case& c : cases) {
    double d = ParseDuration(c.text);
    if (c.days == -1) {
      EXPECT_EQ(d, -1) << c.text;
    } else {
      EXPECT_NEAR(d, c.days, 1e-12) << c.text;
    }
  }
}

TEST(RewriteProcessLines, SilencesCommandsAndDropsInvalidLines) {
  std::vector<std::string> loaded = {
      "/dir/zolma.cvp",
      "1; put Y.0 1",
      "cmp = X.0 , 1; for 10S; put Y.0 1|printline fl=E hello",
      "1;every 5S;  flag   echo_on  ",
      "2; put Y.0 1",                   // unknown condition: dropped
      "no separator at all",            // dropped
      "1;",                             // empty command part: dropped
      "ID=pippo;1;dimread fl=P x",
      "1;a|",                           // empty second command stays empty
      "EVERY -5S;1;a",
      ";a",                             // empty condition: dropped
      "Cmp FL=E x;b",
  };
  std::vector<std::string> expect = {
      "/dir/zolma.cvp",
      "1;put FL=e Y.0 1",
      "CMP FL=e = X.0 , 1;for 10S;put FL=e Y.0 1|printline fl=ee hello",
      "1;every 5S;flag FL=e echo_on",
      "ID=pippo;1;dimread fl=ePe x",
      "1;a FL=e|",
      "EVERY -5S;1;a FL=e",
      "CMP FL=e FL=e x;b FL=e",
  };
  EXPECT_EQ(RewriteProcessLines(loaded), expect);
  EXPECT_EQ(RewriteProcessLines({"RAM", "abc", "def"}), std::vector<std::string>{"RAM"});
}

// FL= inside a quoted string is data: it is neither silenced nor taken as
// the command's own flags (the command still gets FL=e).
TEST(RewriteProcessLines, LeavesFlagWordsInsideStringsAlone) {
  const struct {
    const char* line;
    const char* rewritten;
  } cases[] = {
      {"1; put S.0 'mode fl=E on'", "1;put FL=e S.0 'mode fl=E on'"},
      {"1; put S.0 'fl=x'", "1;put FL=e S.0 'fl=x'"},
      {"1; put S.0 'a fl=E' + 'b FL=e c'", "1;put FL=e S.0 'a fl=E' + 'b FL=e c'"},
      {"1; put fl=E S.0 'it''s fl=E'", "1;put fl=ee S.0 'it''s fl=E'"},
      {"1; printline 'x' fl=E", "1;printline 'x' fl=ee"},
      {"cmp = S.0>Q , 'fl=E x'; put S.1 'fl=E y' | printline fl=E z",
       "CMP FL=e = S.0>Q , 'fl=E x';put FL=e S.1 'fl=E y'|printline fl=ee z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteProcessLines({"RAM", c.line}), (std::vector<std::string>{"RAM", c.rewritten})) << c.line;
  }
}

TEST(BuildProcLine, TakesIdDurationsAndAppliesTables) {
  SetSubstitutions({"h", ">put", "SETY"});
  SetSymbols({"h", ">Y.0", "LAMP"});
  TprocLine l;
  BuildProcLine("ID=pippo;CMP FL=e = LAMP , 1;FOR 10S;EVERY 1M;SETY FL=e LAMP 1|b FL=e", 5.0, l);
  EXPECT_EQ(l.id, "pippo");
  EXPECT_EQ(l.condText, (std::vector<std::string>{"CMP FL=e = LAMP , 1", "FOR 10S", "EVERY 1M"}));
  EXPECT_EQ(l.conds, (std::vector<std::string>{"CMP FL=e = Y.0 , 1", "FOR 10S", "EVERY 1M"}));
  EXPECT_EQ(l.cmdText, (std::vector<std::string>{"SETY FL=e LAMP 1", "b FL=e"}));
  EXPECT_EQ(l.cmds, (std::vector<std::string>{"put FL=e Y.0 1", "b FL=e"}));
  EXPECT_NEAR(l.forTime, 10 * kS, 1e-15);
  EXPECT_NEAR(l.everyTime, 60 * kS, 1e-15);
  EXPECT_EQ(l.falseSince.load(), 5.0);
  EXPECT_EQ(l.lastRun.load(), 0.0);
  EXPECT_TRUE(l.enabled.load());
  EXPECT_FALSE(l.hasRun.load());
  SetSubstitutions({});
  SetSymbols({});

  // A bad duration keeps the line but turns the condition into "0"; an ID=
  // after the first field stays a condition.
  TprocLine bad;
  BuildProcLine("1;EVERY -5S;FOR x;ID=late;a", 0, bad);
  EXPECT_EQ(bad.conds, (std::vector<std::string>{"1", "0", "0", "ID=late"}));
  EXPECT_EQ(bad.condText, bad.conds);
  EXPECT_EQ(bad.id, "");
}

class SaveLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zolma_savelog_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path dir_;
};

TEST_F(SaveLogTest, AppendsAndKeepsTheLastMaxKiB) {
  std::string path = (dir_ / "rx.log").string();
  EXPECT_EQ(SaveLog(path, "\n<A>\nfirst", 10), "");
  EXPECT_EQ(Read(path), "\n<A>\nfirst\n");
  EXPECT_EQ(SaveLog(path, "second", 10), "");
  EXPECT_EQ(Read(path), "\n<A>\nfirst\nsecond\n");

  std::string big(3000, 'x');
  EXPECT_EQ(SaveLog(path, big + "END", 1), "");
  std::string text = Read(path);
  EXPECT_EQ(text.size(), 1025u);  // the last 1024 characters and the line end
  EXPECT_EQ(text.substr(text.size() - 4), "END\n");
}

TEST_F(SaveLogTest, ReportsAWriteErrorWithThePath) {
  std::string path = (dir_ / "missing" / "tx.log").string();
  std::string err = SaveLog(path, "x", 10);
  EXPECT_EQ(err.rfind("\"" + path + "\" error: Err.3", 0), 0u) << err;
}

// A failing disk (here a file-size limit) in either way of saving leaves
// the old log whole and adds nothing torn; the entries can be saved again.
TEST_F(SaveLogTest, AFailedSaveLeavesTheOldLogWhole) {
  struct Case {
    const char* name;
    int32_t maxKB;  // 0: appended; 1: the front is cut, the file replaced
  } cases[] = {{"appended", 0}, {"replaced", 1}};
  for (const Case& c : cases) {
    std::string path = (dir_ / (std::string(c.name) + ".log")).string();
    std::string old(900, 'o');
    ASSERT_EQ(SaveLog(path, old, 0), "");
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    sighandler_t was = signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = saved;
    r.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &r);
    std::string err = SaveLog(path, std::string(600, 'n'), c.maxKB);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, was);
    EXPECT_EQ(err, "\"" + path + "\" error: Err.2: file \"" + path + "\" write error.") << c.name;
    EXPECT_EQ(Read(path), old + "\n") << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), c.maxKB == 0 ? 1 : 2) << c.name;
  }
}

// A program killed in the middle of saving a big log leaves it whole: the
// old content, or the old content with the new entries.
TEST_F(SaveLogTest, AKillDuringASaveLeavesTheLogWhole) {
  std::string path = (dir_ / "big.log").string();
  std::string old(8 << 20, 'o');
  ASSERT_EQ(SaveLog(path, old, 0), "");
  for (int32_t maxKB : {0, 8 * 1024}) {
    for (int delayUs : {0, 2000, 20000}) {
      std::string before = Read(path);
      pid_t child = fork();
      if (child == 0) {
        SaveLog(path, std::string(4 << 20, 'n'), maxKB);
        _exit(0);
      }
      usleep(static_cast<useconds_t>(delayUs));
      kill(child, SIGKILL);
      int status;
      waitpid(child, &status, 0);
      std::string after = Read(path);
      bool unchanged = after == before;
      bool saved = after.size() > before.size() || (maxKB > 0 && after != before && after.back() == '\n' &&
                                                    after.find_first_not_of('o') != std::string::npos);
      EXPECT_TRUE(unchanged || saved) << maxKB << " " << delayUs << " size " << after.size();
      EXPECT_FALSE(after.empty());
      if (!unchanged && maxKB == 0) EXPECT_EQ(after.substr(0, before.size()), before);
    }
  }
}
// A log path that is a planted symlink is never written through, by either
// way of saving: the file it points at keeps its content.
TEST_F(SaveLogTest, ALinkAtTheLogPathIsRefused) {
  std::string victim = (dir_ / "victim").string();
  {
    std::ofstream f(victim, std::ios::binary);
    f << "keep\n";
  }
  struct Case {
    const char* name;
    int32_t maxKB;  // 0: appended; 1: the front is cut, the file replaced
  } cases[] = {{"appended", 0}, {"replaced", 1}};
  for (const Case& c : cases) {
    std::string path = (dir_ / (std::string(c.name) + ".log")).string();
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    std::string err = SaveLog(path, std::string(2000, 'p'), c.maxKB);
    EXPECT_NE(err, "") << c.name;
    EXPECT_EQ(Read(victim), "keep\n") << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.name;
  }
}

// A save killed in the middle leaves its temporary; the next save of that
// log removes it (and nothing else beside it).
TEST_F(SaveLogTest, AStaleTemporaryIsRemovedAtTheNextSave) {
  std::string path = (dir_ / "rx.log").string();
  {
    std::ofstream f(path, std::ios::binary);  // a log of an earlier run
    f << std::string(8 << 20, 'o');
  }
  pid_t child = fork();
  if (child == 0) {
    SaveLog(path, std::string(8 << 20, 'n'), 8 * 1024);
    _exit(0);
  }
  // Killed once its temporary exists.
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      n += e.path().filename().string().rfind(".rx.log.", 0) == 0;
    }
    return n;
  };
  for (int i = 0; i < 5000 && temporaries() == 0; ++i) usleep(1000);
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
  {
    std::ofstream keep((dir_ / ".rx.log.keep").string());  // not one of ours: stays
  }
  ASSERT_GE(temporaries(), 1);
  ASSERT_EQ(SaveLog(path, "next", 0), "");
  EXPECT_EQ(temporaries(), 1);  // .rx.log.keep
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".rx.log.keep"));
}
}  // namespace
