/*
 * Each expression is evaluated to a single string and compared with an expected one, so a table
 * row can name a value, an error message or a fault in the same way. EvalText does the folding and
 * Check walks a table of Case rows. One test installs a clock with fixed times and has to remove
 * it again before it ends. The remaining tests compare the float writer and reader with the C
 * library, over chosen values and seeded random ones.
 */
#include "expr/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/clock.h"

namespace {

using expr::Evaluate;
using expr::Outcome;

// Folds the three outcomes into one string. An error keeps its message behind "error: ", while a
// fault becomes a bare word, so a table can tell that a calculation failed but not why. The value
// is read only when the outcome is neither of the two.
std::string EvalText(const std::string& text) {
  Outcome out;
  Evaluate(text, out);
  if (out.kind == Outcome::error) return "error: " + out.message;
  if (out.kind == Outcome::fault) return "fault";
  return expr::ResultText(out.value);
}

struct Case {
  const char* expression;
  const char* result;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row. The
// expression is added to the message because the row number is not shown.
void Check(const Case* cases, size_t n) {
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(EvalText(cases[k].expression), cases[k].result) << cases[k].expression;
}

TEST(Evaluator, PrecedenceAndAssociativity) {
  // Rows are chosen so that another grouping would give another result: 2^3^2 is 2^9 = 512 and not
  // 8^2 = 64, and 2 * 3 mod 4 is 6 mod 4 = 2 and not 2 * 3 = 6. "not" binds looser than "=" but
  // tighter than "or". Booleans print as -1 and 0, and on integers the same words work bit by bit:
  // 6 and 3 is 110 and 011, giving 010 = 2.
  const Case cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"-2^2", "-4"},
      {"2^3^2", "512"},
      {"2^-1", "0.5"},
      {"- 2 * 3", "-6"},
      {"10 - 2 - 3", "5"},
      {"2 * 3 mod 4", "2"},
      {"7 / 2", "3.5"},
      {"7 mod 2", "1"},
      {"-7 mod 2", "-1"},
      {"2 ^ 10", "1024"},
      {"1 < 2", "-1"},
      {"1 = 2", "0"},
      {"1 + 1 = 2 and 3 > 2", "-1"},
      {"not 1 = 2", "-1"},
      {"not true or true", "-1"},
      {"x and (not y)", "error: Unknown identifier: x"},
      {"true and (not false)", "-1"},
      {"6 and 3", "2"},
      {"6 or 3", "7"},
      {"6 xor 3", "5"},
      {"not 0", "-1"},
  };
  Check(cases, std::size(cases));
}

TEST(Evaluator, NumbersStringsAndTypes) {
  // The prefixes $, & and % mean base 16, 8 and 2, so the first row is 255 + 15 + 5 = 275. Sixteen
  // F digits fill all 64 bits and read as the signed value -1. Dates count days from 1899-12-30,
  // and a date minus a date is still printed as a date: 1 day + 0.5 becomes noon on 1899.12.31.
  // Double quotes enclose an identifier, single quotes a string.
  const Case cases[] = {
      {"$FF + &17 + %101", "275"},
      {"$FFFFFFFFFFFFFFFF", "-1"},
      {"1.5E-7", "1.5E-7"},
      {"1e15", "1E15"},
      {"2.5e1", "25"},
      {"0.1 + 0.2", "0.3"},
      {"99999999999999999999", "1E20"},
      // A whole number an unsigned 64-bit element holds keeps its digits
      // when it is the whole expression; in arithmetic it is a Float.
      {"18446744073709551615", "18446744073709551615"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551616", "1.84467440737096E19"},
      {"18446744073709551615 + 0", "1.84467440737096E19"},
      {"-18446744073709551615", "-1.84467440737096E19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775808 + 0", "-9.22337203685478E18"},
      {"'ab' + 'cd'", "abcd"},
      {"'it''s'", "it's"},
      {"''", ""},
      {"'b' > 'abc'", "-1"},
      {"'ab' < 'abc'", "-1"},
      {"1 = 1.0", "-1"},
      {"true = false", "0"},
      {"1 + 0.5", "1.5"},
      {"encodedate(2000, 1, 1) + 1", "2000.01.02.00.00.00.000"},
      {"encodedate(2000, 1, 1) > 36525", "-1"},
      {"encodedate(2000, 1, 2) - encodedate(2000, 1, 1) + 0.5", "1899.12.31.12.00.00.000"},
      {"\"pi\" * 2", "6.28318530717959"},
      {"PI", "3.14159265358979"},
  };
  Check(cases, std::size(cases));
}

TEST(Evaluator, ErrorTexts) {
  // Positions count from 1, and a missing bracket is reported one past the end: "( 1 + 2" has 7
  // characters, so position 8. Comparisons do not chain, which makes the second "=" a leftover
  // token. Arguments of "case" are the selector, the default, then label and value pairs, hence at
  // least 4 and an even number. Labels and values in its messages are numbered by pair, from 1.
  const Case cases[] = {
      {"", "error: Cannot evaluate: empty expression"},
      {"'a' + 1", "error: Type mismatch: rtString<>rtInteger for expressions \"'a'\" and \"1\"."},
      {"'a' * 2", "error: Node type (rtString) not in allowed types (rtInteger, rtFloat) for expression: 'a'"},
      {"1.5 mod 2", "error: Node type (rtFloat) not in allowed types (rtInteger) for expression: 1.5"},
      {"true < false", "error: Node type (rtBoolean) not in allowed types (rtInteger, rtFloat, rtDateTime, rtString) for expression: true"},
      {"a = b = c", "error: Unknown identifier: a"},
      {"1 = 1 = 1", "error: Badly terminated expression. Found token at position 7 : ="},
      {"true and not false", "error: Unknown token at pos 10 : not"},
      {"# 1", "error: Unknown character at pos 1: \"#\""},
      {"1 + ", "error: No right operand for binary operation +"},
      {"-", "error: No operand for unary operation -"},
      {"not", "error: No operand for unary operation not"},
      {"* 2", "error: No left operand for binary operation *"},
      {"1 + * 2", "error: No left operand for binary operation *"},
      {"--2", "error: No operand for unary operation -"},
      {"( 1 + 2", "error: Expected ) bracket at position 8, but got end of expression"},
      {"(1 2)", "error: Expected ) bracket at position 4, but got 2"},
      {"length 'a'", "error: Expected ( bracket at position 8, but got 'a'"},
      {"copy('a' 1, 2)", "error: Expected comma (,) at position 10, but got 1"},
      {"copy('a', 1)", "error: Invalid argument count for function copy"},
      {"copy('a', 1, 2, 3)", "error: Invalid argument count for function copy"},
      {"length(1)", "error: Invalid type for argument 1: Expected rtString, got rtInteger"},
      {"sqrt('x')", "error: Invalid type for argument 1: Expected rtFloat, got rtString"},
      {"HELP", "error: Unknown identifier: HELP"},
      {"(", "error: Unexpected end of expression"},
      {")", "error: Unknown token at pos 1 : )"},
      {"12abc", "error: Unexpected character in number : a"},
      {"1.2.3", "error: Invalid numerical value : 1.2.3"},
      {"1e+", "error: 1e+ is not a valid floating-point value"},
      {"$", "error: Invalid numerical value : $"},
      {"'abc", "error: Unterminated string"},
      {"\"abc", "error: Unterminated quoted identifier: \"abc"},
      {"- 'a'", "error: Cannot negate expression of type rtString : 'a'"},
      {"not 'a'", "error: Cannot perform \"not\" on expression of type rtString: 'a'"},
      {"true and 1", "error: Type mismatch: rtBoolean<>rtInteger for expressions \"true\" and \"1\"."},
      {"if(1, 2, 3)", "error: First argument to IF must be of type boolean: 1"},
      {"if(true, 2, 'x')", "error: Type mismatch: rtInteger<>rtString for expressions \"2\" and \"'x'\"."},
      {"case(1, 2, 3)", "error: Case statement needs to have at least 4 arguments"},
      {"case(1, 2, 3, 4, 5)", "error: Case statement needs to have an even number of arguments"},
      {"case(1, 'a', 1 + 1, 'b')", "error: Case label 1 \"1 + 1\" is not a constant expression"},
      {"case(1, 'a', 'x', 'b')", "error: Case label 1 \"'x'\" needs type rtInteger, but has type rtString"},
      {"case(1, 'a', 1, 2)", "error: Case value 1 \"2\" needs type rtString, but has type rtInteger"},
      {"1 / 0", "error: Integer division by zero"},
      {"1.5 / 0.0", "error: Float division by zero"},
      {"1 2", "error: Badly terminated expression. Found token at position 3 : 2"},
      {"pi()", "error: Badly terminated expression. Found token at position 3 : ("},
  };
  Check(cases, std::size(cases));
}

TEST(Evaluator, BuiltinFailuresAreFaultsUnlessSyntaxFails) {
  // Operands are computed from left to right and the first failure decides, so swapping the sides
  // of "+" turns the division error into a fault. The overflow rows sit at the 64-bit edge:
  // 3037000499 squared still fits below 9223372036854775807, while 4294967296 squared is 2^64 and
  // does not. The lowest integer mod -1 needs its own handling in C++, where that remainder is
  // undefined.
  const Case cases[] = {
      {"strtoint('x')", "fault"},
      {"7 mod 0", "fault"},
      {"sqrt(-1)", "fault"},
      {"ln(0)", "fault"},
      {"1E300 * 1E300", "fault"},
      {"encodedate(2001, 2, 29)", "fault"},
      {"shortdayname(8)", "fault"},
      {"trunc(1E30)", "fault"},
      // The whole text is read first: a later syntax error wins.
      {"strtoint('x') +", "error: No right operand for binary operation +"},
      {"1 / 0 + strtoint('x')", "error: Integer division by zero"},
      {"strtoint('x') + 1 / 0", "fault"},
      // Branches not taken are not computed.
      {"if(1 > 2, 1 mod 0, 3)", "3"},
      {"if(1 < 2, 5, strtoint('x'))", "5"},
      {"case(2, 1 mod 0, 1, 1 mod 0, 2, 7)", "7"},
      {"case(9, 4, 1, 1 mod 0)", "4"},
      {"(-9223372036854775807 - 1) mod -1", "0"},
      // Integer results beyond 64 bits fail as Float ones beyond the double
      // range do, instead of wrapping around.
      {"9223372036854775807 + 1", "fault"},
      {"-9223372036854775807 - 2", "fault"},
      {"$7FFFFFFFFFFFFFFF * 2", "fault"},
      {"4294967296 * 4294967296", "fault"},
      {"-(-9223372036854775807 - 1)", "fault"},
      {"9223372036854775807 - 1 + 1", "9223372036854775807"},
      {"-9223372036854775807 - 1", "-9223372036854775808"},
      {"3037000499 * 3037000499", "9223372030926249001"},
      {"if(1 > 2, 9223372036854775807 + 1, 3)", "3"},
      {"if(1 > 2, -(-9223372036854775807 - 1), 3)", "3"},
  };
  Check(cases, std::size(cases));
}

TEST(Evaluator, Builtins) {
  // String positions start at 1; copy treats a start of 0 as 1, but delete then removes nothing.
  // Round takes halves to the even neighbour, so 2.5 and 3.5 give 2 + 4 = 6, whereas formatfloat
  // turns 1.25 into 1.3. Shr fills with zeros: -1 shifted by 60 leaves four one bits, 15. Weekdays
  // run from 1 for Sunday to 7. The aggregates see a single row, so count is 1 and the sum is 1 +
  // 2 + 3 + 4 + 5 = 15.
  const Case cases[] = {
      {"length('abc')", "3"},
      {"copy('hello', 2, 3)", "ell"},
      {"copy('hello', 0, 2)", "he"},
      {"copy('hello', 9, 2)", ""},
      {"delete('hello', 2, 3)", "ho"},
      {"delete('hello', 0, 3)", "hello"},
      {"pos('lo', 'hello')", "4"},
      {"pos('x', 'hello')", "0"},
      {"lowercase('AbC') + uppercase('dEf')", "abcDEF"},
      {"stringreplace('aXbxc', 'x', '-', true, true)", "a-b-c"},
      {"stringreplace('aXbxc', 'x', '-', false, false)", "aXb-c"},
      {"stringreplace('axbxc', 'x', '-', false, false)", "a-bxc"},
      {"comparetext('abc', 'ABC')", "0"},
      {"comparetext('abc', 'abd') < 0", "-1"},
      {"dayofweek(encodedate(2024, 8, 4))", "1"},
      {"dayofweek(encodedate(2024, 8, 3))", "7"},
      {"extractyear(encodedatetime(2024, 8, 4, 9, 16, 52, 727))", "2024"},
      {"extractmsec(encodedatetime(2024, 8, 4, 9, 16, 52, 727))", "727"},
      {"extractmin(encodetime(9, 16, 52, 0))", "16"},
      {"encodedatetime(2024, 8, 4, 9, 16, 52, 727)", "2024.08.04.09.16.52.727"},
      {"shortdayname(1) + longdayname(7)", "SunSaturday"},
      {"shortmonthname(2) + longmonthname(12)", "FebDecember"},
      {"sqr(3)", "9"},
      {"sqrt(16)", "4"},
      {"abs(-2)", "2"},
      {"int(-2.7) + frac(2.5)", "-1.5"},
      {"log(1000)", "3"},
      {"exp(0) + ln(1) + cos(0) + sin(0) + arctan(0)", "2"},
      {"round(2.5) + round(3.5)", "6"},
      {"round(-2.5)", "-2"},
      {"trunc(-2.7)", "-2"},
      {"power(2, 0.5) > 1.414", "-1"},
      {"shl(1, 4) + shr(256, 4)", "32"},
      {"shr(-1, 60)", "15"},
      {"IFS(true, 'a', 'b') + IFS(false, 'a', 'b')", "ab"},
      {"IFI(false, 1, 2) + IFF(true, 0.5, 1)", "2.5"},
      {"IFD(true, encodedate(2000, 1, 1), 0)", "2000.01.01.00.00.00.000"},
      {"inttostr(42) + floattostr(0.5)", "420.5"},
      {"strtoint(' 12 ') + strtoint('$10') + strtointdef('x', 7)", "35"},
      {"strtofloat('1.5') + strtofloatdef('?', 2)", "3.5"},
      {"booltostr(true) + booltostr(false)", "TrueFalse"},
      {"strtobool('TRUE') and (not strtobool('0')) and strtobooldef('x', true)", "-1"},
      {"datetostr(encodedate(2024, 8, 4)) + ' ' + timetostr(encodetime(9, 5, 7, 0))", "2024-08-04 09:05:07"},
      {"strtodate('2024-08-04') = encodedate(2024, 8, 4)", "-1"},
      {"strtotime('09:05:07') = encodetime(9, 5, 7, 0)", "-1"},
      {"strtodatetime('2024.08.04.09.16.52.727')", "2024.08.04.09.16.52.727"},
      {"strtodatetime('2024-08-04 09:16')", "2024.08.04.09.16.00.000"},
      {"strtodatedef('nonsense', encodedate(2000, 1, 1))", "2000.01.01.00.00.00.000"},
      {"formatfloat('#,##0.00', 1234567.891)", "1,234,567.89"},
      {"formatfloat('0.###', 2.5)", "2.5"},
      {"formatfloat('000', 7)", "007"},
      {"formatfloat('0.00E+00', 12345)", "1.23E+04"},
      {"formatfloat('0.0;(0.0);zero', -1.25)", "(1.3)"},
      {"formatfloat('0.0;(0.0);zero', 0)", "zero"},
      {"formatfloat('''V=''0.0', 3)", "V=3.0"},
      {"formatfloat('', 0.25)", "0.25"},
      {"formatdatetime('yyyy-mm-dd hh:nn:ss.zzz dddd', encodedatetime(2024, 8, 4, 9, 16, 52, 727))",
       "2024-08-04 09:16:52.727 Sunday"},
      {"formatdatetime('d mmm yy, h:mm am/pm', encodedatetime(2024, 8, 4, 15, 6, 0, 0))", "4 Aug 24, 3:06 pm"},
      {"count + sum(2) + avg(3) + min(4) + max(5)", "15"},
      {"case(2, 'none', 1, 'one', 2, 'two')", "two"},
      {"case(5, 'none', 1, 'one', 2, 'two')", "none"},
      {"case(2, 0.5, 1, 1, 2, 2)", "2"},
      {"case('b', 0, 'a', 1, 'b', 2)", "2"},
      {"case(-1, 0, -1, 1)", "1"},
      {"case(2, 'x', 1, 'one', 2, 'two') + 'x'", "twox"},
      {"if(1 < 2, 'yes', 'no')", "yes"},
      {"if(1 > 2, 1, 2.5)", "2.5"},
  };
  Check(cases, std::size(cases));
}

// The two times differ by a quarter of a day, so a name that reads the wrong one gives a visibly
// different result. The fraction is the time of day: .5 is 12:00 local and .25 is 06:00 UTC.
class FixedClock : public Clock {
 public:
  double NowLocal() override { return 45508.5; }
  double NowUtc() override { return 45508.25; }
  void SleepMs(int) override {}
};

TEST(Evaluator, ClockNamesReadTheClockInForce) {
  FixedClock clock;
  // The clock is a local object passed by address, so it must stay alive until SetClock(nullptr)
  // below. Because it stands still, date + time = now can be compared exactly: 45508 + 0.5 =
  // 45508.5.
  SetClock(&clock);
  const Case cases[] = {
      {"NOWUTC", "2024.08.04.06.00.00.000"},
      {"NOWR", "45508.5"},
      {"NOWUTCR", "45508.25"},
      {"now", "2024.08.04.12.00.00.000"},
      {"date + time = now", "-1"},
      {"time", "1899.12.30.12.00.00.000"},
      {"extracthour(NOWUTC)", "6"},
  };
  Check(cases, std::size(cases));
  // Must run before the function returns, or later clock reads would go through a dangling
  // pointer. Check only uses EXPECT_EQ, so failed rows do not skip this line.
  SetClock(nullptr);
}

TEST(Evaluator, DeepNestingIsAnErrorNotACrash) {
  std::string deep(100000, '(');
  // rfind with start 0 can only match at the beginning, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(EvalText(deep).rfind("error: Expression nested too deeply", 0), 0u);
  std::string powers = "2";
  // "^" groups to the right, so each added power nests one level deeper although the text has no
  // brackets.
  for (int k = 0; k < 50000; ++k) powers += "^2";
  EXPECT_EQ(EvalText(powers).rfind("error: Expression nested too deeply", 0), 0u);
  // Texts that double at every level fail instead of exhausting memory.
  std::string grow = "'ab'";
  // The expression grows by a fixed amount per round, but its result does not: n letters "a"
  // become 2n + 1. Starting from one, 40 rounds would need 2^41 - 1 of them.
  for (int k = 0; k < 40; ++k) grow = "stringreplace(" + grow + ", 'a', 'aa', true, false) + 'a'";
  EXPECT_EQ(EvalText(grow), "fault");
  std::string nots = "1";
  // The counterpart to the limits above: 150 levels of brackets must still evaluate.
  for (int k = 0; k < 150; ++k) nots = "(" + nots + ")";
  EXPECT_EQ(EvalText(nots), "1");
}

}  // namespace

namespace {
// The float text against the C library's %.15g, reshaped to the house form.
std::string PrintfFloatText(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  std::string s = buf;
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), ex = s.substr(e + 1);
  // printf always writes a sign after the "e", so the first character can be dropped whether it is
  // plus or minus. 1.5e-07 splits into "1.5" and "-07" and ends as 1.5E-7; 1e+15 ends as 1E15.
  bool neg = ex[0] == '-';
  ex = ex.substr(1);
  while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
  return mant + "E" + (neg ? "-" : "") + ex;
}

TEST(FloatText, MatchesFifteenSignificantDigits) {
  // The list covers the edges of the format: 1e14 is still written in full while 1e15 takes an
  // exponent, and likewise 0.0001 and 0.00001. 9.999999999999999e14 rounds up at 15 digits and so
  // crosses into the exponent form. Negative zero keeps its sign.
  const double fixed[] = {0, 1, -1, 0.1, 0.3, 1.0 / 3, 2.0 / 3, 1e15, 1e14, 123456789012345.0, 1234567890123456.0,
                          1.5e-7, 0.0001, 0.00001, -2.5e20, -0.0, -0.5, 0.0005, 1234.5678, 45508.3867213773, 0.100000001490116, 5e-324,
                          1.7976931348623157e308, 100, 1e-5, 9.999999999999999e14, 0.1f, 3.4028234663852886e38};
  for (double d : fixed) EXPECT_EQ(expr::FloatText(d), PrintfFloatText(d)) << d;
  // The fixed seed makes every run try the same values, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int k = 0; k < 200000; ++k) {
    uint64_t bits = rng();
    double d;
    // Random bits are copied into the double instead of converting a number, which reaches the
    // whole exponent range, including the smallest values. Infinities and NaNs also turn up and
    // are skipped next.
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(expr::FloatText(d), PrintfFloatText(d)) << bits;
    // Everyday values, from -1000 to 999.999 in steps of 0.001. The remainder is cast to a signed
    // type before the subtraction, which would otherwise wrap around for the lower half.
    double e = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 1000.0;
    ASSERT_EQ(expr::FloatText(e), PrintfFloatText(e)) << e;
  }
}
}  // namespace

namespace {
TEST(ReadFloat, AgreesWithTheCLibrary) {
  std::mt19937_64 rng(11);
  for (int k = 0; k < 200000; ++k) {
    // At most 15 digits, which a double holds exactly, as it does the powers of ten up to 10^15.
    // The result is therefore compared for exact equality, without a tolerance.
    uint64_t m = rng() % 1000000000000000ull;
    int decimals = static_cast<int>(rng() % 16);
    std::string t = std::to_string(m);
    if (decimals > 0) {
      while (static_cast<int>(t.size()) <= decimals) t.insert(t.begin(), '0');
      // The zeros added above guarantee a digit before the point: 7 with 3 decimals becomes
      // "0007", then "0.007".
      t.insert(t.size() - static_cast<size_t>(decimals), ".");
    }
    if (rng() & 1) t.insert(t.begin(), '-');
    double mine;
    // ASSERT rather than EXPECT, because "mine" has no initial value and must not be compared
    // after a failed read.
    ASSERT_TRUE(expr::ReadFloat(t, mine)) << t;
    ASSERT_EQ(mine, std::strtod(t.c_str(), nullptr)) << t;
  }
}
}  // namespace
