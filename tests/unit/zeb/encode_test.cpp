/*
 * Checks the sending side: command texts are turned into packets and compared byte by byte with
 * fixed expectations. The keyword finds a template, the arguments fill its data, and length, check
 * nibble and, at level 1, a checksum for device commands complete it. Wrong arguments give an
 * empty packet, so nothing half filled goes out. Words that steer the sending, such as CRC=1 or
 * PHASE, are taken out of a text by a separate function, which is tested on its own.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "zeb/zeb_encode.h"
#include "zeb/zeb_packet.h"
#include "zeb_test_util.h"

namespace {

// A1 has a stored password of seven digits, shorter than the 15 a packet holds, which shows the
// filling with zeros.
ZebEncodeEnv Env(int level = 0) {
  ZebEncodeEnv e;
  e.checkLevel = level;
  e.storedPassword = [](std::string_view node) { return node == "A1" ? std::string("1234567") : std::string(); };
  return e;
}

std::string Enc(const std::string& text, int level = 0) { return Spaced(ZebEncodeText(text, Env(level))); }

TEST(ZebTables, CommandTableHasEveryKeywordOnceWithFramedTemplates) {
  EXPECT_EQ(gZebCmdTable.size(), 89u);
  for (const TZEBcmdEncode& e : gZebCmdTable) {
    // The length byte is 0 in a template and is filled in when a packet is made from it.
    const ZebBytes* t = ZebTemplate(e.keyword);
    ASSERT_NE(t, nullptr) << e.keyword;
    EXPECT_EQ(t->front(), 0xFA);
    EXPECT_EQ((*t)[1], 0x00);
    EXPECT_EQ(t->back(), 0xF5);
    EXPECT_LE(t->size(), 30u);
  }
  EXPECT_EQ(ZebTemplate("NOSUCH"), nullptr);
  // The count 24 hex is 36 nibbles: 4 for the addresses and 32 for two passwords, each with a
  // block nibble 4 in front of its 15 digits.
  EXPECT_EQ(Spaced(*ZebTemplate("WRITE_ADMPWD")),
            "FA 00 24 8B 00 00 00 40 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 F5");
  EXPECT_EQ(Spaced(*ZebTemplate("PUT_D3")), "FA 00 06 8C 00 00 00 03 F5");
}

// Byte sequences given for the wire format, byte for byte.
TEST(ZebEncode, KnownPackets) {
  // Byte 2 counts the nibbles from byte 5 on, and byte 4 is the XOR of these with the low nibble
  // of byte 3: PUT_INFO B7 gives A ^ F ^ 2 = 7 with a count of 5. Level 1 puts a checksum, here
  // E6, right behind the last nibble; the count becomes 7 and the check nibble, now F, covers the
  // checksum too.
  struct Case {
    const char* text;
    // Commands to the interface itself, here PUTZEBDATA, CLEARZEBERRORS and BLINK, carry no
    // checksum at level 1 either.
    int level;
    // RAW has its length and check nibble worked out anew. Numbers too large for a byte keep their
    // low part: 1F5 becomes F5 and 257 becomes 01.
    const char* bytes;
  } cases[] = {
      {"PUT_INFO B7", 0, "FA 08 05 8A 07 00 F0 20 F5"},
      {"put_info   b7", 1, "FA 09 07 8A 0F 00 F0 2E 60 F5"},
      {"PUTZEBDATA", 0, "FA 07 04 80 00 8F 8F F5"},
      {"PUTZEBDATA", 1, "FA 07 04 80 00 8F 8F F5"},
      {"SET B1 O13", 0, "FA 08 05 86 0A 00 90 50 F5"},
      {"SET B1 O13", 1, "FA 09 07 86 01 00 90 51 A0 F5"},
      {"RAW FA-00-05-8A-00-00-00-20-F5", 0, "FA 08 05 8A 08 00 00 20 F5"},
      {"raw $FA-0-5-8a-0-0-0-20-1F5", 0, "FA 08 05 8A 08 00 00 20 F5"},
      {"SYNC MONDAY 18:23:45", 0, "FA 0A 0A 88 00 00 10 18 23 45 F5"},
      {"SYNC DAILY 7:05:09", 0, "FA 0A 0A 88 04 00 70 07 05 09 F5"},
      {"CLEARZEBERRORS", 1, "FA 08 06 85 05 0F 0F FF F5"},
      {"CLEARZEBERRORS TXKO FOO", 0, "FA 08 06 85 07 0F 0F 20 F5"},
      {"CLEARZEBERRORS ZEBBUSY RXCRCKO", 0, "FA 08 06 85 00 0F 0F 41 F5"},
      {"BLINK 5", 1, "FA 08 06 84 01 0F 0F 05 F5"},
      {"BLINK 257", 0, "FA 08 06 84 05 0F 0F 01 F5"},
      {"SETZEBNODE_8", 0, "FA 08 06 81 09 0F 0F 80 F5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Enc(c.text, c.level), c.bytes) << c.text << " level " << c.level;
}

// Byte 7 (and sometimes 8 onwards) of the device commands.
TEST(ZebEncode, ArgumentEncodings) {
  // The block nibble comes first and the value follows without a gap: 171 is AB behind block D, so
  // DA B0. Pulse and lock times are sent in tenths: 12.5 becomes 125, which is 7D, and 25 becomes
  // 250, which is FA. WRITE_OUTMAP has a nibble per key, so A1K1 with O21 is 3, A1K2 with O3 is 4,
  // and B7K3 comes last.
  struct Case {
    const char* text;
    size_t from;       // first byte compared
    const char* bytes; // bytes from `from` up to the byte before the end mark
  } cases[] = {
      {"RESET A1 O13", 7, "20"},
      {"RESET A1 O", 7, ""},  // error
      {"RESET A1 M1", 7, "70"},
      {"RESET A1 M2", 7, "F0"},
      {"SET A1 M1", 7, "80"},
      {"SET A1 M2", 7, "00"},
      {"SET A1 O3P", 7, "C0"},
      {"SET A1 O123P", 7, "F0"},
      {"WRITE A1 O101", 7, "50"},
      {"WRITE A1 O011P", 7, "B0"},
      {"WRITE_NODE A1 D8", 7, "00"},
      {"WRITE_NODE A1 B3", 7, "0B"},
      {"WRITE_NODE A1 XX", 7, "00"},
      {"WRITE_COMENABLE A1 COMENABLE_ON DATA_ON O1_ON O1_OFF", 7, "88 80"},
      {"WRITE_WATCHCORR A1 171", 7, "DA B0"},
      {"WRITE_OUTLOCK A1 O", 7, "C0"},
      {"WRITE_OUTLOCK A1 O31", 7, "C5"},
      {"WRITE_OUT3LNKPRT A1 O21 3*15M", 7, "3F 30"},
      {"WRITE_OUT1PLSPRT A1 12.5", 7, "D7 D0"},
      {"WRITE_OUT2LOCKPRT A1 25", 7, "AF A0"},
      {"WRITE_ADMPWD A1 123 123", 7, "41 23 00 00 00 00 00 00 41 23 00 00 00 00 00 00"},
      {"WRITE_OUTMAP A1 A1K1.O21 A1K2.O3 B7K3.O1", 7,
       "13 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10"},
      {"WRITE_INPTIMERS A1 I1ON.3*1S I1OFF.0*0S I3OFF.15*15M", 7, "91 30 00 00 00 08 F0"},
      {"WRITE_CMDTIMERS A1 C8OFF.2*1M", 7, "30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 20"},
      {"WRITE_WATCH1PRT A1 ON.MONDAY.18.23.45 OFF.DAILY.07.05.09", 7, "A4 52 31 80 10 90 50 70 70"},
      {"SET_CRC A1 1", 7, "10 11"},
      {"SET_PWM A1 O1_10_20 O3_127_0", 7, "55 0A 14 00 00 7F 00"},
      {"PUT_PAR A1 111", 7, "90 6F"},
      {"WRITE_PAR A1 3 255", 7, "B0 03 FF"},
      {"PUT_DATA A1 15", 7, "6F"},
      {"PUT_DATAS A1 2", 7, "62 00"},
      {"WRITE_DATA A1 1 1 2 255", 7, "81 01 02 FF 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"WRITE_DATA A7 5 \"hi everyone", 7, "85 48 49 20 45 56 45 52 59 4F 4E 45 00 00 00 00 00"},
      {"WRITE_DATA A7 5 \"a\"", 7, "85 41 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"WRITE_PCONF A1 P0DI P1AI P9AI P4DO", 7, "50 C0 88 08 00"},
      {"WRITE_DORCONF A1 P2DR P7DR P5DR", 7, "61 01 40"},
      {"SETP A1 P345", 7, "D0 00 07"},
      {"RESETP A1 P0 P9", 7, "E0 04 80"},
      {"WRITEP A7 P", 7, "F0 00 00"},
      {"WRITEP A7 P3456", 7, "F0 00 0F"},
      {"WRITEP A7 P0=1 P2=0 P9=1", 7, "F0 04 80"},
      {"PUT_INFO A1 extra words", 7, "20"},
      {"ENTERCONFMODE A1", 7, "12 34 56 70 00 00 00 00"},
      {"EXITCONFMODE A1 777777777777777", 7, "77 77 77 77 77 77 77 70"},
      {"ENTERCONFMODE B1", 7, "00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    ZebBytes b = ZebEncodeText(c.text, Env());
    std::string want = c.bytes;
    if (want.empty()) {
      EXPECT_TRUE(b.empty()) << c.text;
      continue;
    }
    // A shorter packet would make the range below start past its end.
    ASSERT_GT(b.size(), c.from + 1) << c.text;
    EXPECT_EQ(Spaced(ZebBytes(b.begin() + c.from, b.end() - 1)), want) << c.text;
    EXPECT_EQ(b[1], b.size() - 1) << c.text;
    EXPECT_EQ(b[4], ZebCheckNibble(b).value) << c.text;
  }
}

// Several cases sit just past a limit that the test above still accepts: parameter 112 after 111,
// data block 16 after 15, a PWM value of 128 after 127, 25.1 after 25. Password digits go from 0
// to 7, so 128 fails for its 8, and 16 digits are one too many. Surplus words fail as well, such
// as a seventh input timer or a third watch entry.
TEST(ZebEncode, ArgumentErrorsSendNothing) {
  const char* cases[] = {
      "", "NOSUCH A1", "RAW 12-ZZ", "RAW FA--00", "RAW", "PUT_INFO", "PUT_INFO X9", "SET A1", "SET A1 OP",
      "SET A1 O4", "SET A1 O12312", "RESET A1 OP", "WRITE A1 O12", "WRITE A1 O101PX",
      "SYNC MONDAY", "SYNC FUNDAY 1:2:3", "SYNC MONDAY 24:00:00", "SYNC MONDAY 1:2", "SYNC A B C",
      "BLINK", "BLINK X", "WRITE_NODE A1", "WRITE_COMENABLE A1 FOO_ON", "WRITE_COMENABLE A1 DATA",
      "WRITE_WATCHCORR A1 256", "WRITE_OUTLOCK A1 O4", "WRITE_OUT3LNKPRT A1 O3 1*1S", "WRITE_OUT3LNKPRT A1 O1 16*1S",
      "WRITE_OUT3LNKPRT A1 O1 1*2S", "WRITE_OUT1PLSPRT A1 25.1", "WRITE_OUT1PLSPRT A1 -1", "WRITE_OUT1PLSPRT A1 X",
      "WRITE_ADMPWD A1 123 124", "WRITE_ADMPWD A1 128 128", "WRITE_ADMPWD A1 1234567012345670 1234567012345670",
      "WRITE_ADMPWD A1 123", "WRITE_OUTMAP A1 C1K1.O1", "WRITE_OUTMAP A1 A1K4.O1", "WRITE_OUTMAP A1 A1K1.X",
      "WRITE_INPTIMERS A1 I4ON.1*1S", "WRITE_INPTIMERS A1 I1ON.1*2S", "WRITE_INPTIMERS A1 I1UP.1*1S",
      "WRITE_INPTIMERS A1 I1ON.1*1S I1ON.1*1S I1ON.1*1S I1ON.1*1S I1ON.1*1S I1ON.1*1S I1ON.1*1S",
      "WRITE_WATCH1PRT A1 ON.MONDAY.24.00.00", "WRITE_WATCH1PRT A1 UP.MONDAY.1.0.0",
      "WRITE_WATCH1PRT A1 ON.MONDAY.1.0.0 ON.MONDAY.1.0.0 ON.MONDAY.1.0.0", "SET_CRC A1 7", "SET_CRC A1",
      "SET_CRC A1 1 2", "SET_PWM A1 O1_128_1", "SET_PWM A1 O4_1_1", "SET_PWM A1 O1_1", "PUT_PAR A1 112",
      "WRITE_PAR A1 1 256", "PUT_DATA A1 16", "WRITE_DATA A1 16 1", "WRITE_DATA A1 1",
      "WRITE_DATA A1 1 \"", "WRITE_DATA A1 1 \"01234567890123456",
      "WRITE_DATA A1 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", "WRITE_DATA A1 1 256",
      "WRITE_PCONF A1 P0XX", "WRITE_PCONF A1 PADI", "WRITE_PCONF A1 P0DR", "WRITE_DORCONF A1 P0DI",
      "SETP A1 PX", "SETP A1", "SETP A1 P3 P", "WRITEP A1 P3=2", "WRITEP A1 P3=", "WRITEP A1",
      "ENTERCONFMODE A1 1234567890", "ENTERCONFMODE A1 1 2", "ENTERCONFMODE A1 0123456701234567",
      "WRITE_OUT1SHDNPRT A1 1",
  };
  for (const char* t : cases) EXPECT_TRUE(ZebEncodeText(t, Env()).empty()) << t;
  // A password that cannot be read makes ENTERCONFMODE an error even with one given.
  ZebEncodeEnv noPwd = Env();
  noPwd.storedPassword = [](std::string_view) { return std::string("_ERR_"); };
  EXPECT_TRUE(ZebEncodeText("ENTERCONFMODE A1 123", noPwd).empty());
}

TEST(ZebEncode, SystemPrograms) {
  // Bytes 7 to 23 hold a block nibble and four programs of 8 nibbles, so the second program runs
  // from the low nibble of byte 11 to the high nibble of byte 15. It ends in 6 for SET, 1 for A1
  // and B, 1011 in bits, for O21P.
  ZebBytes b = ZebEncodeText("WRITE_CMD14 B2 C2.T1.AND.B2.IO2.SET.A1.O21P", Env());
  ASSERT_EQ(b.size(), 25u);
  EXPECT_EQ(Spaced(ZebBytes(b.begin() + 11, b.begin() + 16)), "00 3A A1 61 B0");
  for (size_t i = 7; i < 24; ++i) {
    if (i < 11 || i > 15) EXPECT_EQ(b[i], i == 7 ? 0x10 : 0x00) << i;
  }
  // The fifth nibble of a program joins its two conditions: 1 for AND, 2 for OR. NOT before the
  // first condition adds 8, so the C5 line has 9 there; XOR with NOT before the second gives 7.
  struct Case {
    const char* text;
    const char* bytes;  // bytes 7..23
  } cases[] = {
      {"WRITE_CMD14 A1 C1.ON.AND.ON.GET_IO", "10 00 01 40 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"WRITE_CMD58 A1 C5.NOT.B1.IO2.AND.B1.K3.SET.A1.O31", "C9 A9 49 61 50 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"WRITE_CMD58 A1 C8.C1.XOR.NOT.ANYB.M1.RESET.B7.O1P", "C0 00 00 00 00 00 00 00 00 00 00 00 00 58 F7 5F E0"},
      {"WRITE_CMD14 A1 C4.ON.OR.ON.INITPRG.3.8", "10 00 00 00 00 00 00 00 00 00 00 00 00 00 02 93 80"},
      {"WRITE_CMD14 A1 C4.ON.OR.ON.INITPRG.3.9", "10 00 00 00 00 00 00 00 00 00 00 00 00 00 02 90 00"},
      {"WRITE_CMD14 A1 C1.ON.NOP.ON.INITALLPRG C2.ON.NOP.ON.INITALLPRG", "10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"WRITE_CMD14 A1 C3.ON.OR.ON.WRITE.ANYA.O101P", "10 00 00 00 00 00 00 00 00 00 02 70 D0 00 00 00 00"},
  };
  for (const Case& c : cases) {
    ZebBytes p = ZebEncodeText(c.text, Env());
    ASSERT_EQ(p.size(), 25u) << c.text;
    EXPECT_EQ(Spaced(ZebBytes(p.begin() + 7, p.end() - 1)), c.bytes) << c.text;
  }
  // CMD14 takes C1 to C4 and CMD58 takes C5 to C8, at most four programs in a command.
  const char* errors[] = {
      "WRITE_CMD14 B2 C5.ON.NOP.ON.SYNC", "WRITE_CMD58 B2 C4.ON.NOP.ON.SYNC", "WRITE_CMD14 B2 C1.T1.NOP.ON.INITALLPRG", "WRITE_CMD14 B2 C1.ON.NOP.ON.INITALLPRG.A1",
      "WRITE_CMD14 B2 C1.ON.NAND.ON.SYNC", "WRITE_CMD14 B2 C1.A1.ON.AND.ON.SYNC", "WRITE_CMD14 B2 C1.ON.AND.ON.SET.A1",
      "WRITE_CMD14 B2 C1.ON.AND.ON.SET.X1.O1", "WRITE_CMD14 B2 C1.ON.AND.ON.SYNC.EXTRA", "WRITE_CMD14 B2 C1ON.AND.ON.SYNC",
      "WRITE_CMD14 B2 C1.ON.AND.ON.SYNC C1.ON.AND.ON.SYNC C1.ON.AND.ON.SYNC C1.ON.AND.ON.SYNC C1.ON.AND.ON.SYNC",
      "WRITE_CMD14 B2 C1.T2.AND.ON.SYNC", "WRITE_CMD14 B2 C1.ON.AND.T1.SYNC",
  };
  for (const char* t : errors) EXPECT_TRUE(ZebEncodeText(t, Env()).empty()) << t;
}

// Gives a time that stands still, so the SYNC bytes can be written down in the test.
class FixedClock : public Clock {
 public:
  explicit FixedClock(double t) : t_(t) {}
  double NowLocal() override { return t_; }
  double NowUtc() override { return t_; }
  void SleepMs(int) override {}

 private:
  double t_;
};

TEST(ZebEncode, SyncWithoutWordsTakesTheUtcClock) {
  // Monday 2024-09-02 18:23:45 UTC.
  TdateParts parts{2024, 9, 2, 18, 23, 45, 0};
  double t;
  ASSERT_TRUE(EncodeDateTime(parts, t));
  FixedClock clock(t);
  SetClock(&clock);
  ZebBytes b = ZebEncodeText("SYNC", Env());
  // The clock lives on this test's stack, so it has to be taken out of use before the function
  // ends.
  SetClock(nullptr);
  EXPECT_EQ(Spaced(b), "FA 0A 0A 88 00 00 10 18 23 45 F5");
}

TEST(ZebDirectives, RemovedAnywhereAndRemembered) {
  // In crc and phase, -1 means the text said nothing. Of CRC=0 CRC=1 the first is taken and the
  // second stays in the text. With purge false, PG is left in as an ordinary word.
  struct Case {
    const char* in;
    bool purge;
    const char* out;
    int crc, phase;
    bool purged;
  } cases[] = {
      {"crc=1 put_info a1", true, "PUT_INFO A1", 1, -1, false},
      {"CRC=0 CRC=1 PUT_INFO A1", true, "CRC=1 PUT_INFO A1", 0, -1, false},
      {"nophase purge enterconfmode a1", true, "ENTERCONFMODE A1", -1, 0, true},
      {"PHASE PUT_INFO A1", true, "PUT_INFO A1", -1, 1, false},
      {"PG PUT_INFO A1", false, "PG PUT_INFO A1", -1, -1, false},
      {"PURGE PUT_INFO A1", true, "PUT_INFO A1", -1, -1, true},
      {"put_info a1 ph", true, "PUT_INFO A1", -1, 1, false},
      {"noph pg put_info a1 crc=0", true, "PUT_INFO A1", 0, 0, true},
      // Inside data the same letters are data.
      {"WRITE_DATA A1 1 \"PHONE", true, "WRITE_DATA A1 1 \"PHONE", -1, -1, false},
      {"WRITE_DATA A7 5 \"PHONE ALPHA", true, "WRITE_DATA A7 5 \"PHONE ALPHA", -1, -1, false},
      {"WRITE_DATA A7 5 \"XCRC=1Y UPGRADE NOPHASES", true, "WRITE_DATA A7 5 \"XCRC=1Y UPGRADE NOPHASES", -1, -1,
       false},
      {"WRITE_DATA A7 5 \"A  B", true, "WRITE_DATA A7 5 \"A  B", -1, -1, false},  // blanks kept
      // After the data text's opening quote every word is data.
      {"WRITE_DATA A7 1 \"A PH PG CRC=1", true, "WRITE_DATA A7 1 \"A PH PG CRC=1", -1, -1, false},
      {"WRITE_DATA A7 1 \"NOPHASE PURGE", true, "WRITE_DATA A7 1 \"NOPHASE PURGE", -1, -1, false},
      {"ph pg WRITE_DATA A7 1 \"A PH", true, "WRITE_DATA A7 1 \"A PH", -1, 1, true},
      {"WRITE_DATA A7 1 crc=1 \"PH", true, "WRITE_DATA A7 1 \"PH", 1, -1, false},
      {"\"PH", true, "\"PH", -1, -1, false},
  };
  for (const Case& c : cases) {
    ZebDirectives d;
    EXPECT_EQ(ZebStripDirectives(c.in, c.purge, d), c.out) << c.in;
    EXPECT_EQ(d.crc, c.crc) << c.in;
    EXPECT_EQ(d.phase, c.phase) << c.in;
    EXPECT_EQ(d.purge, c.purged) << c.in;
  }
}

TEST(ZebPacket, HexDumpAndCheckNibbleBounds) {
  EXPECT_EQ(HexDump(Hex("FA 07 04 80 00 8F 8F F5")), "[FA-07-04-80-00-8F-8F-F5]");
  EXPECT_EQ(HexDump(ZebBytes{}), "[]");
  // A count of 4 reaches up to byte 6, which in a packet of 7 bytes is already the end mark.
  EXPECT_FALSE(ZebCheckNibble(Hex("FA 06 04 80 00 00 F5")).computed);
  EXPECT_FALSE(ZebCheckNibble(Hex("FA 09 03 80 00 00 00 00 F5")).computed);
  // A last index that points past the bytes is never followed.
  EXPECT_FALSE(ZebCheckNibble(Hex("FA 40 05 80 00 00 00 00 F5")).computed);
}

}  // namespace
