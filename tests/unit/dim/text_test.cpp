/*
 * Exercises the text and number conversions of the DIM store as pure functions, with no registry
 * or fixture behind them. Most tests walk a table and stream the input into the failure message,
 * so a broken row names itself. The limits matter most: where a notation changes form, and which
 * literal is the first one refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dim/dim_text.h"
#include "platform/clock.h"

TEST(FloatText, Forms) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.100000001490116"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {1.5e-7, "1.5E-7"},
      {-2.5e20, "-2.5E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {45508.3867213773, "45508.3867213773"},
      {123456789.123456789, "123456789.123457"},
      {1.0 / 3.0, "0.333333333333333"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  // Fifteen significant digits are kept. Exponent form starts at 1E15 and is back at 1E-5, while
  // 999999999999999 and 0.0001 stay plain. Negative zero loses its sign.
  for (const Case& c : cases) EXPECT_EQ(FloatText(c.v), c.text) << c.v;
  EXPECT_EQ(FloatTextR32(0.1f), "0.100000001490116");
}

// The width both cuts and pads: sixteen F digits at width 4 leave FFFF, and 1 at width 16 gets
// fifteen leading zeros.
TEST(HexDigits, LowOrderDigits) {
  EXPECT_EQ(HexDigits(0xFFFFFFFFFFFFFFFFull, 4), "FFFF");
  EXPECT_EQ(HexDigits(0x2C, 2), "2C");
  EXPECT_EQ(HexDigits(0x3F800000, 8), "3F800000");
  EXPECT_EQ(HexDigits(1, 16), "0000000000000001");
}

TEST(NumberReaders, Table) {
  struct Case {
    const char* text;
    bool i32ok;
    int32_t i32;
    bool u32ok;
    uint32_t u32;
  } cases[] = {
      {"-7", true, -7, false, 0},
      {"+7", true, 7, true, 7},
      {"2147483647", true, 2147483647, true, 2147483647u},
      {"2147483648", false, 0, true, 2147483648u},
      {"-2147483648", true, std::numeric_limits<int32_t>::min(), false, 0},
      {"4294967296", false, 0, false, 0},
      {"$FFFF", true, 65535, true, 65535},
      {"$FFFFFFFF", true, -1, true, 0xFFFFFFFFu},
      {"$1FFFFFFFF", false, 0, false, 0},
      {"$", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"1x", false, 0, false, 0},
      {" 1", false, 0, false, 0},
      {"-", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    int32_t i = 0;
    uint32_t u = 0;
    EXPECT_EQ(ReadI32(c.text, i), c.i32ok) << c.text;
    // The value counts only after a successful read. Hexadecimal gives a bit pattern, so $FFFFFFFF
    // is accepted as -1 here, whereas decimal 2147483648 is refused.
    if (c.i32ok) EXPECT_EQ(i, c.i32) << c.text;
    EXPECT_EQ(ReadU32(c.text, u), c.u32ok) << c.text;
    if (c.u32ok) EXPECT_EQ(u, c.u32) << c.text;
  }
  // Each pair takes the last value that fits and the next one beyond it.
  int64_t i64;
  EXPECT_TRUE(ReadI64("-9223372036854775808", i64));
  EXPECT_FALSE(ReadI64("9223372036854775808", i64));
  uint64_t u64;
  EXPECT_TRUE(ReadU64("18446744073709551615", u64));
  EXPECT_FALSE(ReadU64("18446744073709551616", u64));
}

TEST(ReadFloat, AcceptsOnlyDecimalForms) {
  const char* good[] = {"1.5", "-1.5", "+2", ".5", "5.", "2.5E1", "1e-3", "1E+3"};
  const char* bad[] = {"", ".", "e5", "1e", "inf", "nan", "0x10", "1.5.", "1e999", "1,5", "--1"};
  double v;
  for (const char* s : good) EXPECT_TRUE(ReadFloat(s, v)) << s;
  for (const char* s : bad) EXPECT_FALSE(ReadFloat(s, v)) << s;
  ASSERT_TRUE(ReadFloat("2.5E1", v));
  EXPECT_EQ(v, 25.0);
}

TEST(InputDateTime, LayoutAndRanges) {
  double dt;
  ASSERT_TRUE(ParseInputDateTime("2024.08.04.09.16.52.727", dt));
  EXPECT_EQ(StampText(dt), "2024.08.04.09.16.52.727");
  // This date is day zero of the day count, so the result is exactly 0.0; it also shows that
  // single-digit time fields are accepted.
  EXPECT_TRUE(ParseInputDateTime("1899.12.30.0.0.0.0", dt));
  EXPECT_EQ(dt, 0.0);
  const char* bad[] = {"2024.08.04.09.16.52",     "2024.13.04.09.16.52.727", "2024.02.30.09.16.52.727",
                       "2024.08.04.24.16.52.727", "2024.08.04.09.16.52.7270", "2024.08.04.09.16.52.",
                       "x024.08.04.09.16.52.727", "2024..04.09.16.52.727",   "12345.08.04.09.16.52.727",
                       "2024.08.04.09.16.52.727.1"};
  for (const char* s : bad) EXPECT_FALSE(ParseInputDateTime(s, dt)) << s;
}

TEST(Truncation, NeverCrashesAndSaturates) {
  EXPECT_EQ(TruncToI64(3.9), 3);
  EXPECT_EQ(TruncToI64(-3.9), -3);
  // NaN has no nearest integer and gives 0; huge and infinite values stop at the 64-bit limits.
  EXPECT_EQ(TruncToI64(std::nan("")), 0);
  EXPECT_EQ(TruncToI64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TruncToI64(-std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(std::isinf(ToSingle(1e300)));
}
