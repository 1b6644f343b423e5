// The board model against the client: requests made by the encoder are
// executed by the model, and its replies read back by the decoder, so each
// end checks the other. The expected values come from the board's memory.
#include <gtest/gtest.h>

#include "rku/rku_board.h"
#include "rku/rku_encode.h"
#include "rku/rku_reply.h"
#include "rku_test_util.h"

namespace {

// Both boards share one line but run at different speeds, and `log` keeps growing through a test,
// so `Logged` also finds entries written by earlier steps.
class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.AddBoard(1, 19200, "1234567890"));
    ASSERT_TRUE(line.AddBoard(2, 9600, "1234567890"));
  }
  // Sends one request from node 1's line at `speed`; returns the decoded
  // reply, or "(none)" when no board answered.
  std::string Ask(const std::string& request, int speed = 0) {
    RkuBytes p = RkuEncode("RKU", request);
    EXPECT_GE(p.size(), 7u) << request;
    // With `speed` 0 the speeds are not compared: the node 0 test reaches both the 19200 and the
    // 9600 board this way. A non-zero speed must match the board's own.
    std::vector<RkuBytes> replies = line.FromPc(p, speed, log);
    EXPECT_LE(replies.size(), 1u);
    if (replies.empty()) return "(none)";
    EXPECT_EQ(replies[0].size(), 25u);
    return RkuReplyText(RecordOf(replies[0]), "");
  }
  bool Logged(const std::string& text) const {
    for (const std::string& l : log) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  RkuBoardLine line;
  std::vector<std::string> log;
};

TEST_F(Board, ReadsComeBackAsTheMemoryHolds) {
  RkuBoard& b = *line.Board(1);
  // Multiplying by 7 makes neighbouring cells differ and wraps within the byte, so a reply read
  // from a shifted address would show: cell 3 holds 21, cell 37 holds 259 - 256 = 3.
  for (int i = 0; i < 256; ++i) b.ram[i] = static_cast<uint8_t>(i * 7);
  std::string d0, dr;
  for (int i = 0; i < 18; ++i) d0 += (i ? " " : "") + std::to_string((i * 7) & 255);
  // The inner mask wraps the address and the outer one the value. Address 250 gives 1750 & 255 =
  // 214, and at i = 6 the address is back at 0.
  for (int i = 0; i < 16; ++i) dr += (i ? " " : "") + std::to_string(((250 + i) & 255) * 7 & 255);
  EXPECT_EQ(Ask("1 D0"), d0);
  EXPECT_EQ(Ask("1 DR 250"), dr);  // the stream wraps at the end of RAM
  EXPECT_EQ(Ask("1 GB 3"), "021");
  EXPECT_EQ(Ask("1 GB 3 4"), "1");  // 21 = 10101b
  EXPECT_EQ(Ask("1 GB 3 3"), "0");
  b.eeprom[16] = 96;  // the D1 dataset shows the speed code, node, mode and words
  b.ram[48] = 2;
  // Words are stored high byte first: 0x12 at 32 and 0x34 at 33 read as 18 * 256 + 52 = 4660.
  b.ram[32] = 0x12;
  b.ram[33] = 0x34;
  EXPECT_EQ(Ask("1 D1", 0).substr(0, 13), "96 1 2 0 4660");
  EXPECT_EQ(Ask("1 D7"), "");
  EXPECT_EQ(Ask("1 RS 200"), "''");  // unwritten EEPROM reads as blanks
}

TEST_F(Board, WritesThenReads) {
  // The steps build on each other, so their order matters. -1234 reads back unsigned as 65536 -
  // 1234 = 64302, and 40000 signed as -25536. Setting bit 2 of 99 adds 4 and gives 103. WR keeps
  // the low byte of $103, and its reply shows the 16 cells from the written address. PUT_PWM reads
  // from cell 63, so channel 2's period and duty, at 66 and 67, come fourth and fifth.
  const struct {
    const char* request;
    const char* reply;
  } steps[] = {
      {"1 PI 20 -1234", ""},      {"1 GI 20", "-01234"},   {"1 GU 20", "64302"},
      {"1 PU 22 40000", ""},      {"1 GU 22", "40000"},    {"1 GI 22", "-25536"},
      {"1 PB 30 99", ""},         {"1 GB 30", "099"},      {"1 PB 30 2 1", ""},
      {"1 GB 30", "103"},         {"1 PB 30 0 0", ""},     {"1 GB 30 0", "0"},
      {"1 WR 100 1 2 $103", "1 2 3 0 0 0 0 0 0 0 0 0 0 0 0 0"},
      {"1 SET_PWM 2 PER 100", ""}, {"1 SET_PWM 2 DCY 25", ""},
      {"1 PUT_PWM", "0 0 0 100 25 0 0 0 0 0 0 0 0 0 0 0"},
      {"1 DO AUTO", ""},          {"1 GB 48 0", "1"},
  };
  for (const auto& s : steps) EXPECT_EQ(Ask(s.request), s.reply) << s.request;
}

TEST_F(Board, EepromNeedsAdministratorMode) {
  // A password attempt is answered with an empty reply whether it is right or wrong; only the
  // EEPROM write after it shows whether the mode was entered. Reads work without the mode. A new
  // password needs "$$" and then a matching "$$$", and a lone "$" sent in the mode leaves it
  // again.
  const struct {
    const char* request;
    const char* reply;
  } steps[] = {
      {"1 WB 40 7", "ERR"},          {"1 RB 40", "000"},
      {"1 $ 1234567890", ""},        {"1 WB 40 7", "ERR"},     // a password without "$" first
      {"1 $", ""},                   {"1 $ 1234567899", ""},   {"1 WB 40 7", "ERR"},   // wrong password
      {"1 $", ""},                   {"1 $ 1234567890", ""},   {"1 WB 40 7", ""},
      {"1 RB 40", "007"},            {"1 WS 50 ABCD_EFG", ""}, {"1 RS 50", "'ABCD EFG'"},
      {"1 WI 60 -5", ""},            {"1 RI 60", "-00005"},    {"1 WU 62 65535", ""},
      {"1 RU 62", "65535"},          {"1 WE 70 9 8", ""},      {"1 RB 71", "008"},
      {"1 $$$ ABCDEFGHIJ", "ERR"},   // nothing to confirm yet
      {"1 $$ ABCDEFGHIJ", ""},       {"1 $$$ ABCDEFGHIK", "ERR"}, {"1 $$ ABCDEFGHIJ", ""},
      {"1 $$$ ABCDEFGHIJ", ""},      {"1 $", ""},                 {"1 WB 40 8", "ERR"},  // left
      {"1 $", ""},                   {"1 $ ABCDEFGHIJ", ""},      {"1 WB 40 8", ""},
  };
  for (const auto& s : steps) EXPECT_EQ(Ask(s.request), s.reply) << s.request;
  EXPECT_TRUE(Logged("board 1 password changed"));
  // The new password never travels back in a reply.
  RkuBytes r = line.FromPc(RkuEncode("RKU", "1 $ ABCDEFGHIJ"), 0, log).at(0);
  EXPECT_EQ(std::string(r.begin(), r.end()).find("ABCDEFGHIJ"), std::string::npos);
}

TEST_F(Board, EveryValidRequestGetsOneReply) {
  const char* requests[] = {"1 DR 16", "1 DO 0 AUTO 1", "1 DO 03 AUTO 1", "1 DO MAN", "1 SET_PWM 1 PER 1",
                            "1 PUT_PWM", "1 D0", "1 D1", "1 D9", "1 WR 1 2", "1 WE 1 2", "1 GB 1 1", "1 PB 1 1 1",
                            "1 GI 1", "1 GU 1", "1 GB 1", "1 RI 1", "1 RU 1", "1 RB 1", "1 RS 1", "1 PI 1 -1",
                            "1 WI 1 1", "1 PU 1 1", "1 WU 1 1", "1 PB 1 1", "1 WB 1 1", "1 WS 1 ABCDEFGH", "1 $",
                            "1 $ 1234567890", "1 $$ 1234567890", "1 $$$ 1234567890"};
  // Being answered is not the same as being accepted: "1 WB 1 1" comes before any password and is
  // refused, yet it still has to produce one full reply.
  for (const char* r : requests) {
    std::vector<RkuBytes> replies = line.FromPc(RkuEncode("RKU", r), 0, log);
    // Stops the test on a wrong count, because the checks below index `replies[0]`.
    ASSERT_EQ(replies.size(), 1u) << r;
    EXPECT_EQ(replies[0].size(), 25u) << r;
    EXPECT_TRUE(RkuChecksumOk(replies[0])) << r;
    EXPECT_EQ(replies[0][3], 1) << r;
  }
}

TEST_F(Board, NodeZeroIsExecutedByAllAndAnsweredByNone) {
  // Bit 0 of cell 1 commands DO0, so both boards must hold 1 there and log DO0 on, although the
  // line returns nothing.
  EXPECT_EQ(Ask("0 PB 1 0 1"), "(none)");
  EXPECT_EQ(line.Board(1)->ram[1], 1);
  EXPECT_EQ(line.Board(2)->ram[1], 1);
  EXPECT_TRUE(Logged("board 1 outputs DO0 on DO1 off"));
  EXPECT_TRUE(Logged("board 2 outputs DO0 on DO1 off"));
  EXPECT_EQ(Ask("3 D0"), "(none)");  // no board at node 3
}

TEST_F(Board, ForcedModesOverrideTheOutputCommand) {
  Ask("1 PB 1 1 1");
  // `Outputs` is a bit mask with DO0 in bit 0 and DO1 in bit 1, so 2 means that only DO1 is on.
  EXPECT_EQ(line.Board(1)->Outputs(), 2u);
  Ask("1 DO 1 FORCEOFF 1");
  EXPECT_EQ(line.Board(1)->Outputs(), 0u);
  EXPECT_TRUE(Logged("board 1 outputs DO0 off DO1 off"));
  // Releasing the force brings DO1 back without a new write, since the command bit in cell 1 was
  // never cleared. With DO0 then forced on, the mask is 2 + 1 = 3.
  Ask("1 DO 1 FORCEOFF 0");
  Ask("1 DO 0 FORCEON 1");
  EXPECT_EQ(line.Board(1)->Outputs(), 3u);
}

TEST_F(Board, LineSpeedMustMatchTheBoard) {
  EXPECT_EQ(Ask("2 D0", 19200), "(none)");
  EXPECT_TRUE(Logged("board 2 (9600 bit/s) cannot read a request sent at 19200 bit/s"));
  EXPECT_NE(Ask("2 D0", 9600), "(none)");
  EXPECT_NE(Ask("1 D0", 19200), "(none)");
  // A new speed code takes effect after the reply that confirms it.
  Ask("1 $");
  Ask("1 $ 1234567890");
  // EEPROM cell 16 holds the speed code, which is why the password comes first. The confirming
  // reply must still arrive at 19200; from the next request on, the board reads only 2400.
  EXPECT_EQ(Ask("1 WB 16 24", 19200), "");
  EXPECT_EQ(Ask("1 D0", 19200), "(none)");
  EXPECT_NE(Ask("1 D0", 2400), "(none)");
  // Each call breaks one rule: a speed the model does not take, a node already in use, node 0,
  // which is kept for requests to all boards, and a password that is too short.
  EXPECT_FALSE(line.AddBoard(3, 4800, "1234567890"));
  EXPECT_FALSE(line.AddBoard(1, 9600, "1234567890"));
  EXPECT_FALSE(line.AddBoard(0, 9600, "1234567890"));
  EXPECT_FALSE(line.AddBoard(3, 9600, "short"));
}

TEST_F(Board, PromptMakesRepliesWrongMissingOrLate) {
  line.Control("input 1 3 on", log);
  // Input 3 is bit 3 of cell 0, hence 8.
  EXPECT_EQ(line.Board(1)->ram[0], 8);
  EXPECT_EQ(Ask("1 GB 0 3"), "1");
  // Spoils a single reply, so the second D0 must decode again. "silent 2" likewise counts down by
  // requests, while "silent on" holds until it is switched off.
  line.Control("corrupt", log);
  EXPECT_EQ(Ask("1 D0"), "ERR");
  EXPECT_NE(Ask("1 D0"), "ERR");
  line.Control("silent 2", log);
  EXPECT_EQ(Ask("1 D0"), "(none)");
  EXPECT_EQ(Ask("1 D0"), "(none)");
  EXPECT_NE(Ask("1 D0"), "(none)");
  line.Control("silent on", log);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ask("1 D0"), "(none)");
  line.Control("silent off", log);
  EXPECT_NE(Ask("1 D0"), "(none)");
  line.Control("slow 300", log);
  // Only the delay reported by the line is checked here; no reply is timed.
  EXPECT_EQ(line.ReplyDelayMs(), 300);
  line.Control("ram 1 10 1 2 3", log);
  EXPECT_EQ(Ask("1 DR 10").substr(0, 5), "1 2 3");
  line.Control("word 1 32 -2", log);
  EXPECT_EQ(Ask("1 GI 32"), "-00002");
  line.Control("input 1 3 0", log);
  EXPECT_EQ(line.Board(1)->ram[0], 0);
  line.Control("input 9 1 on", log);
  EXPECT_TRUE(Logged("no board at node 9"));
}

TEST_F(Board, BadRequestsAtTheBoard) {
  RkuBytes p = RkuEncode("RKU", "1 D0");
  // Byte 2 is the checksum. Flipping one bit moves the sum by 16, so it is no longer 0 modulo 256,
  // and the board drops the packet instead of answering with an error.
  p[2] ^= 0x10;
  EXPECT_TRUE(line.FromPc(p, 0, log).empty());
  EXPECT_TRUE(Logged("bad checksum"));
  // A well-framed request the board does not know is answered "not
  // accepted", which the client reads as an error.
  EXPECT_EQ(Ask("RAW FA-00-00-01-58-59"), "ERR");
  EXPECT_EQ(Ask("RAW FA-00-00-01-43-20-47-42-39-39-39"), "ERR");  // address 999
}

TEST(RkuCutPackets, StreamsAreCutIntoPackets) {
  RkuBytes one = Hex("FA 06 8B 01 44 30 F5");
  // The last FA here is followed by the packet's own FA, which taken as a length byte would
  // announce 251 bytes. The cutter must not wait for those but deliver the packet at once.
  RkuBytes stream = Hex("00 FA 01 FA");  // junk, a start mark without a packet
  stream.insert(stream.end(), one.begin(), one.end());
  // Three bytes of a second packet have to stay in `residue` until the next call brings the other
  // four.
  stream.insert(stream.end(), one.begin(), one.begin() + 3);
  RkuBytes residue;
  std::vector<RkuBytes> got = RkuCutPackets(residue, stream.data(), stream.size());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], one);
  got = RkuCutPackets(residue, one.data() + 3, one.size() - 3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], one);
  EXPECT_TRUE(residue.empty());
}

}  // namespace
