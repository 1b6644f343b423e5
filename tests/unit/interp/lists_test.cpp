/*
 * Follows a list from its marked-up source to the rewriting of command lines. ReadTextFile and
 * WriteTextFile give text or an error message, LoadList reduces a FILE= or RAM= source to its kept
 * lines, and loadsub and loadsym store such lines as the substitution or symbol table that
 * ApplySubstitutions and ApplySymbols work from. In a table, an element that starts with '>' sets
 * the replacement for the patterns after it. Both tables outlive a single test, so the fixture
 * empties them after each one.
 */
#include <gtest/gtest.h>

#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "interp/substitutions.h"
#include "payload/base64.h"
#include "test_support/capture.h"
#include "test_support/temp_dir.h"

TEST(ReadTextFile, MessagesAndLineEnds) {
  TempDir d;
  std::string p = d.Write("a.txt", "one\r\ntwo\rthree\nfour");
  TextFileResult r = ReadTextFile(p);
  ASSERT_TRUE(r.ok);
  // CR LF, a lone CR and a lone LF each count as one line end, and the unterminated last line gets
  // one too, so four input lines give exactly four '\n'.
  EXPECT_EQ(r.text, "one\ntwo\nthree\nfour\n");

  r = ReadTextFile(d.path() + "/missing.txt");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Err.1: file \"" + d.path() + "/missing.txt\" not found.");

  // The parent directory does not exist, so the write fails with Err.3; Err.1 is the answer for a
  // missing file on reading.
  r = WriteTextFile(d.path() + "/no/such/dir/x.txt", "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Err.3: file \"" + d.path() + "/no/such/dir/x.txt\" I/O error.");

  ASSERT_TRUE(WriteTextFile(d.path() + "/w.txt", "abc").ok);
  EXPECT_EQ(ReadTextFile(d.path() + "/w.txt").text, "abc\n");
}

TEST(LoadList, KeepsResultAndEntryLinesAndJoinsContinuations) {
  TempDir d;
  std::string p = d.Write("l.txt",
                          "header comment\n"
                          ">>>dimread\n"
                          "\\\\\\rd\n"
                          "\t\\\\\\a   b\t c  \n"
                          "\\\\\\long >\n"
                          "tail\n"
                          "\\\\\\glued>\n"
                          "on\n"
                          "\\\\\\x\n"       // too short: a comment
                          ">>>>abc\n"       // fourth character '>': a comment
                          "free text\n");
  // A result line keeps one of its three '>', an entry line loses all three backslashes, and
  // "\n\r" closes each kept line. White space before the marker is accepted and inner runs shrink
  // to one blank. A trailing '>' joins the next line and only the '>' itself is dropped, so "long
  // >" plus "tail" keeps its blank while "glued>" plus "on" becomes "gluedon".
  EXPECT_EQ(LoadList("FILE=" + p, false), ">dimread\n\rrd\n\ra b c\n\rlong tail\n\rgluedon\n\r");
  std::string withHeader = LoadList("file=" + p, true);
  // The header is the bare path, without the "file=" keyword; the 2 covers the "\n\r" behind it.
  EXPECT_EQ(withHeader.substr(0, p.size() + 2), p + "\n\r");
}

TEST(LoadList, FailuresGiveEmptyText) {
  // A missing file, undecodable RAM data and an unknown keyword all give empty text, even though
  // the header was asked for. Callers can thus tell a failed load from a list that merely has no
  // entries.
  EXPECT_EQ(LoadList("FILE=/nonexistent/zzz", true), "");
  EXPECT_EQ(LoadList("RAM=!!!", true), "");
  EXPECT_EQ(LoadList("XYZ=abc", true), "");
  EXPECT_EQ(LoadList("RAM=" + Base64Encode("\\\\\\flag info\n"), true), "RAM\n\rflag info\n\r");
  // A readable source without kept lines gives the header alone.
  EXPECT_EQ(LoadList("RAM=" + Base64Encode("just a comment\n"), true), "RAM\n\r");
}

class SubstitutionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The tables are global; entries left here would rewrite lines in whichever test runs next.
    SetSubstitutions({});
    SetSymbols({});
  }
};

TEST_F(SubstitutionTest, SubstitutionsMatchAnywhereIgnoringCase) {
  // "hdr" stands before any '>' element and so never acts as a pattern. "rd" is found inside words
  // as well: BORDER is BO + RD + ER and becomes BOdimreadER, with the untouched letters keeping
  // their case.
  SetSubstitutions({"hdr", ">dimread", "rd"});
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"rd X", "dimread X"},
      {"RD X", "dimread X"},
      {"BORDER", "BOdimreadER"},
      {"none here", "none here"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplySubstitutions(c.in), c.out) << c.in;
}

TEST_F(SubstitutionTest, PatternBeforeAnyResultLineNeverApplies) {
  // "early" has no '>' element before it and stays as it is, while "pat" skips the bare ">" and
  // takes "late".
  SetSubstitutions({"hdr", "early", ">", ">late", "pat"});
  EXPECT_EQ(ApplySubstitutions("early pat"), "early late");
  // A bare ">" gives no replacement: the search goes on backwards.
  SetSubstitutions({"hdr", ">first", ">", "x"});
  EXPECT_EQ(ApplySubstitutions("x"), "first");
}

TEST_F(SubstitutionTest, IncomingLineIsSearchedNotTheWorkingText) {
  // "b" does not occur in the incoming line, so the replacement of "a" by "b" is not rewritten again.
  SetSubstitutions({"hdr", ">b", "a", ">c", "b"});
  EXPECT_EQ(ApplySubstitutions("a"), "b");
  // The shorter pattern listed first spoils the longer one.
  SetSubstitutions({"hdr", ">S1", "ing.ext.l.auto", ">S2", "ing.ext.l.auto.sts"});
  // Both patterns occur in the incoming line, so both are tried. The first turns the working text
  // into "S1.sts", where the second no longer finds anything to replace.
  EXPECT_EQ(ApplySubstitutions("ing.ext.l.auto.sts"), "S1.sts");
  SetSubstitutions({"hdr", ">S2", "ing.ext.l.auto.sts", ">S1", "ing.ext.l.auto"});
  EXPECT_EQ(ApplySubstitutions("ing.ext.l.auto.sts ing.ext.l.auto"), "S2 S1");
}

TEST_F(SubstitutionTest, SymbolsNeedABlankOrTheEndOfLine) {
  // The blank or line end decides only whether the rule applies; once it does, every occurrence is
  // replaced. "put levels 5" has no "level" before a blank and stays, but in "put levels level"
  // the last word triggers the rule and "levels" becomes "TANK.1s" as well.
  SetSymbols({"hdr", ">TANK.1", "level"});
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"put level 5", "put TANK.1 5"},
      {"put levels 5", "put levels 5"},
      {"put level", "put TANK.1"},
      {"put levels level", "put TANK.1s TANK.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplySymbols(c.in), c.out) << c.in;
}

TEST_F(SubstitutionTest, LoadSubAndLoadSymThroughDispatch) {
  TempDir d;
  std::string sub = d.Write("s.sub", ">>>dimread\n\\\\\\rd\n>>>TANK.1\n\\\\\\aa\n\\\\\\bb\n");
  Capture cap;
  std::string r = Dispatch("loadsub file=" + sub);
  EXPECT_EQ(r, sub + "\n\r>dimread\n\rrd\n\r>TANK.1\n\raa\n\rbb\n\r");
  EXPECT_EQ(cap.Text(), "...loading Subst. file " + sub + " ...\n...loaded.\n");
  cap.Clear();
  // Six elements: the header with the path, two '>' lines and the three patterns rd, aa and bb.
  EXPECT_EQ(SubstitutionsSnapshot()->elements.size(), 6u);

  EXPECT_EQ(Dispatch("loadsub RAM=!!!"), "");
  EXPECT_EQ(cap.Text(), "...loading Subst. RAM data ...\n...load error.\n");
  EXPECT_EQ(SubstitutionsSnapshot()->elements.size(), 6u) << "old table stays";
  cap.Clear();
  // The table above would rewrite the temporary paths below ("rd" may occur in them).
  SetSubstitutions({});

  std::string sym1 = d.Write("a.txt", ">>>  X.1\n\\\\\\lvl\n");
  std::string sym2 = d.Write("b.txt", ">>>Y\n\\\\\\other\n");
  Dispatch("loadsym fl=e file=" + sym1 + " file=" + sym2);
  auto t = SymbolsSnapshot();
  // Header, replacement and pattern of a.txt only: of two file= words the first is used. fl=e
  // keeps the loading messages away, which the empty capture below confirms.
  ASSERT_EQ(t->elements.size(), 3u);
  EXPECT_EQ(t->elements[1], ">X.1") << "compacted, '> ' folded";
  EXPECT_EQ(cap.Text(), "");

  // The returned text still has the blank in "> X.1"; only the stored table folds it to ">X.1".
  // The type= word replaces the name in the loading message.
  EXPECT_EQ(Dispatch("loadsym type=Symb. file=" + sym1), sym1 + "\n\r> X.1\n\rlvl\n\r");
  EXPECT_NE(cap.Text().find("...loading Symb. file "), std::string::npos);
}
