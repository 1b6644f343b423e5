// The reply decoder: validity checks, every decode row, and the copy of the
// values into a destination DIM. Replies are framed by the tests themselves.
#include <gtest/gtest.h>

#include "dim/registry.h"
#include "dim/dim_value.h"
#include "rku/rku_encode.h"
#include "rku/rku_reply.h"
#include "rku_test_util.h"

namespace {

std::string Text(const std::string& payload, const std::string& dst = "") {
  return RkuReplyText(RecordOf(FramedReply(1, payload)), dst);
}

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(RkuReplyText, EveryDecodeRow) {
  std::string seq;  // 1, 2, ... 18
  for (int i = 1; i <= 18; ++i) seq += static_cast<char>(i);
  const struct {
    std::string payload;
    std::string text;
  } cases[] = {
      {"DR" + Bytes({0x20, 16}) + Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255}),
       "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 255"},
      {"D0" + seq, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18"},
      {"D1" + Bytes({19, 1, 0, 1, 0x01, 0x02, 0xFF, 0xFF, 0, 0, 0x80, 0, 0, 1, 0, 2, 0, 3}),
       "19 1 0 1 258 65535 0 32768 1 2 3"},
      {"D5", ""},
      {"DX" + seq, ""},
      {"C RS010ABCDEFGH", "'ABCDEFGH'"},
      {"C RS010        ", "''"},
      {"C RS010A  B    ", "'A  B    '"},  // the string is kept as it came
      {"C GI010 -01234", "-01234"},
      {"C GI010 01234", "01234"},
      {"C GU010 65535", "65535"},
      {"C RI010 -32768", "-32768"},
      {"C RU010 00007", "00007"},
      {"C GB0107 1", "1"},
      {"C GB0100 0", "0"},
      {"C GB0108 1", ""},   // no bit 8: neither GB row applies
      {"C GB0103 7", ""},   // not a bit value
      {"C GB010 255", "255"},
      {"C RB017 001", "001"},
      {"C PB049 255", ""},
      {"C $ ADMIN", ""},
      {"NAC GB", "ERR"},
      {"WR", "ERR"},
      {"", "ERR"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.payload), c.text) << c.payload;
}

TEST(RkuReplyText, ValidityChecks) {
  RkuRecord good = RecordOf(FramedReply(7, "D5"));
  ASSERT_EQ(RkuReplyText(good, ""), "");
  const struct {
    const char* what;
    int index;
    int value;
  } faults[] = {
      {"count", 25, 24}, {"start mark", 0, 0xFB}, {"length", 1, 25},
      {"end mark", 24, 0xF4}, {"checksum", 2, -1},
  };
  for (const auto& f : faults) {
    RkuRecord r = good;
    r[f.index] = f.value < 0 ? static_cast<uint8_t>(r[f.index] + 1) : static_cast<uint8_t>(f.value);
    EXPECT_EQ(RkuReplyText(r, ""), "ERR") << f.what;
  }
  // Only a 26-byte record is a record.
  EXPECT_EQ(RkuReplyText(good.data(), 25, ""), "ERR");
  EXPECT_EQ(RkuReplyText(nullptr, 0, ""), "ERR");
  // The node byte is not checked: any board's reply is read.
  EXPECT_EQ(RkuReplyText(RecordOf(FramedReply(0, "C GB010 255")), ""), "255");
}

class Destination : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [name, type, size] : std::initializer_list<std::tuple<const char*, const char*, int>>{
             {"FUFU", "I16", 200}, {"B", "BYTE", 20}, {"U", "U16", 20}, {"S", "STR", 20}, {"L", "I32", 20},
             {"R", "R64", 20}, {"T", "DT", 20}, {"Z", "ZEB", 0}}) {
      AddDim(NewDimRecord(name, type, size));
    }
  }
  void TearDown() override { ReleaseAllDims(); }
  static std::string Value(const std::string& address) {
    TdimVal v;
    if (!ReadDimValue(address, v)) return "?";
    return v.text;
  }
  static std::string D0() {
    std::string p = "D0";
    for (int i = 1; i <= 18; ++i) p += static_cast<char>(i * 10);
    return p;
  }
};

TEST_F(Destination, DatasetGoesToTheStartElementOn) {
  TdimPtr f = FindDim("FUFU");
  double before = f->changed.load();
  EXPECT_EQ(Text(D0(), "FUFU.30"), "10 20 30 40 50 60 70 80 90 100 110 120 130 140 150 160 170 180");
  EXPECT_EQ(Value("FUFU.29"), "0");
  EXPECT_EQ(Value("FUFU.30"), "10");
  EXPECT_EQ(Value("FUFU.47"), "180");
  EXPECT_EQ(Value("FUFU.48"), "0");
  EXPECT_GT(f->changed.load(), before);
  // Exactly room for 18 values from element 182.
  EXPECT_EQ(Text(D0(), "FUFU.182"), "10 20 30 40 50 60 70 80 90 100 110 120 130 140 150 160 170 180");
  EXPECT_EQ(Value("FUFU.199"), "180");
}

TEST_F(Destination, BadDestinationsGiveErrAndWriteNothing) {
  const char* bad[] = {"FUFU.300", "FUFU.200", "FUFU.183", "FUFU.-1", "FUFU.X", "FUFU", "FUFU.1.2",
                       "NOPE.0",   "Z.0",      "T.0",      ".0",      "FUFU."};
  for (const char* d : bad) {
    EXPECT_EQ(Text(D0(), d), "ERR") << d;
  }
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Value("FUFU." + std::to_string(i)), "0") << i;
  // A bad destination is refused even when the reply has nothing to copy.
  EXPECT_EQ(Text("C PB049 255", "NOPE.0"), "ERR");
  EXPECT_EQ(Text("C PB049 255", "FUFU.0"), "");
}

TEST_F(Destination, ElementTypes) {
  std::string d1 = "D1" + Bytes({19, 1, 0, 1, 0x01, 0x02, 0xFF, 0xFF, 0, 0, 0x80, 0, 0, 1, 0, 2, 0, 3});
  ASSERT_EQ(Text(d1, "B.0"), "19 1 0 1 258 65535 0 32768 1 2 3");
  EXPECT_EQ(Value("B.4"), "2");    // a byte: the low 8 bits
  EXPECT_EQ(Value("B.5"), "255");
  ASSERT_NE(Text(d1, "FUFU.0"), "ERR");
  EXPECT_EQ(Value("FUFU.5"), "-1");  // a 16-bit value: the bit pattern
  EXPECT_EQ(Value("FUFU.7"), "-32768");
  ASSERT_NE(Text(d1, "U.0"), "ERR");
  EXPECT_EQ(Value("U.5"), "65535");
  ASSERT_NE(Text(d1, "L.0"), "ERR");
  EXPECT_EQ(Value("L.5"), "65535");
  ASSERT_NE(Text(d1, "R.9"), "ERR");
  EXPECT_EQ(Value("R.14"), "65535");  // exactly room from element 9
  ASSERT_NE(Text(d1, "S.0"), "ERR");
  EXPECT_EQ(Value("S.4"), "258");
  EXPECT_EQ(Text("C GI010 -01234", "FUFU.3"), "-01234");
  EXPECT_EQ(Value("FUFU.3"), "-1234");
}

TEST_F(Destination, StringsGoWholeIntoStrDims) {
  EXPECT_EQ(Text("C RS010AB CD EF", "S.19"), "'AB CD EF'");
  EXPECT_EQ(Value("S.19"), "'AB CD EF'");
  // Into a number DIM the string does not convert: the copy stops at once.
  EXPECT_EQ(Text("C RS010ABCDEFGH", "FUFU.0"), "'ABCDEFGH'");
  EXPECT_EQ(Value("FUFU.0"), "0");
  // A copy stops at the first value that does not convert.
  EXPECT_EQ(Text("C GI010 12X45", "FUFU.0"), "12X45");
  EXPECT_EQ(Value("FUFU.0"), "0");
}

TEST_F(Destination, WrongChecksumIsErrAndCopiesNothing) {
  RkuRecord r = RecordOf(FramedReply(1, D0()));
  r[2] ^= 0x01;
  EXPECT_EQ(RkuReplyText(r, "FUFU.0"), "ERR");
  EXPECT_EQ(Value("FUFU.0"), "0");
}

TEST_F(Destination, RecordStoredIntoTheRequestingDim) {
  RkuRecord r = RecordOf(FramedReply(1, D0()));
  TdimPtr f = FindDim("FUFU");
  RkuStoreRecord(*f, r);
  EXPECT_EQ(Value("FUFU.0"), "250");
  EXPECT_EQ(Value("FUFU.24"), "245");
  EXPECT_EQ(Value("FUFU.25"), "25");
  TdimPtr s = FindDim("S");
  RkuStoreRecord(*s, r);  // 20 elements: no room for the record
  EXPECT_EQ(Value("S.0"), "");
}

// Whether a reply answers the request it follows: a late reply to an
// earlier request (another node, dataset, command or address) does not.
TEST(RkuReplyAnswers, NodeAndPayloadMustAnswerTheRequest) {
  const struct {
    const char* request;  // the message, encoded by the client
    int node;             // the reply's node
    std::string payload;  // the reply's payload
    bool answers;
  } cases[] = {
      {"1 D0", 1, "D0" + std::string(18, '\x05'), true},
      {"1 D0", 2, "D0" + std::string(18, '\x05'), false},
      {"1 D0", 1, "D1" + std::string(18, '\x05'), false},
      {"1 D1", 1, "D1", true},
      {"1 GB 33", 1, "C GB033 046", true},
      {"1 GB 33", 1, "C GB032 251", false},
      {"1 GB 33", 1, "C GI033 -01234", false},
      {"1 GB 33 2", 1, "C GB0332 1", true},
      {"1 GI 32", 1, "C GI032 -01234", true},
      {"1 PB 1 0 1", 1, "C PB0010 1", true},
      {"1 DR 32", 1, "DR" + Bytes({32, 16}), true},
      {"1 DR 32", 1, "DR" + Bytes({33, 16}), false},
      {"1 WR 32 1 2", 1, "DR" + Bytes({32, 16}), true},
      {"1 WR 32 1 2", 1, "DE" + Bytes({32, 16}), false},
      {"1 WE 32 1 2", 1, "DE" + Bytes({32, 16}), true},
      {"1 $", 1, "C $ USER", true},
      {"1 $", 1, "C GB033 046", false},
      {"1 WB 20 7", 1, "NAC WB", true},
      {"1 WB 20 7", 1, "NAC PB", false},
      {"RAW FA-00-00-01-58-59", 1, "anything", true},
      {"RAW FA-00-00-01-58-59", 2, "anything", false},
  };
  for (const auto& c : cases) {
    RkuBytes request = RkuEncode("FUFU", c.request);
    ASSERT_GT(request.size(), 6u) << c.request;
    EXPECT_EQ(RkuReplyAnswers(request, RecordOf(FramedReply(static_cast<uint8_t>(c.node), c.payload))), c.answers)
        << c.request << " / " << c.payload;
  }
  // A short read answers nothing.
  RkuRecord partial = RecordOf(FramedReply(1, "D0"));
  partial[kRkuReplySize] = 24;
  EXPECT_FALSE(RkuReplyAnswers(RkuEncode("FUFU", "1 D0"), partial));
}

}  // namespace
