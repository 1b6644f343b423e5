/*
 * Plays the PC and the bus against each other without hardware: a command text is encoded to a
 * packet, the simulated bus answers with packets, and these are decoded back to text and compared.
 * Decoding also stores what it learns in the memory image, so an earlier answer changes how a
 * later one is printed and the order of steps in the long test matters. A second test puts the
 * configuration values of simulated devices through the encoder as write commands.
 */
#include <gtest/gtest.h>

#include "zeb/zeb_bus_model.h"
#include "zeb/zeb_encode.h"
#include "zeb/zeb_packet.h"

namespace {

// The PC side: encodes command texts, decodes what the bus answers.
struct Pc {
  // Encoder, bus model and image share one check level, or packets made on one side may be refused
  // on the other. The password callback reads the member at each call, so a test can change it
  // between sends. It holds a pointer to this object, which must therefore not be copied or moved.
  explicit Pc(int level) : model(level) {
    image.checkLevel = level;
    env.checkLevel = level;
    env.storedPassword = [this](std::string_view node) { return password; };
  }
  std::vector<std::string> Send(const std::string& text) {
    ZebBytes p = ZebEncodeText(text, env);
    EXPECT_FALSE(p.empty()) << text;
    std::vector<std::string> out;
    for (const ZebBytes& r : model.FromPc(p, log)) out.push_back(ZebDecodePacket(r, &image, true));
    return out;
  }
  std::vector<std::string> Control(const std::string& line) {
    std::vector<std::string> out;
    for (const ZebBytes& r : model.Control(line, log)) out.push_back(ZebDecodePacket(r, &image, true));
    return out;
  }
  ZebBusModel model;
  ZebMemImage image;
  ZebEncodeEnv env;
  std::string password = "000000000000000";
  std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

class BusModelTest : public ::testing::TestWithParam<int> {};

TEST_P(BusModelTest, AnswersAsTheDevicesDo) {
  Pc pc(GetParam());
  ASSERT_TRUE(pc.model.AddDevice("A1", "DI"));
  // Lower case is accepted; B1 is node 9, 8 for the letter B plus 1.
  ASSERT_TRUE(pc.model.AddDevice("b1", "do"));
  ASSERT_TRUE(pc.model.AddDevice("A7", "IO"));
  EXPECT_FALSE(pc.model.AddDevice("A1", "DO"));
  EXPECT_FALSE(pc.model.AddDevice("D8", "DO"));
  EXPECT_FALSE(pc.model.AddDevice("A2", "XX"));

  EXPECT_EQ(pc.Send("PUTZEBDATA"), Lines{"GETZEBDATA D0 115200b/s Pkt NOerrors TxOk Firmware:1"});
  EXPECT_EQ(pc.Send("SETZEBNODE_8"), Lines{"GETZEBDATA D8 115200b/s Pkt NOerrors TxOk Firmware:1"});
  EXPECT_FALSE(pc.model.Talking());
  EXPECT_EQ(pc.Send("SETZEBNODE_0"), Lines{"GETZEBDATA D0 115200b/s Pkt NOerrors TxOk Firmware:1"});
  EXPECT_EQ(pc.Send("CLEARZEBERRORS"),
            Lines{"GETZEBERRORS: ZEBBUSY=0 STOPKO=0 RXFIFOKO=0 RXOERR=0 RXFERR=0 TXKO=0 RXCRCKO=0"});

  // The prefix is still (...) because the type is not known yet. Decoding this answer stores the
  // type, so later answers of the device start with (CV-DI1).
  EXPECT_EQ(pc.Send("PUT_INFO A1"), Lines{"(...) A1 GET_INFO D0 Corvantix.CV.DI1.V14"});
  EXPECT_EQ(pc.image.rx[1][zd_io], zt_input);
  EXPECT_EQ(pc.Send("PUT_INFO B1"), Lines{"(...) B1 GET_INFO D0 Corvantix.CV.DO1.V12"});
  EXPECT_EQ(pc.Send("PUT_ADMPWD B1"), Lines{"(CV-DO1) B1 GET_ADMPWD D0 000000000000000"});
  EXPECT_EQ(pc.Send("PUT_OUTMAP B1"), Lines{"(CV-DO1) B1 GET_OUTMAP D0"});
  EXPECT_EQ(pc.Send("PUT_OUT3LNKPRT B1"), Lines{"(CV-DO1) B1 GET_OUT3LNKPRT D0 O 0*1S"});
  EXPECT_EQ(pc.Send("PUT_CMD14 A1"),
            Lines{"(CV-DI1) A1 GET_CMD14 D0 C1.ON.NOP.ON.INITALLPRG C2.ON.NOP.ON.INITALLPRG "
                  "C3.ON.NOP.ON.INITALLPRG C4.ON.NOP.ON.INITALLPRG"});
  EXPECT_EQ(pc.Send("PUT_WATCH1PRT A1"), Lines{"(CV-DI1) A1 GET_WATCH1PRT D0 ON.SUNDAY.00.00.00 OFF.SUNDAY.00.00.00"});
  EXPECT_EQ(pc.Send("PUT_NODE A1"), Lines{"(CV-DI1) A1 GET_NODE D0 A1"});
  EXPECT_EQ(pc.Send("PUT_INFO A5"), Lines{});

  // Switching outputs.
  EXPECT_EQ(pc.Send("SET B1 O13"), Lines{"(CV-DO1) B1 GET_IO OUT O3on O2off O1on"});
  EXPECT_EQ(pc.image.rx[9][zd_io3], 1);
  EXPECT_EQ(pc.Send("RESET B1 O3"), Lines{"(CV-DO1) B1 GET_IO OUT O3off O2off O1on"});
  // The digits stand for O3, O2, O1 in that order, so 110 switches O1 off as well, which SET would
  // not do.
  EXPECT_EQ(pc.Send("WRITE B1 O110"), Lines{"(CV-DO1) B1 GET_IO OUT O3on O2on O1off"});
  EXPECT_EQ(pc.Send("PUT_IO B1"), Lines{"(CV-DO1) B1 GET_IO OUT O3on O2on O1off"});
  EXPECT_EQ(pc.Send("SET A1 O1"), Lines{});

  // Keys and inputs from the control side.
  EXPECT_EQ(pc.Control("key a1 13"), Lines{"A1 KEYPRESS Key31"});
  EXPECT_EQ(pc.image.rx[1][zd_k3], 1);
  EXPECT_EQ(pc.Control("input A1 2 on"), Lines{"(CV-DI1) A1 GET_IO IN I3off I2on I1off"});
  // 33 is 1 + 32, the lowest and the sixth bit of the switch mask: P and X.
  EXPECT_EQ(pc.Control("sw A1 33"), Lines{"(CV-DI1) A1 GET_SW Pon 1off 2off 4off Noff Xon M1off M2off"});
  EXPECT_EQ(pc.Control("key B1 1"), Lines{});
  EXPECT_EQ(pc.Control("node D8"), Lines{"GETZEBDATA D8 115200b/s Pkt NOerrors TxOk Firmware:1"});

  // Configuration writes need configuration mode and the password.
  EXPECT_EQ(pc.Send("WRITE_OUTLOCK B1 O21"), Lines{});
  // The command gives no password, so the encoder takes this wrong one and the device stays out of
  // configuration mode.
  pc.password = "123";
  pc.Send("ENTERCONFMODE B1");
  EXPECT_FALSE(pc.model.Device(9)->confMode);
  pc.password = "000000000000000";
  pc.Send("ENTERCONFMODE B1");
  EXPECT_TRUE(pc.model.Device(9)->confMode);
  EXPECT_EQ(pc.Send("WRITE_OUTLOCK B1 O21"), Lines{"(CV-DO1) B1 WRITE_OUTLOCK D0 O21"});
  EXPECT_EQ(pc.Send("PUT_OUTLOCK B1"), Lines{"(CV-DO1) B1 GET_OUTLOCK D0 O21"});
  EXPECT_EQ(pc.Send("WRITE_ADMPWD B1 1234 1234"), Lines{"(CV-DO1) B1 WRITE_ADMPWD D0 123400000000000 123400000000000"});
  EXPECT_EQ(pc.Send("PUT_ADMPWD B1"), Lines{"(CV-DO1) B1 GET_ADMPWD D0 123400000000000"});
  // Passwords lie four to a node, so B1 starts at 36. The answer to PUT_ADMPWD filled the slot; a
  // write confirmation stores none.
  EXPECT_EQ(pc.image.passwords[4 * 9], "123400000000000");
  EXPECT_EQ(pc.Send("WRITE_OUTMAP B1 A1K1.O21 B7K3.O3"), Lines{"(CV-DO1) B1 WRITE_OUTMAP D0 A1K1.O21 B7K3.O3"});
  EXPECT_EQ(pc.Send("PUT_OUTMAP B1"), Lines{"(CV-DO1) B1 GET_OUTMAP D0 A1K1.O21 B7K3.O3"});
  // The device now holds the new password and EXITCONFMODE carries one too, so the PC side has to
  // switch first.
  pc.password = "1234";
  pc.Send("EXITCONFMODE B1");
  EXPECT_FALSE(pc.model.Device(9)->confMode);
}

INSTANTIATE_TEST_SUITE_P(CheckLevels, BusModelTest, ::testing::Values(0, 1));

// Every configuration value a device reports is a valid argument list of the
// matching WRITE_ command, so a read configuration can be written back.
TEST(BusModel, ReportedConfigurationWritesBack) {
  Pc pc(0);
  pc.model.AddDevice("A1", "DI");
  pc.model.AddDevice("A2", "DO");
  pc.Send("PUT_INFO A1");
  pc.Send("PUT_INFO A2");
  for (int node : {1, 2}) {
    ZebSimDevice* d = pc.model.Device(node);
    for (const auto& [key, value] : d->config) {
      if (key == "INFO") continue;
      std::string write = "WRITE_" + key + " " + (node == 1 ? "A1 " : "A2 ") + value;
      // Password writes want the value twice and refuse a single one.
      if (key.ends_with("PWD")) write += " " + value;
      // Nothing is sent here, so neither configuration mode nor a stored password is needed.
      EXPECT_FALSE(ZebEncodeText(write, ZebEncodeEnv{}).empty()) << write;
    }
  }
}

}  // namespace
