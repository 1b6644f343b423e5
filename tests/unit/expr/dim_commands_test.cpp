// EVAL, PUTVAL, CMP, IF, DIMOP and DIMSWAP on real DIMs.
#include <gtest/gtest.h>

#include <string>

#include "interp/dispatcher.h"
#include "payload/base64.h"
#include "test_support/capture.h"

namespace {

class DimExprTest : public ::testing::Test {
 protected:
  // All set-up goes through command lines, starting with DELALLDIM so that DIMs left by an earlier
  // test cannot clash. The sizes matter: A is shorter than R, and ZAZA has only three elements,
  // which lets the tests see where copying stops.
  void SetUp() override {
    Dispatch("DELALLDIM FL=e");
    Dispatch("DIMNEW FL=e NAME=BUBU TYPE=I16 SIZE=100");
    Dispatch("DIMNEW FL=e NAME=ZAZA TYPE=STR SIZE=3");
    Dispatch("DIMNEW FL=e NAME=R TYPE=R32 SIZE=8");
    Dispatch("DIMNEW FL=e NAME=A TYPE=I16 SIZE=5");
    Dispatch("DIMNEW FL=e NAME=T TYPE=DT SIZE=2");
    Dispatch("DIMNEW FL=e NAME=Z TYPE=ZEB");
  }
  void TearDown() override { Dispatch("DELALLDIM FL=e"); }
  static std::string Q(const std::string& line) { return Dispatch(line); }
  // With OP= DST and I=-1 DIMOP changes nothing and returns all elements as one string. Each
  // element is followed by a blank, and strings are quoted, so the result can be pasted between
  // SRCSTART= and =SRCEND.
  static std::string Print(const std::string& dim) { return Dispatch("DIMOP FL=e DST=" + dim + " I=-1 OP= DST"); }
};

TEST_F(DimExprTest, EvalReplacesWholeWordAddresses) {
  Q("WRITE FL=e BUBU.0 5");
  Q("WRITE FL=e ZAZA.0 hi");
  Q("WRITE FL=e T.0 2024.08.04.06.00.00.000");
  // Only a word that is an address as a whole is replaced, so "BUBU.0*2" is left alone and fails
  // as an expression. Blanks also decide what ">" means: "bubu.0>HI16" asks for a type, while "T.0
  // > 45508" compares 45508.25 with 45508 and gives -1 for true. A leading double quote yields the
  // address itself instead of the value, but the address still has to exist.
  struct {
    const char* line;
    const char* result;
  } cases[] = {
      {"EVAL FL=e BUBU.0 * 2", "10"},
      {"EVAL FL=e BUBU.0*2", "_ERR_"},
      {"EVAL FL=e bubu.0>HI16 + 1", "6"},  // "$0005" reads as a hexadecimal number
      {"EVAL FL=e ZAZA.0>Q + ' there'", "hi there"},
      {"EVAL FL=e \"ZAZA.0", "ZAZA.0"},
      {"EVAL FL=e \"NOSUCH.0", "_ERR_"},
      {"EVAL FL=e T.0 > 45508", "-1"},
      {"EVAL FL=e BUBU.TYPE>Q", "I16"},
      {"EVAL FL=e BUBU.100", "_ERR_"},
  };
  for (const auto& c : cases) EXPECT_EQ(Q(c.line), c.result) << c.line;
}

TEST_F(DimExprTest, PutValStoresThroughWrite) {
  Q("WRITE FL=e BUBU.0 123");
  Q("WRITE FL=e BUBU.99 456");
  EXPECT_EQ(Q("PUT FL=e BUBU.3 BUBU.0 + BUBU.99"), "0");
  EXPECT_EQ(Q("READ FL=e BUBU.3"), "579");
  // The expression gives 3.5, and the destination type decides what is kept: the I16 element
  // stores 3, the R32 element further down stores 3.5.
  EXPECT_EQ(Q("PUT FL=e BUBU.0 7 / 2"), "0");
  EXPECT_EQ(Q("READ FL=e BUBU.0"), "3");
  EXPECT_EQ(Q("PUTVAL FL=e R.0 7 / 2"), "0");
  EXPECT_EQ(Q("READ FL=e R.0"), "3.5");
  // The element is filled first so that storing the empty string is visible.
  Q("WRITE FL=e ZAZA.0 full");
  EXPECT_EQ(Q("PUT FL=e ZAZA.0 ''"), "0");
  EXPECT_EQ(Q("READ FL=e ZAZA.0>Q"), "''");
  EXPECT_EQ(Q("PUT FL=e ZAZA.1 'a' + 'b'"), "0");
  EXPECT_EQ(Q("READ FL=e ZAZA.1"), "ab");
  // True is -1 in expressions, and that number is what reaches the element.
  EXPECT_EQ(Q("PUT FL=e BUBU.1 1 < 2"), "0");
  EXPECT_EQ(Q("READ FL=e BUBU.1"), "-1");
  Capture cap;
  EXPECT_EQ(Q("PUT NOSUCH.0 1"), "_ERR_");
  EXPECT_EQ(Q("PUT BUBU.0 1 +"), "_ERR_");
  EXPECT_EQ(Q("PUT BUBU.0 strtoint('x')"), "_ERR_");
  EXPECT_EQ(cap.Text(), "...destination DIM address error\n...expression error\n...expression error\n");
  // Neither of the failed expressions touched the element; it still holds the 3 stored above.
  EXPECT_EQ(Q("READ FL=e BUBU.0"), "3");
}

TEST_F(DimExprTest, CmpAndIfOnDims) {
  Q("WRITE FL=e BUBU.0 1");
  EXPECT_EQ(Q("CMP FL=e = BUBU.0 , 1"), "1");
  EXPECT_EQ(Q("IF FL=e CMP = 1 , 1 THEN PUT BUBU.0 5 ELSE PUT BUBU.0 6"), "0");
  EXPECT_EQ(Q("READ FL=e BUBU.0"), "5");
  EXPECT_EQ(Q("IF FL=e CMP = 1 , 2 THEN PUT BUBU.0 7"), "0");
  EXPECT_EQ(Q("READ FL=e BUBU.0"), "5");
  // The comparison fails on x, so neither THEN nor ELSE may write; the 5 read next proves it.
  EXPECT_EQ(Q("IF FL=e CMP = 1 , x THEN PUT BUBU.0 7 ELSE PUT BUBU.0 8"), "-1");
  EXPECT_EQ(Q("READ FL=e BUBU.0"), "5");
}

TEST_F(DimExprTest, DimOpSourceForms) {
  // The steps of this test build on each other, so the contents left by one are the input of the
  // next. Here 0.34 is cut to 0 in the I16 destination.
  EXPECT_EQ(Q("DIMOP FL=e DST=A I=5 SRCSTART= 123 4567 0.34 2345 7000 =SRCEND OP=COPY SRC"), "0");
  EXPECT_EQ(Print("A"), "123 4567 0 2345 7000 ");
  // The copy ends with the shorter side: A supplies five values, and the last three elements of R
  // keep their zeros.
  EXPECT_EQ(Q("DIMOP FL=e DST=R SRC=A.0 I=-1 OP=COPY SRC"), "0");
  EXPECT_EQ(Print("R"), "123 4567 0 2345 7000 0 0 0 ");
  // <F> holds the source at one element, so 4567 from A.1 is repeated into R.2, R.3 and R.4.
  EXPECT_EQ(Q("DIMOP FL=e DST=R.2 SRC=<F>A.1 I=3 OP=COPY SRC"), "0");
  EXPECT_EQ(Print("R"), "123 4567 4567 4567 4567 0 0 0 ");
  EXPECT_EQ(Q("DIMOP FL=e DST=R SRC=R.0 I=-1 OP= DST + 1"), "0");
  EXPECT_EQ(Print("R"), "124 4568 4568 4568 4568 1 1 1 ");
  // The operation reads the old destination value before it is replaced: 123 * 124 gives 15252.
  // Past the end of A nothing is calculated, so the three ones remain.
  EXPECT_EQ(Q("DIMOP FL=e DST=R SRC=A.0 I=-1 OP= SRC * DST"), "0");
  EXPECT_EQ(Print("R"), "15252 20862056 0 10711960 31976000 1 1 1 ");
  EXPECT_EQ(Q("DIMOP FL=e DST=ZAZA SRCSTART= 'hi all' 'bye' =SRCEND I=-1 OP=COPY SRC"), "0");
  EXPECT_EQ(Print("ZAZA"), "'hi all' 'bye' '' ");
  EXPECT_EQ(Q("DIMOP FL=e DST=ZAZA SRC=ZAZA.0 I=-1 OP= SRC + '!'"), "0");
  EXPECT_EQ(Print("ZAZA"), "'hi all!' 'bye!' '!' ");
  // A literal has no end as a source; it fills as many elements as I= allows, here the whole DIM.
  EXPECT_EQ(Q("DIMOP FL=e DST=ZAZA SRC='' I=-1 OP=COPY SRC"), "0");
  EXPECT_EQ(Print("ZAZA"), "'' '' '' ");
  EXPECT_EQ(Q("DIMOP FL=e DST=ZAZA SRC='a b' I=2 OP=COPY SRC"), "0");
  EXPECT_EQ(Print("ZAZA"), "'a b' 'a b' '' ");
  EXPECT_EQ(Q("DIMOP FL=e DST=A SRC=9 I=2 OP=COPY SRC"), "0");  // a literal source
  EXPECT_EQ(Print("A"), "9 9 0 2345 7000 ");
  // The decoded text has several lines. The three leading backslashes are dropped, the line
  // starting with # is skipped, and a string opened on one line continues on the next with a blank
  // between, giving 100, 101, 'x y' and 103.
  std::string ram = Base64Encode("\\\\\\100\n# comment\n\\\\\\101 'x\n\\\\\\y' 103\n");
  EXPECT_EQ(Q("DIMOP FL=e DST=A I=-1 RAM=" + ram + " OP=COPY SRC"), "0");
  // ZAZA has three elements, so the fourth value, 103, finds no place.
  EXPECT_EQ(Q("DIMOP FL=e DST=ZAZA I=-1 RAM=" + ram + " OP=COPY SRC"), "0");
  EXPECT_EQ(Print("A"), "100 101 0 103 7000 ");  // 'x y' does not convert: that element stays
  EXPECT_EQ(Print("ZAZA"), "'100' '101' 'x y' ");
  // The ZEB DIM is filled by position from element 0, and the same elements are then read under
  // their path names: IO is the first and IO2 the third.
  EXPECT_EQ(Q("DIMOP FL=e DST=Z I=3 SRCSTART= 1 2 3 =SRCEND OP=COPY SRC"), "0");
  EXPECT_EQ(Q("DIMOP FL=e DST=Z.RX.D0.IO I=3 OP= DST"), "1 2 3 ");
  EXPECT_EQ(Q("EVAL FL=e Z.RX.D0.IO2"), "3");
}

TEST_F(DimExprTest, DimOpRefusals) {
  // Known contents are needed because the refusals below are proved by A being unchanged at the
  // end.
  Q("DIMOP FL=e DST=A I=-1 SRCSTART= 1 2 3 4 5 =SRCEND OP=COPY SRC");
  // Refused operations still return "0", so the printed text and the unchanged DIM are the only
  // signs. "SRC+1" fails because SRC is not a separate word there, and it is reported once for
  // each of the two items. Two sources at once, a count of -2, or an operation without a source
  // end without a message.
  struct {
    const char* line;
    const char* printed;
  } cases[] = {
      {"DIMOP DST=A SRC=A.0 I=2 OP=SRC+1", "...data sequence:\n [0]A [1]0\n...DIMOP: A.0 <- SRC+1 \n"
                                           "...DIMOP operation error\n...DIMOP: A.1 <- SRC+1 \n...DIMOP operation error\n"},
      {"DIMOP DST=NOPE SRC=A.0 I=2 OP=COPY SRC", "...data sequence:\n [0]A [1]0\n...DIMOP error\n"},
      {"DIMOP DST=A SRC=A.0 I=x OP=COPY SRC", "...invalid number of items\n"},
      {"DIMOP DST=A SRC=A.0 SRCSTART= 1 =SRCEND I=2 OP=COPY SRC", ""},
      {"DIMOP DST=A SRC=A.0 I=-2 OP=COPY SRC", ""},
      {"DIMOP DST=A I=2 FILE=/nonexistent/x OP=COPY SRC", nullptr},
      {"DIMOP DST=A I=2 OP= DST + 1", ""},
  };
  for (const auto& c : cases) {
    Capture cap;
    EXPECT_EQ(Q(c.line), "0") << c.line;
    // A null entry, as for the file that does not exist, leaves the message unchecked.
    if (c.printed) EXPECT_EQ(cap.Text(), c.printed) << c.line;
  }
  EXPECT_EQ(Print("A"), "1 2 3 4 5 ");
  Capture cap;
  // An unknown parameter is the one case here that returns "1" instead of "0".
  EXPECT_EQ(Q("DIMOP DST=A I=2 FOO SRC=A.0 OP=COPY SRC"), "1");
  EXPECT_NE(cap.Text().find("DIMOP err.1: parameter \"FOO\" not valid."), std::string::npos);
}

// The print form as SEND's export line writes it (lower case), and counts
// written with ten or more digits.
TEST_F(DimExprTest, DimOpPrintFormAnyCaseAndLongCounts) {
  // The values differ from each other, so an element out of order or left out would show in the
  // printed form.
  Q("DIMOP FL=e DST=A I=-1 SRCSTART= 1 2 3 4 5 =SRCEND OP=COPY SRC");
  EXPECT_EQ(Q("dimop fl=e i=-1 dst=A op= dst "), "1 2 3 4 5 ");
  EXPECT_EQ(Q("dimop fl=e i=-1 dst=a OP= Dst"), "1 2 3 4 5 ");
  // Leading zeros do not change a count, and a count too large for 32 or even 64 bits is cut to
  // the elements that exist. From A.3 that leaves two, so only the last two become 7.
  const struct {
    const char* line;
    const char* printed;  // A afterwards
  } cases[] = {
      {"DIMOP FL=e DST=A SRC=9 I=0000000002 OP=COPY SRC", "9 9 3 4 5 "},
      {"DIMOP FL=e DST=A SRC=8 I=99999999999 OP=COPY SRC", "8 8 8 8 8 "},
      {"DIMOP FL=e DST=A.3 SRC=7 I=100000000000000000000000 OP=COPY SRC", "8 8 8 7 7 "},
  };
  for (const auto& c : cases) {
    Capture cap;
    EXPECT_EQ(Q(c.line), "0") << c.line;
    EXPECT_EQ(cap.Text(), "") << c.line;
    EXPECT_EQ(Print("A"), c.printed) << c.line;
  }
  Capture cap;
  Q("DIMNEW FL=e NAME=W TYPE=I16 SIZE=3");
  Q("WRITE FL=e W.0 $1234");
  EXPECT_EQ(Q("DIMSWAP DIM=W.0 I=0000000001"), "0");
  EXPECT_EQ(Q("READ FL=e W.0>HI16"), "$3412");
  // Unlike DIMOP, DIMSWAP does not shorten a count that is too large; it leaves the DIM as it is.
  EXPECT_EQ(Q("DIMSWAP DIM=W.0 I=10000000000"), "0");  // longer than the DIM: nothing
  EXPECT_EQ(Q("READ FL=e W.0>HI16"), "$3412");
  EXPECT_EQ(cap.Text(), "");
}

// A text value travels through PUTVAL, DIMOP's element copy, its inline list
// and its print form (SEND's export) unchanged, whatever words it holds.
TEST_F(DimExprTest, StringValuesArriveAsGiven) {
  const char* const values[] = {
      "call HELP desk", "HELP", "mode fl=E on", "fl=e", "x FL=? y", "don't", "it''s", "a ' b", "'quoted'", "''", "",
      // A lone quote is a value, not "empty"; the list's end word inside a
      // string is data.
      "'", "a =SRCEND b", "=SRCEND", "x' =SRCEND 'y", "' =SRCEND",
  };
  // Builds the literal form of a value: quotes inside are doubled and one is put at each end, so
  // don't becomes 'don''t'. The expected exports below are made with the same rule.
  auto quoted = [](const std::string& v) {
    std::string r = "'";
    for (char ch : v) r += ch == '\'' ? std::string("''") : std::string(1, ch);
    return r + "'";
  };
  for (const char* raw : values) {
    const std::string v = raw;
    // Both elements are emptied before each value, so a step that stores nothing cannot pass on
    // the contents of the previous round.
    Q("DIMOP FL=e DST=ZAZA SRC='' I=-1 OP=COPY SRC");
    // The capture stays open for the whole round, and the check at its end demands that no step
    // printed anything, even for values that look like flags or HELP.
    Capture cap;
    EXPECT_EQ(Q("PUT FL=e ZAZA.0 " + quoted(v)), "0") << v;
    EXPECT_EQ(Q("READ FL=e ZAZA.0"), v) << "PUT " << v;
    EXPECT_EQ(Q("READ FL=e ZAZA.0>Q"), quoted(v)) << v;
    // The quoted text is put into an expression here, so the doubled quotes have to be resolved
    // again to give the original value.
    EXPECT_EQ(Q("EVAL FL=e ZAZA.0>Q"), v) << v;
    EXPECT_EQ(Q("DIMOP FL=e DST=ZAZA.1 SRC=ZAZA.0 I=1 OP=COPY SRC"), "0") << v;
    EXPECT_EQ(Q("READ FL=e ZAZA.1"), v) << "element copy " << v;
    // The export is saved before the DIM is cleared, because it is the only copy from which the
    // import can restore the values.
    std::string exported = Print("ZAZA");
    EXPECT_EQ(exported, quoted(v) + " " + quoted(v) + " '' ") << v;
    Q("DIMOP FL=e DST=ZAZA SRC='' I=-1 OP=COPY SRC");
    // The import must find the real =SRCEND, although a value may contain the same word inside its
    // quotes.
    EXPECT_EQ(Q("DIMOP FL=e I=-1 DST=ZAZA SRCSTART= " + exported + " =SRCEND OP=COPY SRC"), "0") << v;
    EXPECT_EQ(Q("READ FL=e ZAZA.0"), v) << "list " << v;
    EXPECT_EQ(Q("READ FL=e ZAZA.1"), v) << "list " << v;
    // As a receiving installation's executor runs the exported line.
    Q("DIMOP FL=e DST=ZAZA SRC='' I=-1 OP=COPY SRC");
    // This line carries no FL=e; RunQuiet has to keep it silent, which the output check below
    // includes.
    EXPECT_EQ(RunQuiet("DIMOP I=-1 DST=ZAZA SRCSTART= " + exported + " =SRCEND OP=COPY SRC"), "0") << v;
    EXPECT_EQ(Q("READ FL=e ZAZA.0"), v) << "executor " << v;
    EXPECT_EQ(cap.Text(), "") << v;
  }
}

// A quote that is the whole value after compaction is stored as a quote.
TEST_F(DimExprTest, PutOfAQuoteStoresTheQuote) {
  // Four quotes are a string literal holding one quote. The quote must not be mistaken for the
  // lone quote by which WRITE empties an element.
  const struct {
    const char* expression;
    const char* stored;
  } cases[] = {
      {"''''", "'"},
      {"' '''", "'"},  // string results lose their outer blanks
      {"'''' + ''", "'"},
      {"''", ""},
  };
  for (const auto& c : cases) {
    // Old contents make the last row meaningful: an empty result has to replace them.
    Q("WRITE FL=e ZAZA.0 old");
    EXPECT_EQ(Q(std::string("PUT FL=e ZAZA.0 ") + c.expression), "0") << c.expression;
    EXPECT_EQ(Q("READ FL=e ZAZA.0"), c.stored) << c.expression;
  }
  EXPECT_EQ(Q("WRITE FL=e ZAZA.0 '"), "0");  // DIMWRITE's lone quote still empties
  EXPECT_EQ(Q("READ FL=e ZAZA.0"), "");
}

// 64-bit whole numbers through PUT, DIMOP and the export/import lines a DIM
// copy sends: every value a type holds arrives exactly.
TEST_F(DimExprTest, WholeNumbersBeyond32BitsTravelExactly) {
  Dispatch("DIMNEW FL=e NAME=L TYPE=I64 SIZE=3");
  Dispatch("DIMNEW FL=e NAME=W TYPE=U64 SIZE=3");
  Dispatch("DIMNEW FL=e NAME=U TYPE=U32 SIZE=3");
  Dispatch("DIMNEW FL=e NAME=D TYPE=R64 SIZE=3");
  // The rows run in order and some need the value stored before them: L.0 + 1 steps over the
  // 32-bit limit only because the row above stored 2147483647. After a refused line the stored
  // column repeats the earlier value of that element.
  const struct {
    const char* line;
    const char* result;
    const char* address;
    const char* stored;
  } cases[] = {
      {"WRITE FL=e L.0 2147483647", "0", "L.0", "2147483647"},
      {"PUT FL=e L.0 L.0 + 1", "0", "L.0", "2147483648"},
      {"PUT FL=e L.1 9223372036854775807", "0", "L.1", "9223372036854775807"},
      {"WRITE FL=e L.2 $7FFFFFFFFFFFFFFF", "0", "L.2", "9223372036854775807"},
      {"PUT FL=e L.2 L.2 + 1", "_ERR_", "L.2", "9223372036854775807"},  // overflow: nothing stored
      {"PUT FL=e L.2 9223372036854775808", "_ERR_", "L.2", "9223372036854775807"},
      {"PUT FL=e D.0 5000000000", "0", "D.0", "5000000000"},
      {"PUT FL=e U.0 3000000000", "0", "U.0", "3000000000"},
      {"PUT FL=e U.1 4294967296", "_ERR_", "U.1", "0"},
      {"WRITE FL=e W.0 18446744073709551615", "0", "W.0", "18446744073709551615"},
      {"PUT FL=e W.1 W.0", "0", "W.1", "18446744073709551615"},
      {"PUT FL=e W.2 9223372036854775809", "0", "W.2", "9223372036854775809"},
      // Beyond 2^64 - 1 EVAL gives a float, which saturates as float literals do.
      {"PUT FL=e W.2 18446744073709551616", "0", "W.2", "18446744073709551615"},
      {"WRITE FL=e W.2 18446744073709551616", "2", "W.2", "18446744073709551615"},
      {"WRITE FL=e W.2 9223372036854775809", "0", "W.2", "9223372036854775809"},
      {"DIMOP FL=e DST=W.2 SRC=W.0 I=1 OP=COPY SRC", "0", "W.2", "18446744073709551615"},
      {"DIMOP FL=e DST=L I=3 SRCSTART= 1 $7FFFFFFFFFFFFFFF -9223372036854775808 =SRCEND OP=COPY SRC", "0", "L.1",
       "9223372036854775807"},
      {"READ FL=e L.2", "-9223372036854775808", "L.2", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Q(c.line), c.result) << c.line;
    EXPECT_EQ(Q(std::string("READ FL=e ") + c.address), c.stored) << c.line;
  }
  // The export a DIM copy sends, run back into zeroed DIMs.
  Q("WRITE FL=e W.1 9223372036854775808");
  for (const char* dim : {"W", "L"}) {
    std::string exported = Print(dim);
    // The DIM is set to zero first, so the comparison can only succeed with values brought back by
    // the exported line.
    Q(std::string("DIMOP FL=e DST=") + dim + " SRC=0 I=-1 OP=COPY SRC");
    EXPECT_EQ(RunQuiet(std::string("DIMOP I=-1 DST=") + dim + " SRCSTART= " + exported + " =SRCEND OP=COPY SRC"), "0");
    EXPECT_EQ(Print(dim), exported) << dim;
  }
  EXPECT_EQ(Print("W"), "18446744073709551615 9223372036854775808 18446744073709551615 ");
}

TEST_F(DimExprTest, DimSwapReversesBytes) {
  Q("DIMNEW FL=e NAME=W TYPE=I16 SIZE=100");
  Q("DIMNEW FL=e NAME=D TYPE=U32 SIZE=2");
  Q("WRITE FL=e W.0 $1234");
  // The bytes of the element trade places, $1234 to $3412.
  EXPECT_EQ(Q("DIMSWAP DIM=W.0"), "0");
  EXPECT_EQ(Q("READ FL=e W.0>HI16"), "$3412");
  Q("WRITE FL=e W.5 1");
  Q("WRITE FL=e W.8 2");
  Q("WRITE FL=e W.9 3");
  // With no I= the swap from W.0 above went through, but from W.5 the element keeps its 1.
  EXPECT_EQ(Q("SWAP D=W.5"), "0");
  EXPECT_EQ(Q("READ FL=e W.5"), "1");
  // Four elements from W.5 reach W.8 and no further: 1 becomes 256 and 2 becomes 512, while W.9
  // keeps its 3.
  EXPECT_EQ(Q("DIMSWAP DIM=W.5 I=4"), "0");
  EXPECT_EQ(Q("READ FL=e W.5"), "256");
  EXPECT_EQ(Q("READ FL=e W.8"), "512");
  EXPECT_EQ(Q("READ FL=e W.9"), "3");
  // Elements 97 to 100 would be needed, and 99 is the last one.
  EXPECT_EQ(Q("DIMSWAP DIM=W.97 I=4"), "0");  // too long: nothing
  // All four bytes of a U32 are reversed, not each half on its own.
  Q("WRITE FL=e D.1 $11223344");
  EXPECT_EQ(Q("DIMSWAP DIM=D.1 I=1"), "0");
  EXPECT_EQ(Q("READ FL=e D.1>HU32"), "$44332211");
  Capture cap;
  // A count of zero is reported as invalid but still returns "0"; only the unknown parameter in
  // the next line gives "1".
  EXPECT_EQ(Q("DIMSWAP DIM=W.0 I=0"), "0");
  EXPECT_EQ(Q("DIMSWAP DIM=W.0 X=1"), "1");
  EXPECT_EQ(cap.Text(), "...invalid number of items\nDIMSWAP err.1: parameter \"X=1\" not valid.\n");
  EXPECT_EQ(Q("READ FL=e W.0>HI16"), "$1234");  // the action still ran over the whole DIM
}

}  // namespace
