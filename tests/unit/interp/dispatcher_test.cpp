/*
 * Command lines go through Dispatch or RunQuiet, and both the returned string and the captured
 * console text are checked, since a command can fail silently. "0" means success and "1" a
 * rejected parameter; an unknown word returns an empty string. The flags outlive a single command,
 * so tests that change them set them back.
 */
#include <gtest/gtest.h>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "test_support/capture.h"

// Trimming also removes control characters at the ends, not just blanks, as the \x01 row shows.
TEST(CompactSpaces, FoldsTabsTrimsAndCollapses) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  dimread   X  ", "dimread X"},
      {"dimread\tX", "dimread X"},
      {"\t\t a \t b\r\n", "a b"},
      {"", ""},
      {"   ", ""},
      {"a\x01", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompactSpaces(c.in), c.out) << c.in;
}

TEST(Dispatch, UnknownWordPrintsInvalidCommandUnlessQuiet) {
  Capture cap;
  EXPECT_EQ(Dispatch("foo"), "");
  EXPECT_EQ(cap.Text(), "Invalid command\n > FOO\n");
  cap.Clear();
  EXPECT_EQ(Dispatch("foo", true), "");
  EXPECT_EQ(RunQuiet("foo"), "");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_EQ(Dispatch("   "), "");
  EXPECT_EQ(cap.Text(), "");
}

TEST(Dispatch, SkeletonFlagsHelpAndParameterErrors) {
  Capture cap;
  // With FL=? the help comes back as the result instead of being printed, and the action is
  // skipped, so echo stays on.
  std::string help = Dispatch("FLAG FL=? ECHO_OFF");
  EXPECT_NE(help.find("Help: FLAG"), std::string::npos);
  EXPECT_TRUE(HasFlag(cvf_echo));
  EXPECT_EQ(cap.Text(), "");

  // FL=e hides the message only; the result still reports the bad parameter.
  EXPECT_EQ(Dispatch("FLAG FL=eE XYZ"), "1");
  EXPECT_EQ(cap.Text(), "");

  EXPECT_EQ(Dispatch("flag xyz"), "1");
  EXPECT_EQ(cap.Text(), "FLAG err.1: parameter \"XYZ\" not valid.\n");
  cap.Clear();

  // HELP prints the help text and skips the action; the bad parameter is still reported.
  EXPECT_EQ(Dispatch("flag help xyz"), "1");
  EXPECT_TRUE(cap.Text().find("Help: FLAG") != std::string::npos);
  EXPECT_TRUE(cap.Text().find("FLAG err.1: parameter \"XYZ\" not valid.") != std::string::npos);
}

TEST(Dispatch, FlagChangesTakeEffectForTheNextParameter) {
  Capture cap;
  // Parameters act from left to right, so INFO already finds echo switched off and prints nothing.
  EXPECT_EQ(Dispatch("FLAG ECHO_OFF INFO"), "0");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_FALSE(HasFlag(cvf_echo));
  EXPECT_EQ(Dispatch("FLAG ECHO_ON BINECHO_ON FLAG_X INFO"), "1");
  EXPECT_EQ(cap.Text(), "FLAG err.1: parameter \"FLAG_X\" not valid.\nFlags:\nECHO ON\nBINECHO ON\nMENU OFF\n");
  Dispatch("flag fl=e binecho_off");
}

TEST(Dispatch, QuestionMarkAndTestPrintWhateverTheEcho) {
  Capture cap;
  Dispatch("flag echo_off");
  EXPECT_EQ(Dispatch("?"), "");
  EXPECT_NE(cap.Text().find("To get some help type the commands\n"), std::string::npos);
  cap.Clear();
  EXPECT_EQ(Dispatch("test"), "");
  EXPECT_EQ(cap.Text(), "TEST\n");
  Dispatch("flag echo_on");
}

// A leading quote marks a word as plain text and is itself dropped, which lets FL=e or help be
// printed. The option letter is case-sensitive: FL=e silences the line, FL=E does not.
TEST(PrintLine, WordsBlanksAndEscapes) {
  struct Case {
    const char* line;
    const char* out;
  } cases[] = {
      {"PRINTLINE A S=4 B", "A    B\n"},
      {"PRINTLINE", "\n"},
      {"PRINTLINE A S=x B", " B\n"},
      {"PRINTLINE FL=E A", " A\n"},
      {"PRINTLINE \"FL=e x", "FL=e x\n"},
      {"PRINTLINE FL=e A", ""},
      {"PRINTLINE \"help", "help\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(Dispatch(c.line), "0");
    EXPECT_EQ(cap.Text(), c.out) << c.line;
  }
}

TEST(RunQuiet, AddsSilentFlagAndRefusesInteractiveLines) {
  Capture cap;
  EXPECT_EQ(RunQuiet("flag xyz"), "1");          // becomes flag xyz fl=e: no message
  EXPECT_EQ(RunQuiet("FLAG FL=V XYZ"), "1");     // FL=Ve
  EXPECT_EQ(RunQuiet("quit"), "");
  EXPECT_EQ(RunQuiet("INFO ALL"), "");
  EXPECT_EQ(RunQuiet("ENDX"), "");
  EXPECT_EQ(cap.Text(), "");
}

// Positions count from 0, and "B" at 1 is passed over for "b" at 2.
TEST(IndexOfText, ExactCaseSensitive) {
  std::vector<std::string> l = {"a", "B", "b"};
  EXPECT_EQ(IndexOfText(l, "b"), 2);
  EXPECT_EQ(IndexOfText(l, "c"), -1);
}
