/*
 * Checks how ZEB packets are decoded into a DIM, how commands are encoded with settings taken from
 * it, how zebupdate derives events and how display text is replaced by symbols. The first three
 * groups share a fixture that gives each test a fresh DIM bubu of type zeb. Its state builds up
 * within a test, so the order of the decode and update calls matters. The symbol test needs no DIM
 * and sets its own table.
 */
#include <gtest/gtest.h>

#include "dim/registry.h"
#include "dim/dim_value.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"
#include "test_support/capture.h"
#include "zeb/zeb_device_packets.h"
#include "zeb/zeb_dim.h"
#include "zeb/zeb_encode.h"
#include "zeb_test_util.h"

namespace {

class ZebDimTest : public ::testing::Test {
 protected:
  // Deletes before creating, so a DIM left over from elsewhere cannot change the starting values.
  void SetUp() override {
    Capture cap;
    Dispatch("delalldim fl=e");
    Dispatch("dimnew fl=e n=bubu t=zeb");
  }
  void TearDown() override {
    Capture cap;
    Dispatch("delalldim fl=e");
  }
  // The expectation does not end the test: on failure it names the address, and the caller then
  // compares whatever text was left.
  std::string Read(const std::string& address) {
    std::string text;
    EXPECT_TRUE(DimValueText(address, "S", text)) << address;
    return text;
  }
};

TEST_F(ZebDimTest, DecodeStoresIntoTheDimAndItsCompanions) {
  Capture cap;
  EXPECT_EQ(ZebDecode("nosuch", Hex("FA 06 9B 80 64 00 F5"), true), "ERR: wrong DIM name or type");
  // A DIM that exists with another type must give the same error as a missing one.
  Dispatch("dimnew fl=e n=x t=u16 s=10");
  EXPECT_EQ(ZebDecode("x", Hex("FA 06 9B 80 64 00 F5"), true), "ERR: wrong DIM name or type");

  EXPECT_EQ(ZebDecode("bubu", Hex("FA 06 9B 80 64 00 F5"), true), "GETZEBDATA D0 19200b/s Pkt NOerrors TxOk Firmware:3");
  EXPECT_EQ(Read("BUBU.TXOK"), "1");
  EXPECT_EQ(Read("BUBU.FW"), "3");
  EXPECT_EQ(Read("BUBU.STATSTR"), "D0_19200b/s_Pkt_NOerrors_TxOk_Firmware:3");

  // Key31 stands for keys 3 and 1 pressed together, so both K3 and the collective ANYK are set.
  EXPECT_EQ(ZebDecode("BUBU", Hex("FA 06 25 DD DA 00 F5"), true), "A2 KEYPRESS Key31");
  EXPECT_EQ(Read("BUBU.RX.A2.K3"), "1");
  EXPECT_EQ(Read("BUBU.RX.A2.ANYK"), "1");

  // The four digits given come back filled with zeros to 15 digits.
  ZebDecode("bubu", ZebConfigPacket(false, "ADMPWD", "0123", 1, 0, 0), true);
  EXPECT_EQ(Read("BUBU.A1.ADMPWD"), "012300000000000");

  Dispatch("dimnew fl=e n=bubu_rx_a7 t=u16 s=300");
  Dispatch("dimnew fl=e n=bubu_rx_a7_d t=str s=16");
  // Parameter 12 is expected in element 32 of the companion array, not in element 12.
  EXPECT_EQ(ZebDecode("bubu", ZebDevicePacket(0x0C, 7, 0x00, {0xA0, 12, 99}, 10, 0), true),
            "(...) A7 GET_PAR D0 PAR12 99");
  EXPECT_EQ(Read("BUBU_RX_A7.32"), "99");
  ZebBytes datas = {0x73};
  for (char ch : std::string("hello world 1234")) datas.push_back(static_cast<uint8_t>(ch));
  datas.push_back(0);
  EXPECT_EQ(ZebDecode("bubu", ZebDevicePacket(0x0C, 7, 0x00, datas, 39, 0), true),
            "(...) A7 GET_DATAS D0 ID3 hello world 1234");
  EXPECT_EQ(Read("BUBU_RX_A7_D.3"), "hello world 1234");
  // Without store nothing is written.
  EXPECT_EQ(ZebDecode("bubu", ZebDevicePacket(0x0C, 7, 0x00, {0xA0, 12, 5}, 10, 0), false),
            "(...) A7 GET_PAR D0 PAR12 5");
  EXPECT_EQ(Read("BUBU_RX_A7.32"), "99");
}

TEST_F(ZebDimTest, EncodeTakesTheCheckLevelAndStoredPassword) {
  Capture cap;
  EXPECT_EQ(Spaced(ZebEncode("bubu", "PUT_INFO B7")), "FA 08 05 8A 07 00 F0 20 F5");
  // A missing DIM does not stop a command that needs no password; the bytes equal those for bubu
  // before its crc is changed.
  EXPECT_EQ(Spaced(ZebEncode("nosuch", "PUT_INFO B7")), "FA 08 05 8A 07 00 F0 20 F5");
  Dispatch("put fl=e bubu.crc 1");
  // With crc 1 the packet grows from 9 to 10 bytes: 2E 60 stands before the closing F5 where the
  // single 20 was.
  EXPECT_EQ(Spaced(ZebEncode("bubu", "PUT_INFO B7")), "FA 09 07 8A 0F 00 F0 2E 60 F5");
  Dispatch("put fl=e bubu.crc 0");
  ZebDecode("bubu", ZebConfigPacket(false, "ADMPWD", "0123", 1, 0, 0), true);
  // The command carries no password, so the digits must come from the ADMPWD stored for A1 just
  // above.
  ZebBytes b = ZebEncode("bubu", "ENTERCONFMODE A1");
  // Must stop the test on failure, as the next line cuts 7 bytes from the front and 1 from the
  // back: 16 - 8 leaves the 8 password bytes.
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(Spaced(ZebBytes(b.begin() + 7, b.end() - 1)), "01 23 00 00 00 00 00 00");
  // No ZEB DIM: the stored password cannot be read, so nothing is sent.
  EXPECT_TRUE(ZebEncode("nosuch", "ENTERCONFMODE A1 123").empty());
}

TEST_F(ZebDimTest, UpdateDerivesStableEvents) {
  Capture cap;
  EXPECT_EQ(Dispatch("zebupdate dim=nosuch"), "1");
  EXPECT_EQ(cap.Text(), "...error reading DIM: NOSUCH no exists or not ZEB type\n");
  EXPECT_EQ(Dispatch("zebupd fl=e dim=nosuch"), "1");
  EXPECT_EQ(Dispatch("zebupdate"), "1");

  // Two updates without traffic: no change events.
  EXPECT_EQ(Dispatch("zebupdate dim=bubu"), "0");
  EXPECT_EQ(Dispatch("zebupdate dim=bubu"), "0");
  EXPECT_EQ(Read("BUBU.CHG.A1.IO"), "0");
  EXPECT_EQ(Read("BUBU.STS.A1.IO"), "2");

  ZebDecode("bubu", Hex("FA 06 25 DD DA 00 F5"), true);
  ZebDecode("bubu", ZebGetIoPacket(1, false, 1, 0), true);
  EXPECT_EQ(Dispatch("zebupdate dim=bubu"), "0");
  // The first update after the key press moves it from RX to STS and UP and clears RX, so one
  // press is reported once.
  EXPECT_EQ(Read("BUBU.STS.A2.K1"), "1");
  EXPECT_EQ(Read("BUBU.UP.A2.K1"), "1");
  EXPECT_EQ(Read("BUBU.RX.A2.K1"), "0");
  EXPECT_EQ(Read("BUBU.RX.A2.ANYK"), "0");
  EXPECT_EQ(Read("BUBU.UP.A1.IO1"), "1");
  EXPECT_EQ(Read("BUBU.DN.A1.IO"), "2");  // 2 -> 0: the bits that fell
  EXPECT_EQ(Read("BUBU.CHG.A1.IO"), "2");
  EXPECT_EQ(Dispatch("zebupdate dim=bubu"), "0");
  // With no new packet the key counts as released: STS falls to 0 and DN reports it. The input IO1
  // is a level and stays at 1 without a change event.
  EXPECT_EQ(Read("BUBU.STS.A2.K1"), "0");
  EXPECT_EQ(Read("BUBU.DN.A2.K1"), "1");
  EXPECT_EQ(Read("BUBU.UP.A2.K1"), "0");
  EXPECT_EQ(Read("BUBU.STS.A1.IO1"), "1");
  EXPECT_EQ(Read("BUBU.CHG.A1.IO1"), "0");
  EXPECT_EQ(Read("BUBU.PREV.A1.IO1"), "1");
}

TEST(ZebSymbolText, ReplacesWordsInTheDimsSection) {
  SetSymbols({"header", ">ZEBDIM=OTHER", ">I3ON", "wrong", ">ZEBDIM= bubu ", ">ZEBNODE=A2", ">I2ON", "not_a1",
              ">ZEBNODEEND=", ">ZEBNODE=A1", ">I3ON", "tank_full", ">ZEBNODEEND=", ">GET_IO", "reads",
              ">ZEBDIMEND=", ">I1ON", "outside"});
  // I3on takes the entry of node A1 in the bubu section, not the one under OTHER. I2on belongs to
  // A2 and I1on follows the section's end, so both are merely put in upper case.
  EXPECT_EQ(ZebSymbolText("bubu", "[BUBU] (CV-DI1) A1 GET_IO IN I3on I2on I1on"),
            "[BUBU] (CV-DI1) A1 reads IN tank_full I2ON I1ON");
  // Without a matching section the words are still put in upper case and runs of spaces shrink to
  // one.
  EXPECT_EQ(ZebSymbolText("nosuch", "[NOSUCH]   (CV-DI1) A1 get_io"), "[NOSUCH] (CV-DI1) A1 GET_IO");
  // With two words or fewer node sections are not entered and names match anywhere.
  EXPECT_EQ(ZebSymbolText("bubu", "get_io x"), "reads X");
  // A section that is neither filled nor closed must leave the words unreplaced.
  SetSymbols({"header", ">ZEBDIM=BUBU"});
  EXPECT_EQ(ZebSymbolText("bubu", "a b c"), "A B C");
  // Leaves no entries behind for tests that run later in the same process.
  SetSymbols({"header"});
}

}  // namespace
