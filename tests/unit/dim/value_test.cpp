/*
 * Checks how DIM elements are addressed, read into the many typed fields of one TdimVal, parsed
 * from literals, written back and rendered as text. The fixture builds one DIM per element type
 * through DIMNEW lines and fixes the clock, so results that depend on time can be compared
 * exactly. Values mostly go in through a "write" line and come out through ReadDimValue or
 * DimValueText, which covers the command and the library call together. The tests rely on the
 * names and the creation order of these DIMs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dim/dim_text.h"
#include "dim/dim_value.h"
#include "dim_test_util.h"
#include "platform/clock.h"
#include "test_support/capture.h"

namespace {
class FixedClock : public Clock {
 public:
  double NowLocal() override { return 45508.75; }  // 2024.08.04 18:00 local
  double NowUtc() override { return 45508.5; }
  void SleepMs(int) override {}
};

class ValueTest : public DimTest {
 protected:
  void SetUp() override {
    // The base set-up empties the registry, so it has to run before the DIMs are created.
    DimTest::SetUp();
    SetClock(&clock_);
    Capture quiet;
    // The order is part of the fixture: w is created second, and ParseDimAddressFields expects its
    // dimIndex to be 1. Put new DIMs at the end.
    for (const char* line : {"dimnew n=b t=byte s=4", "dimnew n=w t=i16 s=100", "dimnew n=i t=i32 s=4",
                             "dimnew n=l t=i64 s=4", "dimnew n=uw t=u16 s=4", "dimnew n=u t=u32 s=4",
                             "dimnew n=ul t=u64 s=4", "dimnew n=r t=r32 s=4", "dimnew n=d t=r64 s=4",
                             "dimnew n=t t=dt s=4", "dimnew n=s t=str s=4", "dimnew n=z t=zeb"})
      Run(line);
  }
  void TearDown() override {
    // The clock was given as the address of a member, so it is withdrawn before the fixture object
    // is destroyed.
    SetClock(nullptr);
    DimTest::TearDown();
  }
  // A failed read is recorded but does not stop the test, so the caller then goes on with whatever
  // the value holds.
  static TdimVal Read(const std::string& adr) {
    TdimVal v;
    EXPECT_TRUE(ReadDimValue(adr, v)) << adr;
    return v;
  }
  static std::string Text(const std::string& adr, const std::string& typeSpec = "") {
    std::string t;
    EXPECT_TRUE(DimValueText(adr, typeSpec, t)) << adr << ">" << typeSpec;
    return t;
  }
  FixedClock clock_;
};

// The read table: every field from one element of each type.
TEST_F(ValueTest, ReadFillsEveryRepresentation) {
  Capture quiet;
  // The sign is extended to the wider types and the low bits are kept for the narrower ones, so a
  // single I16 of -1 reads as 255, 65535 and 4294967295 in the unsigned fields.
  Run("write w.0 -1");
  TdimVal v = Read("w.0");
  EXPECT_EQ(v.dimType, "I16");
  EXPECT_EQ(v.text, "-1");
  EXPECT_EQ(v.asByte, 255);
  EXPECT_EQ(v.asU16, 65535);
  EXPECT_EQ(v.asU32, 4294967295u);
  EXPECT_EQ(v.asI64, -1);
  EXPECT_EQ(v.asU64, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(v.asR64, -1.0);

  // Integer fields cut towards zero, 3.9 to 3 and -3.9 to -3, while the text keeps the fraction.
  Run("write d.0 3.9");
  v = Read("d.0");
  EXPECT_EQ(v.asI32, 3);
  EXPECT_EQ(v.asU16, 3);
  EXPECT_EQ(v.text, "3.9");
  EXPECT_EQ(v.asR32, 3.9f);
  Run("write d.1 -3.9");
  EXPECT_EQ(Read("d.1").asI64, -3);

  Run("write ul.0 $FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Read("ul.0").asU64, 0xFFFFFFFFFFFFFFFFull);
  // The float route keeps unsigned values from 2^63 up; beyond 2^64 - 1 it saturates.
  const struct {
    const char* literal;
    uint64_t stored;
  } u64Cases[] = {
      {"1e19", 10000000000000000000ull},
      {"9223372036854775808.0", 9223372036854775808ull},
      {"1.8446744073709550E19", 18446744073709549568ull},
      {"18446744073709551615.0", 18446744073709551615ull},  // rounds to 2^64: saturates
      {"1e30", 18446744073709551615ull},
      {"9.2e18", 9200000000000000000ull},
      {"-1.0", 18446744073709551615ull},  // negatives wrap as the integer rule does
  };
  for (const auto& c : u64Cases) {
    Run(std::string("write ul.0 ") + c.literal);
    EXPECT_EQ(Read("ul.0").asU64, c.stored) << c.literal;
    EXPECT_EQ(Dispatch("read fl=e ul.0"), std::to_string(c.stored)) << c.literal;
  }
  // PUT evaluates the literal as an expression first and must arrive at the same stored value as
  // WRITE does.
  EXPECT_EQ(Dispatch("put fl=e ul.0 1e19"), "0");
  EXPECT_EQ(Dispatch("read fl=e ul.0"), "10000000000000000000");

  Run("write t.0 2024.08.04.09.16.52.727");
  v = Read("t.0");
  EXPECT_EQ(v.text, "2024.08.04.09.16.52.727");
  // A date is held as a day number, so its integer view is the whole day without the time.
  EXPECT_EQ(v.asI32, 45508);

  // A string element is converted when it is read: "$10" fills the integer fields with 16, and a
  // date stamp fills the date and float fields with its day number.
  Run("write s.0 $10");
  v = Read("s.0");
  EXPECT_EQ(v.asI32, 16);
  EXPECT_EQ(v.asU64, 16u);
  Run("write s.1 2024.08.04.00.00.00.000");
  v = Read("s.1");
  EXPECT_EQ(v.asDT, 45508.0);
  EXPECT_EQ(v.asR64, 45508.0);
  Run("write s.2 hello");
  // The fields are preset because "hello" converts to neither a number nor a date. The read still
  // succeeds as a whole, so a caller that reuses a TdimVal can find old values in such fields.
  TdimVal keep;
  keep.asI32 = 77;
  keep.asDT = 5;
  ASSERT_TRUE(ReadDimValue("s.2", keep));
  EXPECT_EQ(keep.asI32, 77);  // a failing field keeps its value
  EXPECT_EQ(keep.asDT, 5);
}

// The list covers an index past the end or negative, a missing or extra part, unknown names, and
// ZEB paths that are wrong at the block, node or field position.
TEST_F(ValueTest, BadAddressesFail) {
  TdimVal v;
  for (const char* adr : {"w.100", "w.-1", "w", "w.1.2", "nosuch.0", "w.x", "", ".", "z.rx.d0", "z.rx.d0.io.x",
                          "z.rx.q9.io", "z.xx.d0.io", "z.d0.foo", "z.foo", "z.0", "s.4"})
    EXPECT_FALSE(ReadDimValue(adr, v)) << adr;
  EXPECT_TRUE(ReadDimValue(" w . 99 ", v) == false);  // blanks are kept inside after compaction
}

// The literal table for the destination types.
TEST_F(ValueTest, ParseValueTextRules) {
  // The text column separates literals that keep their spelling from those that are replaced.
  // "$FFFF" stays as written although it is stored as -1, while a date marked with <D> or .D turns
  // into its day number, 45508 or 45508.5. NOW and NOWUTC turn into a full stamp of the fixed
  // clock, six hours apart.
  struct Case {
    const char* literal;
    const char* type;
    bool ok;
    int64_t i64;     // checked through asI16 for I16, asU16 for U16, asI64 otherwise
    const char* text;  // nullptr: not checked
  } cases[] = {
      {"-7", "I16", true, -7, "-7"},
      {"$FFFF", "I16", true, -1, "$FFFF"},
      {"1.9", "I16", true, 1, "1.9"},
      {"2.5E1", "I16", true, 25, "2.5E1"},
      {"abc", "I16", false, 0, nullptr},
      {"1.2.3", "I16", true, 0, ""},  // no rule: nothing changes
      {"-1", "U16", true, 65535, "-1"},
      {"70000", "U16", true, 70000 & 0xFFFF, "70000"},
      {"2147483648", "I64", true, 2147483648LL, "2147483648"},
      {"9223372036854775808", "I64", false, 0, nullptr},
      {"2147483648", "I32", false, 0, nullptr},
      {"5000000000.0", "I64", true, 5000000000LL, "5000000000.0"},
      {"$FFFFFFFF", "I64", true, 4294967295LL, "$FFFFFFFF"},
      {"$1FFFFFFFF", "I64", true, 0x1FFFFFFFFLL, "$1FFFFFFFF"},
      {"$1FFFFFFFF", "I32", false, 0, nullptr},
      {"2024.08.04.09.16.52.727", "I32", true, 45508, "2024.08.04.09.16.52.727"},
      {"<D>2024.08.04.00.00.00.000", "I32", true, 45508, "45508"},
      {"2024.08.04.12.00.00.000.D", "I32", true, 45508, "45508.5"},
      {"2024.08.04.12.00.00.000.d", "R64", true, 45508, "45508.5"},
      {"2024.99.04.12.00.00.000", "I32", false, 0, nullptr},
      {"NOW", "I32", true, 45508, "2024.08.04.18.00.00.000"},
      {"nowutc", "I32", true, 45508, "2024.08.04.12.00.00.000"},
      {"1e999", "R64", false, 0, nullptr},
      {"e", "R64", false, 0, nullptr},
      {"'", "I32", false, 0, nullptr},
      {"$", "I32", false, 0, nullptr},
      {"1.5e300", "I32", true, 0, "1.5e300"},  // saturates, then reduced to 32 bits
  };
  for (const Case& c : cases) {
    TdimVal v;
    std::string err;
    bool ok = ParseValueText(c.literal, c.type, v, &err);
    EXPECT_EQ(ok, c.ok) << c.literal;
    if (!ok) {
      // A refused literal must also explain itself through the error argument.
      EXPECT_FALSE(err.empty()) << c.literal;
      continue;
    }
    std::string type = c.type;
    // The value is taken from the field that matches the type; I64 and R64 both use asI64, so
    // 45508.5 as R64 compares as 45508.
    int64_t got = type == "I16" ? v.asI16 : type == "U16" ? v.asU16 : type == "I32" ? v.asI32 : v.asI64;
    // For this one literal only the success and the text are checked, not the integer left after
    // the reduction to 32 bits.
    if (std::string(c.literal) != "1.5e300") EXPECT_EQ(got, c.i64) << c.literal;
    if (c.text) EXPECT_EQ(v.text, c.text) << c.literal;
  }
}

// Whole numbers from decimal and hexadecimal text into each type: a type
// takes every number it can hold; beyond its range the literal fails to
// convert (DIMWRITE's "2") and the element keeps its value.
TEST_F(ValueTest, WholeNumbersUpToEachTypesLimits) {
  // The limits differ by kind of type. The 8-bit and 16-bit types take a literal that fits 32 bits
  // and keep its low bits: 70000 - 65536 gives 4464, and $1FF gives 255. The 32-bit and 64-bit
  // types refuse what they cannot hold, but accept hexadecimal as a bit pattern, so $FFFFFFFF is
  // -1 in an I32.
  struct Case {
    const char* dst;
    const char* literal;
    const char* result;  // DIMWRITE's result
    const char* stored;  // the element's text afterwards (it starts as 7)
  } cases[] = {
      {"l.0", "2147483648", "0", "2147483648"},
      {"l.0", "9223372036854775807", "0", "9223372036854775807"},
      {"l.0", "-9223372036854775808", "0", "-9223372036854775808"},
      {"l.0", "$7FFFFFFFFFFFFFFF", "0", "9223372036854775807"},
      {"l.0", "$FFFFFFFFFFFFFFFF", "0", "-1"},
      {"l.0", "9223372036854775808", "2", "7"},
      {"l.0", "-9223372036854775809", "2", "7"},
      {"l.0", "$10000000000000000", "2", "7"},
      {"ul.0", "18446744073709551615", "0", "18446744073709551615"},
      {"ul.0", "9223372036854775809", "0", "9223372036854775809"},
      {"ul.0", "$FFFFFFFFFFFFFFFF", "0", "18446744073709551615"},
      {"ul.0", "-1", "0", "18446744073709551615"},
      {"ul.0", "18446744073709551616", "2", "7"},
      {"u.0", "3000000000", "0", "3000000000"},
      {"u.0", "4294967295", "0", "4294967295"},
      {"u.0", "$FFFFFFFF", "0", "4294967295"},
      {"u.0", "-1", "0", "4294967295"},
      {"u.0", "4294967296", "2", "7"},
      {"u.0", "$100000000", "2", "7"},
      {"d.0", "5000000000", "0", "5000000000"},
      {"d.0", "18446744073709551615", "0", "1.84467440737096E19"},
      {"d.0", "$7FFFFFFFFFFFFFFF", "0", "9.22337203685478E18"},
      {"r.0", "5000000000", "0", "5000000000"},
      {"i.0", "2147483647", "0", "2147483647"},
      {"i.0", "2147483648", "2", "7"},
      {"i.0", "$FFFFFFFF", "0", "-1"},
      {"w.0", "70000", "0", "4464"},
      {"w.0", "5000000000", "2", "7"},
      {"uw.0", "3000000000", "2", "7"},
      {"b.0", "$1FF", "0", "255"},
  };
  Capture quiet;
  for (const Case& c : cases) {
    std::string dst = c.dst;
    // Each row starts from 7, so a refused literal is recognised by the 7 that remains and no row
    // depends on the one before it.
    ASSERT_EQ(Run("write " + dst + " 7"), "0") << dst;
    EXPECT_EQ(Run("write " + dst + " " + c.literal), c.result) << dst << " " << c.literal;
    EXPECT_EQ(Text(dst), c.stored) << dst << " " << c.literal;
  }
}

TEST_F(ValueTest, StringLiterals) {
  TdimVal v;
  // The old text proves that a lone quote really empties the value. Two quotes are no special form
  // here and stay as two characters.
  v.text = "old";
  ASSERT_TRUE(ParseValueText("'", "STR", v));
  EXPECT_EQ(v.text, "");
  ASSERT_TRUE(ParseValueText("''", "STR", v));
  EXPECT_EQ(v.text, "''");
  ASSERT_TRUE(ParseValueText("1.2.3", "STR", v));
  EXPECT_EQ(v.text, "1.2.3");
}

TEST_F(ValueTest, InfiniteAndHugeFloatsIntoIntegers) {
  Capture quiet;
  Run("write r.0 1e39");  // beyond single range: stored as infinity
  // Both an infinite element and a finite literal far beyond each integer range must be taken
  // without an error, whatever the width of the destination.
  for (const char* dst : {"b.0", "w.0", "i.0", "l.0", "uw.0", "u.0", "ul.0"}) {
    EXPECT_EQ(Run(std::string("write ") + dst + " r.0"), "0") << dst;
    EXPECT_EQ(Run(std::string("write ") + dst + " 1.7e308"), "0") << dst;
  }
  // The last value written to l.0 was 1.7e308, which stops at the largest signed 64-bit number.
  EXPECT_EQ(Text("l.0"), "9223372036854775807");
}

// The value texts with the type specifiers.
TEST_F(ValueTest, ValueTextSpecifiers) {
  Capture quiet;
  Run("write w.0 -1");
  Run("write w.1 300");
  Run("write r.0 1.0");
  Run("write r.1 0.1");
  Run("write t.0 2024.08.04.09.16.52.727");
  Run("write s.0 hello world");
  // A specifier picks the view: H gives hexadecimal at the width of the named type, Q puts quotes
  // around the text, and an unknown one such as FOO falls back to the default text. So 300, which
  // is $12C, shows as $2C or 44 as a byte, and -1 shows as $FFFF or $FFFFFFFF depending on the
  // width. For floats H shows the bit pattern, $3F800000 for 1.0 as a single.
  struct Case {
    const char* adr;
    const char* typeSpec;
    const char* text;
  } cases[] = {
      {"w.0", "", "-1"},          {"w.0", "HI16", "$FFFF"},      {"w.0", "HI32", "$FFFFFFFF"},
      {"w.0", "QHI16", "'$FFFF'"}, {"w.0", "U", "4294967295"},  {"w.1", "HB", "$2C"},
      {"w.1", "B", "44"},          {"w.0", "hu16", "$FFFF"},     {"w.0", "HI64", "$FFFFFFFFFFFFFFFF"},
      {"r.0", "HR", "$3F800000"},  {"r.1", "", "0.100000001490116"}, {"r.1", "R64", "0.100000001490116"},
      {"r.0", "HR64", "$3FF0000000000000"}, {"t.0", "S", "2024.08.04.09.16.52.727"},
      {"t.0", "I", "45508"},       {"s.0", "QS", "'hello world'"}, {"s.0", "", "hello world"},
      {"w.0", "FOO", "-1"},        {"w.0", "Q", "'-1'"},         {"z.rx.d0.io", "", "3"},
      {"z.rx.a1.io", "HZEB", "$02"}, {"z.sts.d8.io", "", "3"},   {"z.prev.d0.io", "", "0"},
      {"w.type", "", "I16"},       {"w.type", "S", "'I16'"},     {"w.datalen", "", "100"},
      {"z.datalen", "", "1728"},   {"w.rxconn", "", "0"},        {"w.txproc.s", "", "'OFF'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.adr, c.typeSpec), c.text) << c.adr << ">" << c.typeSpec;
  std::string t;
  EXPECT_FALSE(DimValueText("nosuch.0", "", t));
  EXPECT_FALSE(DimValueText("w.100", "I16", t));
  // DT default is the number, not the stamp.
  EXPECT_EQ(Text("t.0").substr(0, 6), "45508.");
}

TEST_F(ValueTest, ZebStatusFields) {
  Capture quiet;
  // One status byte feeds all the fields below; they are derived from it on reading and have no
  // storage to write to.
  EXPECT_EQ(Run("write z.stat 59"), "0");  // 0x3B
  EXPECT_EQ(Text("z.fw"), "3");
  EXPECT_EQ(Text("z.txok"), "1");
  EXPECT_EQ(Text("z.speed"), "3");
  EXPECT_EQ(Text("z.speedstr", "S"), "115200");
  EXPECT_EQ(Text("z.errors"), "0");
  EXPECT_EQ(Text("z.pkt"), "0");
  // Without a specifier this field gives the raw number; S asks for the decoded sentence.
  EXPECT_EQ(Text("z.statstr"), "59");
  EXPECT_EQ(Text("z.statstr", "S"), "D0_115200b/s_Raw_NOerrors_TxOk_Firmware:3");
  // Derived fields refuse a write with "3", which differs from the "2" of a literal that does not
  // convert.
  for (const char* ro : {"fw", "txok", "speed", "speedstr", "errors", "pkt", "statstr"})
    EXPECT_EQ(Run(std::string("write z.") + ro + " 1"), "3") << ro;
  EXPECT_EQ(Run("write z.node 8"), "0");
  // 128 sets only the top bit, so Raw becomes Pkt and the other parts fall back to their zero
  // forms. The leading node name comes from the node field written just before.
  EXPECT_EQ(Run("write z.stat 128"), "0");
  EXPECT_EQ(Text("z.statstr", "S"), "D8_9600b/s_Pkt_NOerrors_TxBusy_Firmware:0");
  EXPECT_EQ(Run("write z.node 200"), "0");  // no node name: its number stands in
  EXPECT_EQ(Run("write z.stat 0"), "0");
  EXPECT_EQ(Text("z.statstr", "S"), "200_9600b/s_Raw_NOerrors_TxBusy_Firmware:0");

  EXPECT_EQ(Run("write z.phase 1"), "0");
  EXPECT_EQ(Text("z.phase"), "1");
  // A result of "0" does not prove that the value was taken: phase 7 is passed over and the
  // earlier 1 stays.
  EXPECT_EQ(Run("write z.phase 7"), "0");
  EXPECT_EQ(Text("z.phase"), "1");
  EXPECT_EQ(Run("write z.crc 5"), "0");
  // The same holds for a second crc: 9 is answered with "0", yet 5 remains.
  EXPECT_EQ(Run("write z.crc 9"), "0");
  EXPECT_EQ(Text("z.crc"), "5");
  TdimVal v;
  v.text = "x";
  EXPECT_FALSE(WriteDimValue("z.crc", v));
  v.text = "last reply here";
  EXPECT_TRUE(WriteDimValue("z.reply", v));
  // Each blank of the reply is shown as three underscores, so the text stays a single word on a
  // command line.
  EXPECT_EQ(Text("z.reply", "S"), "last___reply___here");
  EXPECT_EQ(Text("z.reply"), "0");

  EXPECT_EQ(Run("write z.a1.admpwd 1234"), "0");
  EXPECT_EQ(Text("z.a1.admpwd", "S"), "1234");
  // A ZEB data element is a byte, so $1FF is cut to 255.
  EXPECT_EQ(Run("write z.rx.b7.m2 $1FF"), "0");
  EXPECT_EQ(Text("z.rx.b7.m2"), "255");
}

TEST_F(ValueTest, ParseDimAddressFields) {
  TdimAdrData a = ParseDimAddress("w.99");
  EXPECT_FALSE(a.invalid);
  EXPECT_TRUE(a.isData);
  EXPECT_EQ(a.element, 99);
  EXPECT_EQ(a.lastIndex, 99);
  EXPECT_EQ(a.dimIndex, 1);
  EXPECT_EQ(a.dimType, "I16");
  a = ParseDimAddress("z.dn.b7.m2");
  EXPECT_FALSE(a.invalid);
  // The highest ZEB address is the last of the 1728 elements that z.datalen reports.
  EXPECT_EQ(a.element, 1727);
  EXPECT_EQ(a.lastIndex, 1727);
  a = ParseDimAddress("z.sts.a1.io1");
  // The sts block starts at 288, node a1 lies 18 elements into it, and io1 is one element further:
  // 307.
  EXPECT_EQ(a.element, 288 + 18 + 1);
  a = ParseDimAddress("z.fw");
  EXPECT_TRUE(a.invalid);
  // The address is invalid as an element, but the DIM name has already been split off and is in
  // upper case.
  EXPECT_EQ(a.name, "Z");
  EXPECT_TRUE(ParseDimAddress("w.100").invalid);
  EXPECT_TRUE(ParseDimAddress("nosuch.1").invalid);
  // This address can be read as a field through DimValueText; here it is invalid because it names
  // no element.
  EXPECT_TRUE(ParseDimAddress("w.type").invalid);
}

TEST_F(ValueTest, WriteSetsChangedToUtc) {
  TdimPtr w = FindDim("w");
  // An old time is stored first, so the later value can only come from the write.
  w->changed.store(1.0);
  TdimVal v;
  v.asI16 = 5;
  ASSERT_TRUE(WriteDimValue("w.3", v));
  // The time of change is UTC; local time would give 45508.75.
  EXPECT_EQ(w->changed.load(), 45508.5);
  EXPECT_FALSE(WriteDimValue("w.100", v));
}
}  // namespace
