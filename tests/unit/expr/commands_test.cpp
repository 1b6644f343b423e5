/*
 * Runs EVAL, CMP, IF and PUT lines through the dispatcher and compares both the returned string
 * and the printed output. No DIM is created, so the operands are literals and a DIM address can
 * only fail. The two outputs are checked apart because flags change what is printed while the
 * result stays the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "test_support/capture.h"

namespace {

// A null printed text means that the output is not checked; an empty one demands that nothing was
// printed.
struct Line {
  const char* line;
  const char* result;
  const char* printed;
};

void RunLines(const Line* lines, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // Each line gets its own capture, so its output cannot mix with that of the line before.
    Capture cap;
    EXPECT_EQ(Dispatch(lines[k].line), lines[k].result) << lines[k].line;
    if (lines[k].printed) EXPECT_EQ(cap.Text(), lines[k].printed) << lines[k].line;
  }
}

TEST(EvalCommand, ResultsAndPrintedLines) {
  // "_ERR_" is the result of every failure here, and the reason appears only in the printed text.
  // FL=e silences the output, also when it is combined with V.
  const Line lines[] = {
      {"EVAL 1 + 2", "3", "3\n"},
      {"eval   7 /  2", "3.5", "3.5\n"},
      {"EVAL FL=e 2 ^ 10", "1024", ""},
      {"EVAL 'ab' + 'cd'", "abcd", "abcd\n"},
      {"EVAL 'a' + 1", "_ERR_",
       "...eval. error: Type mismatch: rtString<>rtInteger for expressions \"'a'\" and \"1\".\n_ERR_\n"},
      {"EVAL HELP", "_ERR_", "...eval. error: Unknown identifier: HELP\n_ERR_\n"},
      {"EVAL strtoint('x')", "_ERR_", ""},
      {"EVAL FL=V 3 * 0.1", "0.3", "...eval. expr.: \"3 * 0.1\"\n...eval. result: 0.3\n"},
      {"EVAL FL=eV 1", "1", ""},
      {"EVAL", "_ERR_", "_ERR_\n"},
      {"EVAL <D>2000.01.01.00.00.00.000", "36526", "36526\n"},
      {"EVAL <d>2000.01.01.12.00.00.000 + 1", "36527.5", nullptr},
      {"EVAL 2000.01.01.00.00.00.000.d - 36526", "0", nullptr},
      {"EVAL <D>2000.13.01.00.00.00.000", "_ERR_", nullptr},
      {"EVAL if(1 < 2, 'yes', 'no')", "yes", nullptr},
      {"EVAL case(2, 'none', 1, 'one', 2, 'two')", "two", nullptr},
      {"EVAL 'a  b'", "a b", nullptr},  // the command line folds blanks
  };
  RunLines(lines, std::size(lines));
}

TEST(EvalCommand, HelpFlagCancelsAndEndsTheScan) {
  Capture cap;
  EXPECT_EQ(Dispatch("EVAL FL=H 1 + 1"), "_ERR_");
  EXPECT_NE(cap.Text().find("Help: EVAL"), std::string::npos);
  // The help is shown instead of the calculation, so no line with the result 2 may appear.
  EXPECT_EQ(cap.Text().find("\n2\n"), std::string::npos);
  cap.Clear();
  // FL=? returns the help as the result and prints nothing.
  EXPECT_NE(Dispatch("EVAL FL=? 1").find("Help: EVAL"), std::string::npos);
  EXPECT_EQ(cap.Text(), "");
}

TEST(CmpCommand, Comparisons) {
  // "1" and "0" are the answers, and "-1" means that no comparison took place. The operator is
  // taken out as a separate word, so "1 + 1 , 2 =" compares 2 with 2.
  const Line lines[] = {
      {"CMP = 1 , 1.0", "1", "1\n"},
      {"CMP = 'a' , 'a'", "1", nullptr},
      {"CMP < 'abc' , 'abd'", "1", nullptr},
      {"CMP < 'ab' , 'abc'", "1", nullptr},
      {"CMP > 'b' , 'abc'", "1", nullptr},
      {"CMP = 2 , 10", "0", nullptr},
      {"CMP < 2 , 10", "1", nullptr},          // numbers, not texts
      {"CMP 1 , 1", "-1", "...CMP format error\n"},
      {"CMP 1 , = 2 >= 1", "0", "0\n"},       // ">=" stays in expression 2
      {"CMP 1 + 1 , 2 =", "1", nullptr},       // the operator may stand anywhere
      {"CMP FL=e = 1 , 1", "1", ""},
      {"CMP = 1 , x", "-1", ""},
      {"CMP FL=V = 1 , x", "-1",
       "1\n...eval. error: Unknown identifier: x\n_ERR_\n...CMP eval. error: Exp1=1 Exp2=_ERR_\n"},
      {"CMP FL=V <> 1 , 2", "1", "1\n2\n...CMP[N] \"1\" <> \"2\" = 1\n"},
      {"CMP FL=V = 'a' , 'a'", "1", "a\na\n...CMP[S] \"a\" = \"a\" = 1\n"},
      {"CMP 1 , 2 + 3", "-1", "-1\n"},          // no operator
      {"CMP = 1 , 1 , + 2", "0", nullptr},      // further "," words are dropped: 1 + 2
      {"CMP HELP = 1 , 1", "0", nullptr},
  };
  RunLines(lines, std::size(lines));
}

TEST(IfCommand, BranchesAndFlags) {
  // IF returns what the chosen branch returned, such as 42 from EVAL, and falls back to the result
  // of CMP when there is no branch to run. After a failed comparison neither branch runs, and the
  // result is "-1". FL=e on IF drops its listing, but a plain CMP inside still prints its own
  // value.
  const Line lines[] = {
      {"IF CMP = 1 , 1 THEN PRINTLINE yes ELSE PRINTLINE no", "0",
       " IF CMP = 1 , 1\n THEN PRINTLINE yes\n ELSE PRINTLINE no\n1\nyes\n"},
      {"IF FL=e CMP = 1 , 2 THEN PRINTLINE yes ELSE PRINTLINE FL=E no", "0", "0\n"},
      {"IF FL=e CMP FL=V = 1 , 2 THEN PRINTLINE yes", "0", ""},
      {"IF FL=e CMP = 1 , 2 THEN PRINTLINE yes", "0", "0\n"},
      {"IF FL=e CMP = 1 , x THEN PRINTLINE yes ELSE PRINTLINE no", "-1", ""},
      {"IF FL=e CMP FL=e = 1 , 1 THEN EVAL FL=e 6 * 7", "42", ""},
      {"IF FL=e THEN EVAL 1", "-1", ""},
      {"IF FL=e CMP FL=e = 1 , 1 THEN", "1", ""},
      // Before CMP every word but FL= is ignored: a THEN or ELSE there opens nothing.
      {"IF FL=e THEN PRINTLINE a CMP FL=e = 1 , 1", "1", ""},
      {"IF FL=e ELSE PRINTLINE b CMP FL=e = 1 , 2", "0", ""},
      {"IF FL=e then printline a cmp FL=e = 1 , 1 then printline c", "0", "c\n"},
  };
  RunLines(lines, std::size(lines));
}

TEST(PutValCommand, RefusesWithoutAValidDestination) {
  // The destination is needed before anything can be stored, so an unknown DIM gives "_ERR_" even
  // though the expression is valid. FL=H cancels the command with the same result.
  const Line lines[] = {
      {"PUT NOSUCH.0 1", "_ERR_", "...destination DIM address error\n"},
      {"PUT NOSUCH.0", "_ERR_", ""},
      {"PUT FL=H X.0 1", "_ERR_", nullptr},
  };
  RunLines(lines, std::size(lines));
}

}  // namespace
