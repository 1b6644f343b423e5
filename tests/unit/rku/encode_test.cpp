// The request encoder: the published byte examples, one request of every
// form, the range checks and the framing.
#include <gtest/gtest.h>

#include "rku/rku_encode.h"
#include "rku_test_util.h"

namespace {

// Bytes 0 to n-2 add up to 0 modulo 256, byte 1 is n-1, the end mark closes.
::testing::AssertionResult WellFramed(const RkuBytes& p) {
  // The size is tested first because the frame check below reads fixed positions and the last
  // byte. Seven bytes is the smallest packet: four of header, two of payload and the end mark.
  if (p.size() < 7) return ::testing::AssertionFailure() << "only " << p.size() << " bytes";
  unsigned sum = 0;
  // The end mark is left out of the sum. For "1 D0" the bytes FA 06 8B 01 44 30 add up to 512,
  // twice 256.
  for (size_t i = 0; i + 1 < p.size(); ++i) sum += p[i];
  if (sum % 256 != 0) return ::testing::AssertionFailure() << "sum " << sum << " in " << Spaced(p);
  if (p[0] != 0xFA || p[1] != p.size() - 1 || p.back() != 0xF5)
    return ::testing::AssertionFailure() << "frame " << Spaced(p);
  return ::testing::AssertionSuccess();
}

// Drops the four header bytes and the end mark. The packet must have at least five bytes, or the
// range would run backwards, so callers pass only requests known to be valid.
std::string PayloadOf(const RkuBytes& p) { return std::string(p.begin() + 4, p.end() - 1); }

TEST(RkuEncode, PublishedByteExamples) {
  // Numbers may be decimal or hexadecimal with "$": $33 becomes the digits 051, followed by bit 0.
  // WR sends its address, count and data as raw bytes instead. In the RAW lines the encoder fills
  // in bytes 1 and 2 and appends the end mark.
  const struct {
    const char* message;
    const char* bytes;
  } cases[] = {
      {"1 D0", "FA 06 8B 01 44 30 F5"},
      {"1 GB $33 0", "FA 0C 47 01 43 20 47 42 30 35 31 30 F5"},
      {"1 DO 0 AUTO 1", "FA 0F A8 01 43 20 50 42 30 34 39 20 32 35 35 F5"},
      {"1 WR $60 1 2 3", "FA 0B E8 01 57 52 60 03 01 02 03 F5"},
      {"RAW FA-00-00-01-44-30", "FA 06 8B 01 44 30 F5"},
      {"raw fa-00-00-01-44-30", "FA 06 8B 01 44 30 F5"},
      {"  1   d0  ", "FA 06 8B 01 44 30 F5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Spaced(RkuEncode("FUFU", c.message)), c.bytes) << c.message;
  }
  // The FORCEOFF and output-1 variants move the mode byte's address.
  EXPECT_EQ(PayloadOf(RkuEncode("FUFU", "1 DO 0 FORCEOFF 1")), "C PB054 255");
  EXPECT_EQ(PayloadOf(RkuEncode("FUFU", "1 DO 1 AUTO 1")), "C PB056 255");
}

// One request of every form, in the order the encoder tries them.
TEST(RkuEncode, EveryForm) {
  // A two-digit DO argument is output and bit: "17 FORCEOFF" is bit 7 of address 061. PWM channels
  // lie 3 apart from 63, the duty one above the period, so channel 3's duty is 63 + 6 + 1 = 70.
  // Payloads containing a zero byte are given with their length, because a plain C string would
  // end there.
  const struct {
    const char* message;
    std::string payload;
  } cases[] = {
      {"1 DR 16", std::string("DR\x10")},
      {"1 DR $1FF", std::string("DR\xFF")},  // the low 8 bits
      {"1 DR -1", std::string("DR\xFF")},
      {"1 DO 0 AUTO 1", "C PB049 255"},
      {"1 DO 0 STOP 0", "C PB050 000"},
      {"1 DO 1 MANCMD 1", "C PB058 255"},
      {"1 DO 1 AUTOCMD 1", "C PB059 255"},
      {"1 DO 0 FORCEON 1", "C PB053 255"},
      {"1 DO 1 FORCEOFF 0", "C PB061 000"},
      {"1 DO 03 AUTO 1", "C PB0493 1"},
      {"1 DO 17 FORCEOFF 0", "C PB0617 0"},
      {"1 DO AUTO", "C PB0480 1"},
      {"1 DO MAN", "C PB0481 1"},
      {"1 DO MANRESET", "C PB0484 1"},
      {"1 DO FORCERESET", "C PB0485 1"},
      {"1 SET_PWM 1 PER 100", "C PB063 100"},
      {"1 SET_PWM 1 DCY 0", "C PB064 000"},
      {"1 SET_PWM 3 DCY 127", "C PB070 127"},
      {"1 SET_PWM $2 PER $7F", "C PB066 127"},
      {"1 PUT_PWM", "DR?"},
      {"1 D0", "D0"},
      {"1 D9", "D9"},
      {"1 DX", "DX"},
      {"1 WR $60 1 2 3", std::string("WR\x60\x03\x01\x02\x03")},
      {"1 WR 0 256 -1", std::string("WR\x00\x02\x00\xFF", 6)},
      {"1 WE 5 $AA", std::string("WE\x05\x01\xAA")},
      {"1 WE 7", std::string("WE\x07\x00", 4)},
      {"1 GB $33 0", "C GB0510"},
      {"1 GB 255 7", "C GB2557"},
      {"1 PB 10 7 1", "C PB0107 1"},
      {"1 PB 0 0 0", "C PB0000 0"},
      {"1 GI 5", "C GI005"},
      {"1 GU 5", "C GU005"},
      {"1 GB 200", "C GB200"},
      {"1 RI 5", "C RI005"},
      {"1 RU 5", "C RU005"},
      {"1 RB 17", "C RB017"},
      {"1 RS 100", "C RS100"},
      {"1 PI 10 -1234", "C PI010 -01234"},
      {"1 PI 10 -32768", "C PI010 -32768"},
      {"1 WI 0 32767", "C WI000 32767"},
      {"1 PU 2 65535", "C PU002 65535"},
      {"1 WU 2 0", "C WU002 00000"},
      {"1 PB 3 200", "C PB003 200"},
      {"1 WB 17 5", "C WB017 005"},
      {"1 WS 100 AB_CD_EF", "C WS100AB CD EF"},
      {"1 $", "C $          "},
      {"1 $ PASS_WORD1", "C $PASS WORD1"},
      {"1 $$ 0123456789", "C $$0123456789"},
      {"1 $$$ 0123456789", "C $$$0123456789"},
      {"1 gi 5", "C GI005"},  // requests are upper-cased
  };
  for (const auto& c : cases) {
    RkuBytes p = RkuEncode("FUFU", c.message);
    // Must stop the test on failure, since the next lines read byte 3 and cut out the payload.
    ASSERT_TRUE(WellFramed(p)) << c.message;
    EXPECT_EQ(p[3], 1) << c.message;
    EXPECT_EQ(PayloadOf(p), c.payload) << c.message;
  }
}

TEST(RkuEncode, NodeWord) {
  // The node takes the whole byte, 0 to 255, in decimal or hexadecimal. The values just outside,
  // -1 and 256, are refused in the next test.
  EXPECT_EQ(RkuEncode("X", "0 D0")[3], 0);
  EXPECT_EQ(RkuEncode("X", "255 D0")[3], 255);
  EXPECT_EQ(RkuEncode("X", "$FE D0")[3], 0xFE);
}

// Invalid requests come out shorter than 7 bytes, so nothing is sent.
TEST(RkuEncode, InvalidRequestsGiveNoPacket) {
  // The size tells how far encoding got: a bad node or malformed RAW text leaves nothing, a good
  // node with a bad request leaves the four header bytes, and a RAW sequence that is too short
  // comes back as given. PB and WB refuse 256, whereas WR cuts data to 8 bits, so WR fails here
  // only on words that are not numbers or are absent.
  const struct {
    const char* message;
    size_t size;  // 0 = empty, 4 = header only, other = a short RAW sequence
  } cases[] = {
      {"256 D0", 0},   {"-1 D0", 0},   {"X D0", 0},    {"", 0},
      {"1 XYZ", 4},    {"1 GB X", 4},  {"1", 4},       {"1 D", 4},
      {"1 GB 256", 4}, {"1 GB 1 8", 4}, {"1 GB 1 -1", 4}, {"1 PB 1 2 2", 4},
      {"1 PB 1 256", 4}, {"1 PB 1 X", 4}, {"1 PI 1 32768", 4}, {"1 PI 1 -32769", 4},
      {"1 WI 1 1.5", 4}, {"1 PU 1 -1", 4}, {"1 PU 1 65536", 4}, {"1 WB 1 256", 4},
      {"1 WS 1 SEVENCH", 4}, {"1 WS 1 NINECHARS", 4}, {"1 WS 300 EIGHTCHR", 4},
      {"1 $ SHORT", 4}, {"1 $$ SHORT", 4}, {"1 $$$ ELEVENCHARS", 4}, {"1 $$$$ 0123456789", 4},
      {"1 DO 2 AUTO 1", 4}, {"1 DO 08 AUTO 1", 4}, {"1 DO 012 AUTO 1", 4}, {"1 DO 0 WHATEVER 1", 4},
      {"1 DO 0 AUTO 2", 4}, {"1 DO WHATEVER", 4}, {"1 DO STOP", 4}, {"1 DO 0 AUTO", 4},
      {"1 DO", 4}, {"1 SET_PWM 4 PER 1", 4}, {"1 SET_PWM 0 PER 1", 4}, {"1 SET_PWM 1 PER 128", 4},
      {"1 SET_PWM 1 XXX 1", 4}, {"1 SET_PWM 1 PER", 4}, {"1 PUT_PWM 1", 4}, {"1 DR", 4},
      {"1 DR X", 4},   {"1 DR 1 2", 4}, {"1 WR X 1", 4}, {"1 WR 1 X", 4},
      {"1 WR", 4},     {"1 GI 1 2", 4}, {"1 GI", 4},     {"1 RS 1 2", 4},
      {"RAW FA-00-XY", 0}, {"RAW FA-00-100", 0}, {"RAW FA--00", 0}, {"RAW FA 00 00", 0},
      {"RAW FA-00-00-01-44", 5}, {"RAW 44", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RkuEncode("FUFU", c.message).size(), c.size) << c.message;
  }
}

// Byte 1 must hold the length less one, so a packet cannot pass 256 bytes.
TEST(RkuEncode, LongestPackets) {
  std::string wr = "1 WR 0";
  // 247 data bytes fill the packet exactly: 4 of header, then W, R, address and count, the data
  // and the end mark make 256, and byte 1 holds 255. One more byte would need 256 there, so only
  // the header is left.
  for (int i = 0; i < 247; ++i) wr += " 7";
  RkuBytes p = RkuEncode("X", wr);
  ASSERT_TRUE(WellFramed(p));
  EXPECT_EQ(p.size(), 256u);
  EXPECT_EQ(p[7], 247);
  EXPECT_EQ(RkuEncode("X", wr + " 7").size(), 4u);

  std::string raw = "RAW FA";
  // FA and 254 further bytes make 255, and the appended end mark brings the packet to 256. Going
  // over the limit empties a RAW request, where an overlong WR keeps its header.
  for (int i = 1; i < 255; ++i) raw += "-01";
  EXPECT_EQ(RkuEncode("X", raw).size(), 256u);
  EXPECT_TRUE(WellFramed(RkuEncode("X", raw)));
  EXPECT_TRUE(RkuEncode("X", raw + "-01").empty());
}

}  // namespace
