// ALLOW= judges a received line by the command word the dispatcher will run,
// after substitutions and symbols; SIGN= options are read as documented.
#include <gtest/gtest.h>

#include "comm/link_guard.h"
#include "interp/dispatcher.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"

TEST(LinkGuard, AllowJudgesTheRewrittenCommandWord) {
  TempDir d;
  Capture cap;
  // "mk" stands for DIMNEW and "bye" for QUIT.
  std::string sub = d.Write("s.sub", ">>>dimnew\n\\\\\\mk\n>>>quit\n\\\\\\bye\n");
  ASSERT_NE(Dispatch("loadsub file=" + sub), "");
  const std::vector<std::string> rx = {"UDP", "ANY", "5000", "allow=put/PrintLine"};
  struct Case {
    const char* line;
    bool allowed;
    const char* word;
  } cases[] = {
      {"put V.0 1", true, "PUT"},
      {"  PUT   V.0 1", true, "PUT"},
      {"printline hello", true, "PRINTLINE"},
      {"dimnew n=X t=byte", false, "DIMNEW"},
      {"mk n=X t=byte", false, "DIMNEW"},
      {"bye", false, "QUIT"},
      {"NOSUB put V.0 1", true, "PUT"},
      {"nosub mk n=X", false, "MK"},
      {"putx V.0 1", false, "PUTX"},
      {"", false, ""},
      {"macro ram=AAAA", false, "MACRO"},
  };
  for (const Case& c : cases) {
    std::string word;
    EXPECT_EQ(ReceivedLineAllowed(rx, c.line, word), c.allowed) << c.line;
    EXPECT_EQ(word, c.word) << c.line;
  }
  // Without ALLOW= every line runs.
  std::string word;
  EXPECT_TRUE(ReceivedLineAllowed({"UDP", "ANY", "5000"}, "mk n=X", word));
  // Two ALLOW= words add up; an empty entry allows nothing.
  EXPECT_TRUE(ReceivedLineAllowed({"FILE", "ALLOW=put", "ALLOW=eval//"}, "eval 1+1", word));
  EXPECT_FALSE(ReceivedLineAllowed({"FILE", "ALLOW="}, "put V.0 1", word));
  Dispatch("loadsub fl=e RAM=" "Pj4+eAo=");  // back to a one-entry table
}

TEST(LinkGuard, SignOptions) {
  EXPECT_FALSE(SignWanted({"UDP", "ANY", "5000"}));
  EXPECT_FALSE(SignWanted({"SIGN=Y"}));  // element 0 is the kind
  EXPECT_TRUE(SignWanted({"UDP", "ANY", "5000", "sign=y"}));
  EXPECT_FALSE(SignWanted({"UDP", "ANY", "5000", "SIGN=N"}));
  EXPECT_EQ(SignKey({"UDP", "KEY=a", "key=Bc"}), "Bc");
  struct Case {
    const char* word;
    int64_t ms;
  } cases[] = {{"SIGNWIN=5", 5000}, {"signwin=86400", 86400000}, {"SIGNWIN=0", 30000},
               {"SIGNWIN=86401", 30000}, {"SIGNWIN=-3", 30000}, {"SIGNWIN=x", 30000}};
  for (const Case& c : cases) EXPECT_EQ(SignWindowMs({"UDP", c.word}), c.ms) << c.word;
  EXPECT_EQ(SignWindowMs({"UDP"}), 30000);
}
