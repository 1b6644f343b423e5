/*
 * Checks the receiving side: packets are turned into text lines and, when storing is asked for,
 * into changes of a memory image, and a byte stream is cut into packets. Many inputs come from the
 * device packet builders, others are plain bytes. The image works in both directions, since the
 * device type it remembers picks the prefix and the names in later texts. Tests therefore set
 * types up first or rely on the order of their cases.
 */
#include <gtest/gtest.h>

#include "zeb/zeb_decode.h"
#include "zeb/zeb_device_packets.h"
#include "zeb/zeb_encode.h"
#include "zeb/zeb_packet.h"
#include "zeb_test_util.h"

namespace {

// A device packet with a correct check nibble: code, sender, byte 6, data, nibble count.
ZebBytes Dev(uint8_t code, int sender, uint8_t b6, ZebBytes data, int nibbles, int level = 0) {
  return ZebDevicePacket(code, sender, b6, data, nibbles, level);
}

// A node number is 0 for the letter A or 8 for B, plus the digit, so it fits one nibble. 0 and 8
// themselves are D0 and D8, the addresses of the interface.
constexpr int A1 = 1, A2 = 2, A7 = 7, B1 = 9, B7 = 15;

TEST(ZebDecode, InterfacePackets) {
  ZebMemImage im;
  // Byte 1 is the packet size less one and byte 4 the complement of byte 2, here 9B and 64. The
  // high nibble of byte 5 is the interface address, 0 or 8.
  EXPECT_EQ(ZebDecodePacket(Hex("FA 06 9B 80 64 00 F5"), &im, true),
            "GETZEBDATA D0 19200b/s Pkt NOerrors TxOk Firmware:3");
  EXPECT_EQ(im.fw, 3);
  EXPECT_EQ(im.txOk, 1);
  EXPECT_EQ(im.speed, 1);
  EXPECT_EQ(im.errors, 0);
  EXPECT_EQ(im.pkt, 1);
  EXPECT_EQ(im.node, 0);
  EXPECT_EQ(im.statusByte, 0x9B);
  EXPECT_EQ(im.statStr, "D0 19200b/s Pkt NOerrors TxOk Firmware:3");
  EXPECT_EQ(ZebDecodePacket(ZebStatusPacket(0x30, 8), &im, true), "GETZEBDATA D8 115200b/s Raw NOerrors TxBusy Firmware:0");
  EXPECT_EQ(im.txOk, 0);
  EXPECT_EQ(im.node, 8);

  // The high nibble of 25 is the node, 2 for A2; the low nibble 5 is 101 in bits, so keys 3 and 1
  // are down.
  EXPECT_EQ(ZebDecodePacket(Hex("FA 06 25 DD DA 00 F5"), &im, true), "A2 KEYPRESS Key31");
  EXPECT_EQ(im.rx[A2][zd_k1], 1);
  EXPECT_EQ(im.rx[A2][zd_k2], 0);
  EXPECT_EQ(im.rx[A2][zd_k3], 1);
  EXPECT_EQ(im.rx[A2][zd_anyk], 1);
  // Raw data must leave this counter alone. The next three packets are raw for different reasons:
  // 85 names node 8, 20 has no key bit set and 05 names node 0.
  int touches = im.touches;
  EXPECT_EQ(ZebDecodePacket(Hex("FA 06 85 DD 7A 00 F5"), &im, true), "D0 RAWDATA $85");
  EXPECT_EQ(ZebDecodePacket(Hex("FA 06 20 DD DF 80 F5"), &im, true), "D8 RAWDATA $20");
  EXPECT_EQ(ZebDecodePacket(Hex("FA 06 05 DD FA 00 F5"), &im, true), "D0 RAWDATA $05");
  EXPECT_EQ(im.touches, touches);

  // Without store nothing changes.
  ZebMemImage fresh;
  EXPECT_EQ(ZebDecodePacket(Hex("FA 06 25 DD DA 00 F5"), &fresh, false), "A2 KEYPRESS Key31");
  EXPECT_EQ(fresh.rx[A2][zd_k1], 0);
  EXPECT_EQ(fresh.touches, 0);

  uint8_t counters[7] = {1, 2, 3, 4, 5, 6, 255};
  EXPECT_EQ(ZebDecodePacket(ZebErrorCountersPacket(counters), &im, true),
            "GETZEBERRORS: ZEBBUSY=1 STOPKO=2 RXFIFOKO=3 RXOERR=4 RXFERR=5 TXKO=6 RXCRCKO=255");
  ZebBytes bad = ZebErrorCountersPacket(counters);
  bad[4] ^= 1;
  EXPECT_EQ(ZebDecodePacket(bad, &im, true), "ERR: GETZEBERRORS wrong CRC");
}

TEST(ZebDecode, ErrorTexts) {
  ZebMemImage im;
  ZebMemImage level1;
  level1.checkLevel = 1;
  ZebMemImage level3;
  level3.checkLevel = 3;
  ZebBytes getIo = ZebGetIoPacket(A1, false, 5, 0);
  ZebBytes wrongNibble = getIo;
  // The right nibble is 4 ^ 1 ^ 5 = 0, from the code, the sender and the output bits. The error
  // text prints the packet's nibble first, then the calculated one.
  wrongNibble[4] ^= 3;
  ZebBytes badSender = Dev(0x04, A1, 0x50, {}, 4);
  badSender[5] |= 0x01;
  // Framing again renews the check nibble, so the packet gets as far as the sender check, where
  // the low nibble of 11 is the fault.
  ZebFrame(badSender, 0);
  // Some cases turn on small numbers. A count of 3 nibbles is a CRC error although both printed
  // nibbles are 0, and a count of 4 covers bytes 5 and 6 but not the two data bytes behind them. A
  // switch packet built without a checksum and read at level 1 has its 00 taken for one, against a
  // calculated 11. SYNC times hold one decimal digit per nibble, so the hours A0 and 1A cannot be
  // read.
  struct Case {
    ZebBusImage* image;
    ZebBytes p;
    const char* text;
  } cases[] = {
      {nullptr, getIo, "ERR: wrong DIM name or type"},
      {&im, {}, "ERR: wrong start ID"},
      {&im, Hex("FB 06 9B 80 64 00 F5"), "ERR: wrong start ID"},
      {&im, Hex("FA 06 9B 80 64 00 F4"), "ERR: wrong stop ID"},
      {&im, Hex("FA 07 9B 80 64 00 F5"), "ERR: wrong packet lenght"},
      {&im, Hex("FA 04 9B 80 F5"), "ERR: wrong packet lenght"},
      {&im, Hex("FA 06 9B 80 65 00 F5"), "ERR: wrong data detected: $9B / $65"},
      {&im, Hex("FA 06 9B 80 64 10 F5"), "ERR: wrong sender address detected: $10"},
      {&im, Hex("FA 06 9B 81 64 00 F5"), "ERR: wrong \"raw data\"/\"master reply\" opcode detected: $81"},
      {&im, wrongNibble, "ERR: wrong CRC detected: $03/00"},
      {&im, Hex("FA 07 03 04 00 00 00 F5"), "ERR: wrong CRC detected: $00/00"},
      {&im, Dev(0x04, A1, 0x50, {0x00, 0x00}, 4), "ERR: wrong nibble lenght: $04"},
      {&im, badSender, "ERR: wrong sender address: $11"},
      {&level1, ZebGetSwPacket(A1, 0, false, false, 0), "ERR: wrong extra CRC: $11/$00[packet]"},
      {&level1, getIo, "ERR: decode error"},
      {&level3, ZebGetIoPacket(A1, false, 5, 1), "ERR: wrong extra CRC: $00/$00[packet]"},
      {&im, Dev(0x0E, A1, 0x00, {0x00}, 5), "ERR: unknown ZEBprotocol packet"},
      {&im, Dev(0x09, A1, 0x00, {0x00, 0x00}, 7), "ERR: unknown GET/WRITE ZEBprotocol packet"},
      {&im, Dev(0x08, A1, 0x10, {0xA0, 0x00, 0x00}, 10), "ERR: decode error"},
      {&im, Dev(0x08, A1, 0x10, {0x1A, 0x00, 0x00}, 10), "ERR: decode error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZebDecodePacket(c.p, c.image, true), c.text) << HexDump(c.p);
}

TEST(ZebDecode, CheckLevelOneTakesTheChecksumOff) {
  ZebMemImage im;
  im.checkLevel = 1;
  EXPECT_EQ(ZebDecodePacket(ZebGetIoPacket(A1, false, 5, 1), &im, true), "(...) A1 GET_IO OUT O3on O2off O1on");
  // The packet before this one stored A1 as an output device, hence the (CV-DO1).
  EXPECT_EQ(ZebDecodePacket(ZebGetSwPacket(A1, 0x3F, true, false, 1), &im, true),
            "(CV-DO1) A1 GET_SW Pon 1on 2on 4on Non Xon");
  // A checksum that does not add up.
  ZebBytes p = ZebGetIoPacket(A1, false, 5, 1);
  p[7] ^= 0x01;
  ZebFrame(p, 0);  // keep the check nibble right
  // Length and check nibble are right again after the change to byte 7, so the checksum is what
  // fails.
  p[1] = static_cast<uint8_t>(p.size() - 1);
  EXPECT_EQ(ZebDecodePacket(p, &im, true).rfind("ERR: wrong extra CRC: $", 0), 0u);
  // Check level 0 reads a packet with a checksum when its nibble count still fits.
  ZebMemImage level0;
  // The two checksum nibbles make the count 7 instead of 5, which fits no packet with this code.
  EXPECT_EQ(ZebDecodePacket(ZebGetIoPacket(A1, false, 5, 1), &level0, true), "ERR: unknown ZEBprotocol packet");
  EXPECT_EQ(ZebDecodePacket(ZebConfigPacket(false, "NODE", "A3", A1, 0, 1), &level0, true),
            "ERR: unknown GET/WRITE ZEBprotocol packet");
  // 7 and above act like 0.
  ZebMemImage level9;
  level9.checkLevel = 9;
  EXPECT_EQ(ZebDecodePacket(ZebGetIoPacket(A1, true, 0, 0), &level9, true), "(...) A1 GET_IO IN I3off I2off I1off");
}

TEST(ZebDecode, DeviceCommandsTableB) {
  ZebMemImage im;
  // With B7 known as an input device, its line starts with (CV-DI1) and its GET_SW shows M1 and
  // M2.
  im.rx[B7][zd_io] = zt_input;
  // In SET, RESET and WRITE the high nibble of byte 7 is P, O3, O2, O1 from the top bit down. SET
  // lists the ones: D is 1101, so O31P. RESET lists the zeros among the outputs, but P as it
  // stands: 2 is 0010, so O31, and E is 1110, so O1P. With no output chosen, the P bit tells M1
  // from M2: 8 and 0 for SET, 7 and F for RESET.
  struct Case {
    // The nibble count can decide the kind. Code 08 is PUT_WATCH with 4 nibbles, SYNC with 10 and
    // GET_WATCH with 11; code 0D is PUT_CONFMODE with 4 and ENTERCONFMODE with 19, which is 4 plus
    // 15 password digits.
    ZebBytes p;
    const char* text;
  } cases[] = {
      {Dev(0x03, A1, 0x90, {}, 4), "(...) A1 PUT_IO B1"},
      {Dev(0x02, A1, 0x90, {}, 4), "(...) A1 PUT_SW B1"},
      {Dev(0x04, A2, 0xD0, {0x00}, 5), "(...) A2 GET_IO IN I3on I2off I1on"},
      {Dev(0x01, B7, 0x90, {0x90}, 5), "(CV-DI1) B7 GET_SW Pon 1on 2off 4off Non Xoff M1on M2off"},
      {Dev(0x01, A1, 0x00, {0x40}, 6), "(...) A1 GET_SW Poff 1off 2off 4off Noff Xon"},
      {Dev(0x06, A1, 0x90, {0xD0}, 5), "(...) A1 SET B1 O31P"},
      {Dev(0x06, A1, 0x90, {0x20}, 5), "(...) A1 SET B1 O2"},
      {Dev(0x05, A1, 0x90, {0x20}, 5), "(...) A1 RESET B1 O31"},
      {Dev(0x05, A1, 0x90, {0xE0}, 5), "(...) A1 RESET B1 O1P"},
      {Dev(0x07, A1, 0x90, {0xB0}, 5), "(...) A1 WRITE B1 O3off O2on O1onP"},
      {Dev(0x06, A1, 0x90, {0x80}, 5), "(...) A1 SET B1 M1"},
      {Dev(0x06, A1, 0x90, {0x0F}, 5), "(...) A1 SET B1 M2"},
      {Dev(0x05, A1, 0x90, {0x70}, 5), "(...) A1 RESET B1 M1"},
      {Dev(0x05, A1, 0x90, {0xF0}, 5), "(...) A1 RESET B1 M2"},
      {Dev(0x08, A1, 0x10, {0x18, 0x23, 0x45}, 10), "(...) A1 SYNC MONDAY 18:23:45"},
      {Dev(0x08, A1, 0x70, {0x07, 0x05, 0x09, 0x00}, 11), "(...) A1 GET_WATCH DAILY 7:5:9"},
      {Dev(0x0E, A1, 0x90, {}, 4), "(...) A1 GET_CONFMODE On CRC1"},
      {Dev(0x0E, A1, 0x70, {}, 4), "(...) A1 GET_CONFMODE Off CRC0"},
      {Dev(0x0D, A1, 0x90, {}, 4), "(...) A1 PUT_CONFMODE B1"},
      {Dev(0x0D, A1, 0x90, ZebBytes(8, 0), 19), "(...) A1 ENTERCONFMODE B1"},
      {Dev(0x0F, A1, 0x90, ZebBytes(8, 0), 19), "(...) A1 EXITCONFMODE B1"},
      {Dev(0x08, A1, 0x90, {}, 4), "(...) A1 PUT_WATCH B1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZebDecodePacket(c.p, &im, true), c.text) << HexDump(c.p);
  EXPECT_EQ(im.rx[A2][zd_io], zt_input);
}

TEST(ZebDecode, GetIoAndGetSwStore) {
  ZebMemImage im;
  ZebDecodePacket(ZebGetIoPacket(A7, true, 6, 0), &im, true);
  EXPECT_EQ(im.rx[A7][zd_io], zt_input);
  EXPECT_EQ(im.rx[A7][zd_io1], 0);
  EXPECT_EQ(im.rx[A7][zd_io2], 1);
  EXPECT_EQ(im.rx[A7][zd_io3], 1);
  EXPECT_EQ(im.rx[A7][zd_anyio], 1);
  // From the lowest bit up the mask holds P, 1, 2, 4, N and X. 25 is 100101, so P, 2 and X are on.
  ZebDecodePacket(ZebGetSwPacket(A7, 0x25, true, true, 0), &im, true);
  EXPECT_EQ(im.rx[A7][zd_swp], 1);
  EXPECT_EQ(im.rx[A7][zd_sw1], 0);
  EXPECT_EQ(im.rx[A7][zd_sw2], 1);
  EXPECT_EQ(im.rx[A7][zd_swx], 1);
  EXPECT_EQ(im.rx[A7][zd_anysw], 0x25);
  EXPECT_EQ(im.rx[A7][zd_m1], 1);
  EXPECT_EQ(im.rx[A7][zd_m2], 1);
  // Packets from D0 or D8 store nothing.
  ZebMemImage other;
  ZebDecodePacket(ZebGetIoPacket(8, true, 7, 0), &other, true);
  EXPECT_EQ(other.rx[8][zd_io1], 0);
  EXPECT_EQ(other.touches, 0);
}

TEST(ZebDecode, ConfigurationRequestsTableC) {
  ZebMemImage im;
  im.rx[A1][zd_io] = zt_output;
  im.rx[A2][zd_io] = zt_input;
  im.rx[A7][zd_io] = zt_io;
  // Builds a request from B1: the high nibble of byte 6 is the device asked, that of byte 7 the
  // block wanted.
  auto req = [](int to, uint8_t b7) { return Dev(0x0A, B1, static_cast<uint8_t>(to << 4), {b7}, 5); };
  // The stored type of the device asked picks the name. Block 1 is PUT_OUTMAP for an output
  // device, PUT_CMD14 for an input device and an error for an IO device; for B7, whose type is not
  // stored, both names are printed.
  struct Case {
    ZebBytes p;
    const char* text;
  } cases[] = {
      {req(A1, 0x00), "(...) B1 PUT_NODE A1"},
      {req(A1, 0x20), "(...) B1 PUT_INFO A1"},
      {req(A1, 0x80), "(...) B1 PUT_COMENABLE A1"},
      {req(A2, 0xD0), "(...) B1 PUT_WATCHCORR A2"},
      {req(A1, 0x40), "(...) B1 PUT_ADMPWD A1"},
      {req(A7, 0x50), "(...) B1 PUT_PCONF A7"},
      {req(A1, 0x50), "(...) B1 PUT_IO1PWD A1"},
      {req(A7, 0x60), "(...) B1 PUT_DORCONF A7"},
      {req(A1, 0x60), "(...) B1 PUT_IO2PWD A1"},
      {req(A1, 0x70), "(...) B1 PUT_IO3PWD A1"},
      {req(A1, 0x10), "(...) B1 PUT_OUTMAP A1"},
      {req(A2, 0x10), "(...) B1 PUT_CMD14 A2"},
      {req(A1, 0xC0), "(...) B1 PUT_OUTLOCK A1"},
      {req(A2, 0xC0), "(...) B1 PUT_CMD58 A2"},
      {req(A1, 0x30), "(...) B1 PUT_OUT3LNKPRT A1"},
      {req(A2, 0x30), "(...) B1 PUT_CMDTIMERS A2"},
      {req(A1, 0x90), "(...) B1 PUT_OUT1LOCKPRT A1"},
      {req(A2, 0x90), "(...) B1 PUT_INPTIMERS A2"},
      {req(A1, 0xA0), "(...) B1 PUT_OUT2LOCKPRT A1"},
      {req(A2, 0xA0), "(...) B1 PUT_WATCH1PRT A2"},
      {req(A1, 0xB0), "(...) B1 PUT_OUT3LOCKPRT A1"},
      {req(A2, 0xB0), "(...) B1 PUT_WATCH2PRT A2"},
      {req(A1, 0xD0), "(...) B1 PUT_OUT1PLSPRT A1"},
      {req(A1, 0xE0), "(...) B1 PUT_OUT2PLSPRT A1"},
      {req(A1, 0xF0), "(...) B1 PUT_OUT3PLSPRT A1"},
      {req(B7, 0x10), "(...) B1 PUT_OUTMAP|PUT_CMD14 B7"},
      {req(B7, 0xF0), "(...) B1 PUT_OUT3PLSPRT B7"},
      {req(A7, 0x10), "ERR: unknown ZEBprotocol packet"},
      {req(A2, 0xE0), "ERR: unknown ZEBprotocol packet"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZebDecodePacket(c.p, &im, true), c.text) << HexDump(c.p);
}

TEST(ZebDecode, ConfigurationRepliesTableD) {
  ZebMemImage im;
  im.rx[A1][zd_io] = zt_output;
  im.rx[A2][zd_io] = zt_input;
  // Values go in as a command would write them and come out complete. Names left out of COMENABLE
  // are printed as off, timers left out as 0*0S, and short passwords are filled with zeros to 15
  // digits. Programs left out of CMD14 come back as ON.NOP.ON.INITALLPRG, the text for zero
  // nibbles. The COMENABLE names depend on the device: OUTPWD for the output device, SYNC for the
  // input device.
  struct Case {
    bool write;
    const char* key;
    const char* value;
    int sender;
    const char* text;
  } cases[] = {
      {false, "NODE", "B3", A1, "(CV-DO1) A1 GET_NODE D0 B3"},
      {false, "INFO", "Corvantix.CV.DO1.V12", A1, "(CV-DO1) A1 GET_INFO D0 Corvantix.CV.DO1.V12"},
      {false, "COMENABLE", "COMENABLE_ON DATA_ON O1_ON", A1,
       "(CV-DO1) A1 GET_COMENABLE D0 COMENABLE_on IOSW_off ADMPWD_off OUTPWD_off DATA_on O3_off O2_off O1_on"},
      {false, "COMENABLE", "SYNC_ON I2_ON", A2,
       "(CV-DI1) A2 GET_COMENABLE D0 COMENABLE_off IOSW_off ADMPWD_off SYNC_on DATA_off I3_off I2_on I1_off"},
      {false, "WATCHCORR", "171", A2, "(CV-DI1) A2 GET_WATCHCORR D0 171"},
      {false, "ADMPWD", "124000000000000", A1, "(CV-DO1) A1 GET_ADMPWD D0 124000000000000"},
      {true, "IO3PWD", "7 7", A1, "(CV-DO1) A1 WRITE_IO3PWD D0 700000000000000 700000000000000"},
      {false, "OUT1PLSPRT", "12.5", A1, "(CV-DO1) A1 GET_OUT1PLSPRT D0 12.5"},
      {false, "OUT2PLSPRT", "0", A1, "(CV-DO1) A1 GET_OUT2PLSPRT D0 0.0"},
      {true, "OUT3PLSPRT", "25", A1, "(CV-DO1) A1 WRITE_OUT3PLSPRT D0 25.0"},
      {false, "OUT2LOCKPRT", "1.5", A1, "(CV-DO1) A1 GET_OUT2LOCKPRT D0 1.5"},
      {false, "OUTLOCK", "O32", A1, "(CV-DO1) A1 GET_OUTLOCK D0 O32"},
      {false, "OUT3LNKPRT", "O21 3*15M", A1, "(CV-DO1) A1 GET_OUT3LNKPRT D0 O21 3*15M"},
      {false, "OUT3LNKPRT", "O 0*1S", A1, "(CV-DO1) A1 GET_OUT3LNKPRT D0 O 0*1S"},
      {false, "OUTMAP", "A1K1.O21 B7K3.O321", A1, "(CV-DO1) A1 GET_OUTMAP D0 A1K1.O21 B7K3.O321"},
      {false, "OUTMAP", "", A1, "(CV-DO1) A1 GET_OUTMAP D0"},
      {false, "INPTIMERS", "I1ON.3*1S I3OFF.15*15M", A2,
       "(CV-DI1) A2 GET_INPTIMERS D0 I1ON.3*1S I1OFF.0*0S I2ON.0*0S I2OFF.0*0S I3ON.0*0S I3OFF.15*15M"},
      {false, "WATCH1PRT", "ON.MONDAY.18.23.45 OFF.DAILY.7.5.9", A2,
       "(CV-DI1) A2 GET_WATCH1PRT D0 ON.MONDAY.18.23.45 OFF.DAILY.07.05.09"},
      {false, "CMD14", "C2.T1.AND.B2.IO2.SET.A1.O21P", A2,
       "(CV-DI1) A2 GET_CMD14 D0 C1.ON.NOP.ON.INITALLPRG C2.T1.AND.B2.IO2.SET.A1.O21P "
       "C3.ON.NOP.ON.INITALLPRG C4.ON.NOP.ON.INITALLPRG"},
      {false, "CMD58", "C5.NOT.B1.IO2.AND.B1.K3.SET.A1.O31 C6.ON.OR.NOT.ANYA.M1.RESET.B7.O2P "
                       "C7.ANYA.K1.XOR.ON.INITPRG.3.8 C8.ON.NOP.ON.WRITE.A3.O101P",
       A2,
       "(CV-DI1) A2 GET_CMD58 D0 C5.NOT.B1.IO2.AND.B1.K3.SET.A1.O31 C6.ON.OR.NOT.ANYA.M1.RESET.B7.O2P "
       "C7.ANYA.K1.XOR.ON.INITPRG.3.8 C8.ON.NOP.ON.WRITE.A3.O101P"},
  };
  for (const Case& c : cases) {
    ZebBytes p = ZebConfigPacket(c.write, c.key, c.value, c.sender, 0, 0);
    // An empty packet means the builder did not accept the value; stopping here keeps that apart
    // from a decoding error.
    ASSERT_FALSE(p.empty()) << c.key << " " << c.value;
    EXPECT_EQ(ZebDecodePacket(p, &im, true), c.text) << c.key << " " << HexDump(p);
  }
  // CMDTIMERS, PCONF and DORCONF.
  EXPECT_EQ(ZebDecodePacket(ZebConfigPacket(false, "CMDTIMERS", "C8OFF.2*1M", A2, 0, 0), &im, true),
            "(CV-DI1) A2 GET_CMDTIMERS D0 C1ON.0*0S C1OFF.0*0S C2ON.0*0S C2OFF.0*0S C3ON.0*0S C3OFF.0*0S "
            "C4ON.0*0S C4OFF.0*0S C5ON.0*0S C5OFF.0*0S C6ON.0*0S C6OFF.0*0S C7ON.0*0S C7OFF.0*0S C8ON.0*0S "
            "C8OFF.2*1M");
  EXPECT_EQ(ZebDecodePacket(ZebConfigPacket(false, "PCONF", "P0DI P1AI P9AI", A1, 0, 0), &im, true),
            "(CV-DO1) A1 GET_PCONF D0 P0DI P1AI P2DO P3DO P4DO P5DO P6DO P7DO P8DO P9AI");
  EXPECT_EQ(ZebDecodePacket(ZebConfigPacket(false, "DORCONF", "P2DR P7DR", A1, 0, 0), &im, true),
            "(CV-DO1) A1 GET_DORCONF D0 P0DO P1DO P2DR P3DO P4DO P5DO P6DO P7DR P8DO P9DO");
  // A timer base nibble outside the table shows as "??".
  EXPECT_EQ(ZebDecodePacket(Dev(0x09, A2, 0x00, {0x93, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 17), &im, true),
            "(CV-DI1) A2 GET_INPTIMERS D0 I1ON.0*?? I1OFF.0*0S I2ON.0*0S I2OFF.0*0S I3ON.0*0S I3OFF.0*0S");
}

TEST(ZebDecode, RepliesStorePasswordsAndDeviceType) {
  ZebMemImage im;
  ZebDecodePacket(ZebConfigPacket(false, "INFO", "Corvantix.CV.DI1.V14", A1, 0, 0), &im, true);
  EXPECT_EQ(im.rx[A1][zd_io], zt_input);
  EXPECT_EQ(ZebDecodePacket(ZebGetSwPacket(A1, 0, true, false, 0), &im, true),
            "(CV-DI1) A1 GET_SW Poff 1off 2off 4off Noff Xoff M1on M2off");
  ZebDecodePacket(ZebConfigPacket(false, "INFO", "Corvantix.CV.IO1.V14", A2, 0, 0), &im, true);
  EXPECT_EQ(im.rx[A2][zd_io], zt_io);
  ZebDecodePacket(ZebConfigPacket(false, "INFO", "Other.maker.XX", B1, 0, 0), &im, true);
  EXPECT_EQ(im.rx[B1][zd_io], zt_unknown);
  ZebDecodePacket(ZebConfigPacket(false, "IO2PWD", "765", B7, 0, 0), &im, true);
  // The slot is 4 times the node plus 0 for ADMPWD or 2 for IO2PWD: 4 * 15 + 2 = 62.
  EXPECT_EQ(im.passwords[4 * B7 + 2], "765000000000000");
  // Passwords and the device type are stored for D8 too.
  ZebDecodePacket(ZebConfigPacket(false, "ADMPWD", "1", 8, 0, 0), &im, true);
  EXPECT_EQ(im.passwords[32], "100000000000000");
  // A write confirmation stores no password.
  ZebDecodePacket(ZebConfigPacket(true, "ADMPWD", "2 2", B7, 0, 0), &im, true);
  EXPECT_EQ(im.passwords[4 * B7], "");
}

TEST(ZebDecode, IoDeviceTableAAndCompanionDims) {
  ZebMemImage im;
  // A companion has to be sized before values are kept in it; 300 elements are enough for the
  // highest data block.
  im.u16[A7].assign(300, 0);
  im.str[A7].assign(16, "");
  // The high nibble of the first data byte picks the command. The low nibble carries a block
  // number, a pin group or chosen outputs: 55 is SET_PWM for 101, that is O3 and O1.
  auto io = [](uint8_t b7, ZebBytes more, int c) {
    more.insert(more.begin(), b7);
    return ZebDevicePacket(0x0C, A7, 0x00, more, c, 0);
  };
  // The cases share the image and depend on their order. GET_D0 stores A7 as an IO device, so
  // later texts start with (CV-IO1), and it stores the pin modes that decide which GET_D2 values
  // are kept. In a pin word P0 to P2 are bits 2 to 4 of the first byte, P3 is bit 0 and P9 bit 7
  // of the second: 0C 81 gives P0, P1, P3 and P9.
  struct Case {
    // Counts separate look-alikes: first byte 63 is PUT_DATA with 6 nibbles and PUT_DATAS with 7.
    ZebBytes p;
    const char* text;
  } cases[] = {
      {io(0x10, {0x33}, 8), "(...) A7 SET_CRC D0 3/3"},
      {io(0x30, {}, 5), "(...) A7 PUT_PWM D0"},
      {io(0x40, {1, 2, 3, 4, 5, 6}, 18), "(...) A7 GET_PWM D0 O1_1_2 O2_3_4 O3_5_6"},
      {io(0x55, {1, 2, 3, 4, 5, 6}, 18), "(...) A7 SET_PWM D0 O1_1_2 O3_5_6"},
      {io(0x90, {7}, 8), "(...) A7 PUT_PAR D0 PAR7"},
      {io(0xA0, {7, 200}, 10), "(...) A7 GET_PAR D0 PAR7 200"},
      {io(0xB0, {7, 9}, 10), "(...) A7 WRITE_PAR D0 PAR7 9"},
      {io(0x63, {}, 6), "(...) A7 PUT_DATA D0 ID3"},
      {io(0x63, {0}, 7), "(...) A7 PUT_DATAS D0 ID3"},
      {io(0x81, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 38),
       "(...) A7 WRITE_DATA D0 ID1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
      {io(0x7F, {1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255}, 38),
       "(...) A7 GET_DATA D0 ID15 1 1 0 1 0 0 0 0 0 0 0 0 0 0 255 255"},
      {io(0x72, {'H', 'I', 1, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'Z', 0}, 39),
       "(...) A7 GET_DATAS D0 ID2 HI[$01]xxxxxxxxxxxxZ"},
      {io(0x00, {}, 6), "(...) A7 PUT_D0 D0"},
      {io(0x05, {}, 6), "(...) A7 PUT_D5 D0"},
      {io(0x03, {}, 6), "(...) A7 PUT_D3 D0"},
      // D bits P0, P1, P9; A bits P1, P9.
      {io(0x20, {0x0C, 0x80, 0x08, 0x80, 0, 0, 0, 0}, 22),
       "(...) A7 GET_D0 D0 P0DI P1AI P2DO P3DO P4DO P5DO P6DO P7DO P8DO P9AI"},
      {io(0x25, {0, 0, 0x04, 0x01, 0, 0, 0, 0}, 22), "(CV-IO1) A7 GET_D5 D0 P0DR P3DR"},
      // Layout D1: P0 = b9 bit 5, P3 = b8 bit 0, P9 = b8 bit 7.
      {io(0x21, {0x81, 0x20}, 9), "(CV-IO1) A7 GET_D1 D0 P0=1 P1=0 P2=0 P3=1 P4=0 P5=0 P6=0 P7=0 P8=0 P9=1"},
      // Layout D2: P0 = b13 bit 5, P3 = b11 bit 4, P7 = b9 bit 4, P9 = b9 bit 7; analog 0x123, 0x456, 0x789.
      {io(0x22, {0x23, 0x91, 0x56, 0x14, 0x89, 0x27}, 18),
       "(CV-IO1) A7 GET_D2 D0 P0=1 P1=0 P2=0 P3=1 P4=0 P5=0 P6=0 P7=1 P8=0 P9=1 PA0=291 PA1=1110 PA2=1929"},
      {io(0xD0, {0x0C, 0x81}, 10), "(CV-IO1) A7 SETP D0 P0 P1 P3 P9"},
      {io(0xE0, {0x10, 0x00}, 10), "(CV-IO1) A7 RESETP D0 P2"},
      {io(0xF0, {0x04, 0x80}, 10), "(CV-IO1) A7 WRITEP D0 P0=1 P1=0 P2=0 P3=0 P4=0 P5=0 P6=0 P7=0 P8=0 P9=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZebDecodePacket(c.p, &im, true), c.text) << HexDump(c.p);
  // The six PWM values lie at 11 to 16. Parameter n lies at 20 + n, so PAR7 is element 27.
  EXPECT_EQ(im.u16[A7][11], 1);
  EXPECT_EQ(im.u16[A7][16], 6);
  EXPECT_EQ(im.u16[A7][27], 200);
  // Data bytes are paired into words, low byte first: 1, 1 gives 257 and 0, 1 gives 256.
  EXPECT_EQ(im.u16[A7][290], 1 + 256);
  EXPECT_EQ(im.u16[A7][291], 256);
  EXPECT_EQ(im.u16[A7][297], 0xFFFF);
  EXPECT_EQ(im.str[A7][2], "HI[$01]xxxxxxxxxxxxZ");
  EXPECT_EQ(im.u16[A7][17], 0x800C);
  EXPECT_EQ(im.u16[A7][18], 0x8008);
  EXPECT_EQ(im.u16[A7][19], 0x0104);
  EXPECT_EQ(im.rx[A7][zd_io], zt_io);
  // GET_D2 after GET_D0: P1 and P9 are analog (digital value not stored), P0 digital.
  EXPECT_EQ(im.u16[A7][0], 1);
  EXPECT_EQ(im.u16[A7][1], 1110);  // PA1 stored: P1 configured analog in both words
  EXPECT_EQ(im.u16[A7][2], 0);     // P2 digital value 0; PA2 not stored
  // P3 was set by GET_D2; the later WRITEP packet says P3=0 and does not change the element.
  EXPECT_EQ(im.u16[A7][3], 1);

  // Small companions: GET_DATA for block 15 needs 300 elements, GET_PAR 200 is outside 33.
  ZebMemImage small;
  small.u16[A7].assign(33, 0);
  ZebDecodePacket(io(0xA0, {200, 5}, 10), &small, true);
  ZebDecodePacket(io(0x7F, ZebBytes(16, 9), 38), &small, true);
  for (uint16_t v : small.u16[A7]) EXPECT_EQ(v, 0);
  // Parameter 12 goes to element 32, the last one there is.
  ZebDecodePacket(io(0xA0, {12, 5}, 10), &small, true);
  EXPECT_EQ(small.u16[A7][32], 5);
  // A companion of 32 elements is ignored.
  ZebMemImage tooSmall;
  tooSmall.u16[A7].assign(32, 0);
  // Parameter 0 would fit at element 20, yet a companion with fewer than 33 elements gets nothing.
  ZebDecodePacket(io(0xA0, {0, 5}, 10), &tooSmall, true);
  EXPECT_EQ(tooSmall.u16[A7][20], 0);
}

TEST(ZebCut, PacketsAcrossReadsAndResidue) {
  ZebBytes a = Hex("FA 06 9B 80 64 00 F5");
  ZebBytes b = ZebGetIoPacket(A1, false, 5, 0);
  ZebBytes c = ZebConfigPacket(false, "INFO", "Corvantix.CV.DI1.V14", A1, 0, 0);
  ZebBytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  // The first read ends 10 bytes into the third packet; they must wait in the residue until the
  // second read brings the rest.
  stream.insert(stream.end(), c.begin(), c.begin() + 10);
  ZebBytes residue;
  std::vector<ZebBytes> packets;
  EXPECT_FALSE(ZebCutPackets(residue, stream.data(), stream.size(), packets));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], a);
  EXPECT_EQ(packets[1], b);
  EXPECT_EQ(residue.size(), 10u);
  packets.clear();
  EXPECT_FALSE(ZebCutPackets(residue, c.data() + 10, c.size() - 10, packets));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], c);
  EXPECT_TRUE(residue.empty());

  // An F5 inside the data that is not followed by FA does not end a packet.
  ZebBytes withF5 = ZebDevicePacket(0x0C, A7, 0x00, {0xA0, 0xF5, 0x09}, 10, 0);
  packets.clear();
  ZebCutPackets(residue, withF5.data(), withF5.size(), packets);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], withF5);

  // Stray bytes before a packet come out as a piece of their own.
  ZebBytes noisy = Hex("00 11 F5");
  // The F5 of the noise is now followed by FA and so counts as an end mark, which keeps the packet
  // behind it whole.
  noisy.insert(noisy.end(), a.begin(), a.end());
  packets.clear();
  ZebCutPackets(residue, noisy.data(), noisy.size(), packets);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(Spaced(packets[0]), "00 11 F5");
  EXPECT_EQ(packets[1], a);

  // Bytes that never form a packet are kept up to 50, then dropped.
  ZebBytes junk(30, 0x33);
  packets.clear();
  EXPECT_FALSE(ZebCutPackets(residue, junk.data(), junk.size(), packets));
  EXPECT_EQ(residue.size(), 30u);
  // 30 + 20 bytes reach the limit exactly and are still kept. One byte more empties the residue,
  // and the result true reports the loss.
  EXPECT_FALSE(ZebCutPackets(residue, junk.data(), 20, packets));
  EXPECT_EQ(residue.size(), 50u);
  EXPECT_TRUE(ZebCutPackets(residue, junk.data(), 1, packets));
  EXPECT_TRUE(residue.empty());
  EXPECT_TRUE(packets.empty());
}

}  // namespace
