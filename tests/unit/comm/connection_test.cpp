#include "comm/connection.h"

#include <pty.h>
#include <unistd.h>

#include "comm_fixture.h"

namespace {
struct FormatCase {
  const char* text;
  bool ok;
  int bits;
  char parity;
  const char* stop;
  bool sw, hw;
};

TEST(LineFormat, PartsAndFlowControl) {
  const FormatCase cases[] = {
      {"8-N-1", true, 8, 'N', "1", false, false},
      {"7-e-2", true, 7, 'E', "2", false, false},
      {"8-N-1-SW", true, 8, 'N', "1", true, false},
      {"8-N-1-hw", true, 8, 'N', "1", false, true},
      {"8-N-1-SW-HW", true, 8, 'N', "1", false, true},  // five parts: only the fifth counts
      {"8-N-1-HW-xx", true, 8, 'N', "1", false, false},
      {"8-Odd-1.5", true, 8, 'O', "1.5", false, false},
      {"8-N", false, 0, 0, "", false, false},
      {"8-N-1-SW-HW-X", false, 0, 0, "", false, false},
      {"x-N-1", false, 0, 0, "", false, false},
      {"8-N-3", false, 0, 0, "", false, false},
  };
  for (const FormatCase& c : cases) {
    TlineFormat f;
    ASSERT_EQ(ParseLineFormat(c.text, f), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(f.dataBits, c.bits) << c.text;
    EXPECT_EQ(f.parity, c.parity) << c.text;
    EXPECT_EQ(f.stopBits, c.stop) << c.text;
    EXPECT_EQ(f.softwareFlow, c.sw) << c.text;
    EXPECT_EQ(f.hardwareFlow, c.hw) << c.text;
  }
}

TEST(Kinds, AliasesAndSharing) {
  EXPECT_EQ(CanonicalKind("zebusb"), "ZEB232");
  EXPECT_EQ(CanonicalKind("RKUUSB"), "RKU232");
  EXPECT_EQ(CanonicalKind("sms"), "ATSMS");
  EXPECT_EQ(SideKind({"_share_"}, {"udp", "x"}), "UDP");
  EXPECT_EQ(SideKind({}, {"udp"}), "");
}

using Connection = CommTest;

TEST_F(Connection, UdpSidesBindAndRelease) {
  TdimPtr d = NewDim("U");
  d->rxConnPars.Set({"UDP", "ANY", "0", "127.0.0.1"});
  d->txConnPars.Set({"UDP", "127.0.0.1", "9", "nonsense"});
  EXPECT_TRUE(ConnectDim("u", true, true));
  EXPECT_TRUE(d->rxConnState.Equals("ON"));
  EXPECT_TRUE(d->txConnState.Equals("ON"));
  ASSERT_TRUE(d->RxConn() && d->RxConn()->udp);
  EXPECT_GT(d->RxConn()->udp->LocalPort(), 0);
  // Asking again for a connected side fails and changes nothing.
  TconnRef before = d->RxConn();
  EXPECT_FALSE(ConnectDim("U", true, false));
  EXPECT_EQ(d->RxConn(), before);
  EXPECT_TRUE(DisconnectDim("U", true, true));
  EXPECT_TRUE(d->rxConnState.Equals("OFF"));
  EXPECT_FALSE(d->RxConn());
  EXPECT_TRUE(DisconnectDim("U", true, true));  // not on: success
  EXPECT_FALSE(ConnectDim("NOPE", true, true));
  EXPECT_FALSE(DisconnectDim("NOPE", true, true));
  EXPECT_TRUE(ConnectDim("U", false, false));  // neither side asked: the DIM exists
}

TEST_F(Connection, UdpBindFailureIsReported) {
  TdimPtr d = NewDim("U");
  d->rxConnPars.Set({"UDP", "ANY", "notaport"});
  EXPECT_FALSE(ConnectDim("U", true, false));
  EXPECT_FALSE(d->rxConnState.Equals("ON"));
  EXPECT_NE(d->rxProc.outMsg.Get().find("] UDP error\n"), std::string::npos);
  EXPECT_FALSE(d->RxConn());
}

TEST_F(Connection, KindsWithoutObjectAndParameterChecks) {
  struct Case {
    std::vector<std::string> rx, tx;
    bool rxOn, txOn;
  } cases[] = {
      {{"FILE", "FILE=/tmp/x"}, {"FILE"}, true, true},
      {{"IMAP"}, {"SMTP"}, true, true},
      {{"SMTP"}, {"IMAP"}, false, false},  // wrong sides
      {{"UDP", "ANY"}, {"UDP", "127.0.0.1"}, false, false},  // too few words
      {{"RKU232", "/dev/null", "9600"}, {}, false, false},    // RKU serial is TX only
      {{"ZEB232", "/dev/null", "9600"}, {}, false, false},    // not a ZEB DIM
      {{"ATSMS", "MODEM", "x"}, {"sms", "MODEM", "x"}, true, true},
      {{"BOGUS"}, {"BOGUS"}, false, false},
  };
  for (const Case& c : cases) {
    TdimPtr d = NewDim("K");
    d->rxConnPars.Set(c.rx);
    d->txConnPars.Set(c.tx);
    ConnectDim(d, true, true);
    EXPECT_EQ(d->rxConnState.Equals("ON"), c.rxOn) << (c.rx.empty() ? "" : c.rx[0]);
    EXPECT_EQ(d->txConnState.Equals("ON"), c.txOn) << (c.tx.empty() ? "" : c.tx[0]);
    DisconnectDim(d, true, true);
    EXPECT_FALSE(d->rxConnState.Equals("ON"));
    RemoveDim(d);
  }
  TdimPtr s = NewDim("S");
  s->rxConnPars.Set({"SMS", "M"});
  EXPECT_FALSE(ConnectDim(s, true, false));
  EXPECT_NE(s->rxProc.outMsg.Get().find("]  connection error !!!\n"), std::string::npos);
  EXPECT_EQ(s->rxConnPars.Get()[0], "ATSMS");
}

TEST_F(Connection, SerialKindsOnPseudoTerminal) {
  int master, slave;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  TdimPtr z = NewDim("Z", "ZEB");
  z->rxConnPars.Set({"zebusb", name, "19200"});
  z->txConnPars.Set({"_SHARE_"});
  EXPECT_TRUE(ConnectDim(z, true, true));
  EXPECT_EQ(z->rxConnPars.Get()[0], "ZEB232");  // stored under its own name
  ASSERT_TRUE(z->RxConn() && z->RxConn()->serial);
  EXPECT_TRUE(z->RxConn()->serial->IsOpen());
  EXPECT_EQ(z->TxConn(), z->RxConn());  // the TX side borrows the object

  TdimPtr m = NewDim("M");
  m->txConnPars.Set({"AT232", name, "9600", "8-N"});  // bad format: not connected
  EXPECT_FALSE(ConnectDim(m, false, true));
  m->txConnPars.Set({"AT232", name, "fast", "8-N-1"});  // speed not a number
  EXPECT_FALSE(ConnectDim(m, false, true));
  m->txConnPars.Set({"RKUUSB", "/nonexistent/tty", "9600"});
  std::string failure;
  EXPECT_FALSE(ConnectDim(m, false, true, &failure));  // a device that did not open: not connected
  EXPECT_EQ(failure, "TX port /nonexistent/tty not opened: No such file or directory");
  EXPECT_FALSE(m->txConnState.Equals("ON"));
  EXPECT_EQ(m->TxConn(), nullptr);
  close(master);
}

TEST_F(Connection, SharingSideNeedsItsOwnerAndGoesWithIt) {
  TdimPtr d = NewDim("D");
  d->rxConnPars.Set({"_SHARE_"});
  d->txConnPars.Set({"UDP", "127.0.0.1", "9"});
  EXPECT_FALSE(ConnectDim(d, true, false));  // owner not connected: refused
  EXPECT_FALSE(d->rxConnState.Equals("ON"));
  EXPECT_TRUE(ConnectDim(d, false, true));   // connecting the owner brings the sharer
  EXPECT_TRUE(d->rxConnState.Equals("ON"));
  EXPECT_EQ(d->RxConn(), d->TxConn());
  TconnRef held = d->RxConn();
  EXPECT_TRUE(DisconnectDim(d, false, true));  // owner alone: sharer goes too
  EXPECT_FALSE(d->rxConnState.Equals("ON"));
  EXPECT_FALSE(d->RxConn());
  ASSERT_TRUE(held && held->udp);  // a user's copy stays valid
  EXPECT_TRUE(held->udp->IsOpen());
}

TEST_F(Connection, RunningProcessKeepsItsSideConnected) {
  TdimPtr d = NewDim("D");
  d->rxConnPars.Set({"FILE", "FILE=/tmp/none"});
  ASSERT_TRUE(ConnectDim(d, true, false));
  d->rxProc.procStatus.store(2);
  EXPECT_FALSE(DisconnectDim(d, true, false));
  EXPECT_TRUE(d->rxConnState.Equals("ON"));
  d->rxProc.procStatus.store(4);
  EXPECT_TRUE(DisconnectDim(d, true, false));
  d->rxProc.procStatus.store(0);
}
}  // namespace
