// The signed-link envelope: round trip, every kind of refusal, the replay
// window, and the tag against an independently computed HMAC-SHA256.
#include <gtest/gtest.h>

#include "payload/link_sign.h"

namespace {
const char* const kKey = "k3y";
const int64_t kNow = 1765800000000;  // a fixed receiver clock (ms)
const int64_t kWindow = 30000;

const char* const kTo = "HALL";      // the receiver's name

SignCheck Open(const std::string& line, TsignReplay& r, std::string& payload, int64_t now = kNow) {
  return OpenSignedLine(kKey, kTo, line, now, kWindow, r, payload);
}
}  // namespace

TEST(LinkSign, KnownAnswer) {
  // K = HMAC-SHA256("k3y", "ZOLMA link signing 2"); tag = HMAC-SHA256(K,
  // "ZS2 0123456789abcdef 7 1765800000000 HALL put V.3 1"), computed with
  // Python's hmac module (an implementation independent of OpenSSL's API use here).
  EXPECT_EQ(SignLineWith(kKey, "hall", 0x0123456789abcdefULL, 7, kNow, "put V.3 1"),
            "ZS2 0123456789abcdef 7 1765800000000 HALL "
            "fc8613b9264948d1cb53b12f4c8629d7fd490cd88ca2ec004eb13ccdd474c2bf put V.3 1");
}

TEST(LinkSign, RoundTripAndSenderNumbers) {
  TsignSender s = NewSignSender();
  TsignReplay r;
  for (int i = 0; i < 3; ++i) {
    std::string p;
    std::string line = SignLine(kKey, kTo, s, kNow, "put V." + std::to_string(i) + " 1");
    ASSERT_EQ(Open(line, r, p), SignCheck::ok) << line;
    EXPECT_EQ(p, "put V." + std::to_string(i) + " 1");
  }
  EXPECT_EQ(s.next, 4u);
  // Two senders have different origins; each is counted on its own.
  TsignSender s2 = NewSignSender();
  EXPECT_NE(s2.origin, s.origin);
  std::string p;
  EXPECT_EQ(Open(SignLine(kKey, kTo, s2, kNow, "x"), r, p), SignCheck::ok);
}

TEST(LinkSign, RefusedLines) {
  const std::string good = SignLineWith(kKey, kTo, 42, 5, kNow, "put V.3 1");
  std::string flipped = good;
  flipped.back() = '9';
  std::string badTag = good;
  char& tagChar = badTag[good.find(' ', good.find(' ', good.find(' ', good.find(' ', 4) + 1) + 1) + 1) + 1];
  tagChar = tagChar == '0' ? '1' : '0';
  struct Case {
    std::string line;
    SignCheck want;
    int64_t now;
  } cases[] = {
      {"put V.3 1", SignCheck::malformed, kNow},
      {"", SignCheck::malformed, kNow},
      {"ZS1", SignCheck::malformed, kNow},
      {"ZS1" + good.substr(3), SignCheck::malformed, kNow},
      {"ZS2 000000000000002A 5 1765800000000 HALL " + std::string(64, '0') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 05 1765800000000 HALL " + std::string(64, '0') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 0 1765800000000 HALL " + std::string(64, '0') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 18446744073709551616 1 HALL " + std::string(64, '0') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 5 1765800000000 HALL " + std::string(63, '0') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 5 1765800000000 HALL " + std::string(64, 'A') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 5 1765800000000 hall " + std::string(64, '0') + " x", SignCheck::malformed, kNow},
      {"ZS2 000000000000002a 5 1765800000000 " + std::string(64, '0') + " x", SignCheck::malformed, kNow},
      // Bound to its receiver: a right tag for another name is refused.
      {SignLineWith(kKey, "KITCHEN", 42, 5, kNow, "put V.3 1"), SignCheck::otherReceiver, kNow},
      {good.substr(0, good.size() - 10), SignCheck::malformed, kNow},
      {flipped, SignCheck::badTag, kNow},
      {badTag, SignCheck::badTag, kNow},
      {SignLineWith("other key", kTo, 42, 5, kNow, "put V.3 1"), SignCheck::badTag, kNow},
      {good, SignCheck::stale, kNow + kWindow + 1},
      {good, SignCheck::stale, kNow - kWindow - 1},
      {good, SignCheck::ok, kNow + kWindow},
      {SignLineWith(kKey, kTo, 42, 5, 9223372036854775807LL, "x"), SignCheck::stale, -9223372036854775807LL},
  };
  for (const Case& c : cases) {
    TsignReplay r;
    std::string p = "left over";
    EXPECT_EQ(Open(c.line, r, p, c.now), c.want) << c.line;
    if (c.want != SignCheck::ok) {
      EXPECT_EQ(p, "");
      EXPECT_TRUE(r.origins.empty()) << "a refused line changed the replay state";
    }
  }
}

TEST(LinkSign, ReplayWindow) {
  TsignReplay r;
  std::string p;
  auto line = [](uint64_t origin, uint64_t seq) { return SignLineWith(kKey, kTo, origin, seq, kNow, "x"); };
  struct Step {
    uint64_t seq;
    SignCheck want;
  } steps[] = {
      {100, SignCheck::ok},     {100, SignCheck::replay}, {99, SignCheck::ok},  {99, SignCheck::replay},
      {101, SignCheck::ok},     {37, SignCheck::ok},      {36, SignCheck::replay},  // 65 below 101: too old
      {200, SignCheck::ok},     {137, SignCheck::ok},     {136, SignCheck::ok},     {135, SignCheck::replay}, {101, SignCheck::replay},
      {1000, SignCheck::ok},    {999, SignCheck::ok},     {1000, SignCheck::replay},
  };
  for (const Step& s : steps) EXPECT_EQ(Open(line(7, s.seq), r, p), s.want) << s.seq;
  // Another origin has its own numbers.
  EXPECT_EQ(Open(line(8, 100), r, p), SignCheck::ok);
  // The receiver keeps the last kSignOrigins origins.
  for (uint64_t o = 1000; o < 1000 + 2 * kSignOrigins; ++o) EXPECT_EQ(Open(line(o, 1), r, p), SignCheck::ok);
  EXPECT_EQ(r.origins.size(), kSignOrigins);
  EXPECT_EQ(Open(line(1000 + 2 * kSignOrigins - 1, 1), r, p), SignCheck::replay);
}

// A line whose origin this installation signs with (sent by us, captured
// and sent back, e.g. on the other direction of a link) is refused.
TEST(LinkSign, OwnLinesAreRefused) {
  TsignReplay r;
  std::string p;
  std::string line = SignLineWith(kKey, kTo, 77, 1, kNow, "put V.1 1");
  auto own = [](uint64_t origin) { return origin == 77; };
  EXPECT_EQ(OpenSignedLine(kKey, kTo, line, kNow, kWindow, r, p, own), SignCheck::ownLine);
  EXPECT_TRUE(r.origins.empty());
  EXPECT_EQ(OpenSignedLine(kKey, kTo, line, kNow, kWindow, r, p), SignCheck::ok);
}
