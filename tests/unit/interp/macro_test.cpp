/*
 * Runs macro files through Dispatch and checks both the printed text and the returned string.
 * Entry lines are commands that are dispatched in turn, so a macro can call itself; gMacroNest
 * counts the open levels and has to be 0 again after a run. What is printed depends on the fl=
 * word and on the global echo flag, and SilenceLine, tested alone first, rewrites the fl= word of
 * a single line.
 */
#include <gtest/gtest.h>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/macro.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"

// A line without a flag word gets fl=e right after its command. In an existing word 'E' gives way
// to 'e' and the other letters stay, so V becomes eV.
TEST(SilenceLine, RewritesLocalFlags) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"printline hello", "printline fl=e hello"},
      {"flag FL=E echo_off", "flag FL=e echo_off"},
      {"flag FL=V info", "flag FL=eV info"},
      {"flag fl=Ee info", "flag fl=ee info"},
  };
  for (const Case& c : cases) EXPECT_EQ(SilenceLine(c.in), c.out);
}

class MacroTest : public ::testing::Test {
 protected:
  TempDir dir;
  Capture cap;
};

TEST_F(MacroTest, RunsEntryLinesAndReturnsEmpty) {
  std::string m = dir.Write("m.txt", "hdr\n\\\\\\printline hello\n>>>comment result\n\\\\\\flag info\n");
  EXPECT_EQ(Dispatch("macro file=" + m), "");
  // Only the two entry lines run: "hdr" is a comment, and the '>>>' line is not executed.
  EXPECT_EQ(cap.Text(), "...loading macro file " + m + " ...\n...loaded.\nhello\nFlags:\nECHO ON\nBINECHO OFF\nMENU OFF\n");
  cap.Clear();
  EXPECT_EQ(Dispatch("MACRO FL=e FILE=" + m), "");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_EQ(gMacroNest.load(), 0);
}

TEST_F(MacroTest, MacroEndStopsTheRun) {
  std::string m = dir.Write("m.txt", "\\\\\\printline a\n\\\\\\_macroend\n\\\\\\printline b\n");
  Dispatch("macro fl=V file=" + m);
  std::string out = cap.Text();
  EXPECT_NE(out.find("1> printline a ..."), std::string::npos);
  EXPECT_NE(out.find("2> _macroend ..."), std::string::npos);
  // The lines after _macroend are not even announced, although fl=V announces each line before it
  // runs.
  EXPECT_EQ(out.find("printline b"), std::string::npos);
  EXPECT_EQ(gMacroNest.load(), 0);
}

TEST_F(MacroTest, SelfCallingMacroStopsAtTheNestingLimit) {
  // The path is put together before the file exists because the macro's own text has to contain
  // it.
  std::string m = dir.path() + "/self.txt";
  dir.Write("self.txt", "\\\\\\printline level\n\\\\\\macro fl=V file=" + m + "\n");
  Dispatch("macro fl=V file=" + m);
  std::string out = cap.Text();
  size_t levels = 0;
  // The newlines on both sides keep the announcement "printline level ..." from being counted.
  // Stepping by one leaves the closing newline free to open the next match.
  for (size_t pos = 0; (pos = out.find("\nlevel\n", pos)) != std::string::npos; ++pos) ++levels;
  // The outer call and four nested ones print; the next call finds the nest at 5 and is skipped,
  // and every level still counts itself down.
  EXPECT_EQ(levels, 5u);
  EXPECT_NE(out.find(" !!! current macro nest 5 >= 5 !!!\n !!! macro skipped !!!"), std::string::npos);
  EXPECT_EQ(gMacroNest.load(), 0);
}

TEST_F(MacroTest, ListShowsLinesOnlyWithVerbose) {
  std::string m = dir.Write("m.txt", "\\\\\\printline x\n");
  Dispatch("macro list file=" + m);
  EXPECT_EQ(cap.Text(), "...loading macro file " + m + " ...\n...loaded.\n");
  cap.Clear();
  Dispatch("macro list fl=V file=" + m);
  EXPECT_EQ(cap.Text(), "...loading macro file " + m + " ...\n...loaded.\n[current macro nest = 0/5]\nMacro cmd line 0: " + m +
                            "\nMacro cmd line 1: printline x\n\n");
}

TEST_F(MacroTest, LoadErrorAndHelpResults) {
  EXPECT_EQ(Dispatch("macro file=/nonexistent/x"), "");
  EXPECT_NE(cap.Text().find("...load error."), std::string::npos);
  cap.Clear();
  EXPECT_EQ(Dispatch("macro fl=e help"), "0");
  EXPECT_EQ(Dispatch("macro fl=e help xyz"), "1");
}

TEST_F(MacroTest, SilentRunSilencesEveryLine) {
  std::string m = dir.Write("m.txt", "\\\\\\flag FL=E xyz\n\\\\\\printline hi\n");
  Dispatch("flag echo_off");
  Dispatch("macro file=" + m);
  // The echo flag is global and has to be switched back on, or later tests would capture nothing.
  // The macro's own FL=E does not break the silence.
  Dispatch("flag echo_on");
  EXPECT_EQ(cap.Text(), "");
}
