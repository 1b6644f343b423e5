// The SMS link inside one program: SMS DIMs forward through their command
// queue into modem DIMs whose real TX and RX processes talk to the modem
// simulator over pseudo-terminals. Modem A (+4910001) sends, modem B
// (+4910002) receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "comm/connection.h"
#include "messaging/sms_link.h"
#include "sms_sim_harness.h"
#include "unit/comm/comm_fixture.h"

namespace {

class SmsLink : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    InstallSmsLinks();
    ASSERT_TRUE(sim.started) << sim.All();
    gProcShared.executorAlive.store(true);
  }
  // A modem DIM owning its port on the TX side, sharing it on the RX side.
  void Modem(const std::string& name, const std::string& link, const std::string& txOpts = "",
             const std::string& rxOpts = "") {
    NewDim(name);
    ASSERT_EQ(Run("com dim=" + name + " conn on rx _share_ " + rxOpts + " tx at232 " + link + " 115200 8-N-1 " + txOpts),
              "0");
    ASSERT_TRUE(Has("...DIM " + name + " connected")) << cap.Text();
  }
  void SmsDim(const std::string& name, const std::string& rx, const std::string& tx) {
    NewDim(name);
    std::string line = "com dim=" + name + " conn on";
    if (!rx.empty()) line += " rx " + rx;
    if (!tx.empty()) line += " tx " + tx;
    ASSERT_EQ(Run(line), "0");
  }
  // The executor's part: runs the forwarded SEND lines and collects what
  // `modem` received, until `count` lines arrived or `ms` passed.
  std::vector<std::string> Pump(const std::string& modem, size_t count, int ms = 15000) {
    std::vector<std::string> got;
    TdimPtr m = FindDim(modem);
    WaitFor(
        [&] {
          for (const TdimPtr& d : DimSnapshot()) {
            for (const std::string& line : d->cmdQueue.Take()) Dispatch(line);
          }
          if (m && m->rxQueue.Ready()) {
            for (std::string& s : m->rxQueue.Take()) got.push_back(s);
          }
          // One pass of the executor done: SMS whose lines were taken may go.
          gProcShared.dimCommandPasses.fetch_add(1);
          return got.size() >= count;
        },
        ms);
    return got;
  }
  bool Up(const std::string& name) {
    TdimPtr d = FindDim(name);
    return WaitFor([&] { return d->txProc.procStatus.load() == 2 && d->rxProc.procStatus.load() == 2; });
  }
  ModemSim sim;
};

const std::string A = ModemSim::kNumberA, B = ModemSim::kNumberB;

struct PayloadCase {
  const char* what;
  std::string smsOpts;    // on both SMS DIMs
  std::string modemOpts;  // on both modem DIMs
  std::string onAir;      // the SMS as sent, when known beforehand
};

TEST_F(SmsLink, CommandTravelsWithEveryEncoding) {
  const PayloadCase cases[] = {
      {"plain", "", "", ".WOW put V.0 42"},
      {"base64", "ENC=_B64", "", ".WOW cHV0IFYuMCA0Mg=="},
      {"base64 of compressed", "ENC=_B64 COMPRESS=Y", "", ""},
      {"cipher after compression", "ENC=_CRYP KEY=s3cret KMOD=AES_SHA256 COMPRESS=Y", "", ""},
      {"modem's cipher when the SMS DIM names none", "COMPRESS=Y", "ENC=_CRYP KEY=other KMOD=BLOWFISH_SHA1", ""},
      {"SMS DIM's setting before the modem's", "ENC=_B64", "ENC=_CRYP KEY=k", ".WOW cHV0IFYuMCA0Mg=="},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Modem("MA", sim.linkA, c.modemOpts, c.modemOpts);
    Modem("MB", sim.linkB, c.modemOpts, c.modemOpts);
    SmsDim("SA", "", "sms ma TO=" + B + " SUBJ=WOW " + c.smsOpts);
    SmsDim("SB", "sms mb FROM=" + A + " SUBJ=wow " + c.smsOpts, "");
    ASSERT_TRUE(Up("MA") && Up("MB"));
    ASSERT_TRUE(WaitFor([&] { return FindDim("SA")->txProc.procStatus.load() == 2; }));
    sim.Mark();
    ASSERT_EQ(Run("send sa put V.0 42"), "0");
    EXPECT_EQ(Pump("MB", 1), (std::vector<std::string>{"put V.0 42"})) << sim.All();
    std::vector<std::string> sent = sim.LinesWith("sent " + A + " -> " + B + ": ");
    ASSERT_EQ(sent.size(), 1u);
    std::string onAir = sent[0].substr(sent[0].find(": ") + 2);
    if (!std::string(c.onAir).empty()) {
      EXPECT_EQ(onAir, c.onAir);
    } else {
      EXPECT_EQ(onAir.rfind(".WOW ", 0), 0u);
      EXPECT_EQ(onAir.find("put V.0"), std::string::npos) << onAir;
    }
    // Deleted once the lines ran (the pump's passes).
    EXPECT_TRUE(WaitFor([&] {
      Pump("MB", 1, 10);
      return sim.Store(B).empty();
    })) << sim.All();
    Run("com fl=e dim=_ALL_ off");
    Run("com fl=e dim=_ALL_ disc");
    ReleaseAllDims();
  }
}

TEST_F(SmsLink, LongMessageGoesInPartsAndIsJoined) {
  Modem("MA", sim.linkA);
  Modem("MB", sim.linkB);
  SmsDim("SA", "", "sms ma TO=" + B + " SUBJ=WOW");
  SmsDim("SB", "sms mb FROM=" + A + " SUBJ=WOW", "");
  ASSERT_TRUE(Up("MA") && Up("MB"));
  ASSERT_TRUE(WaitFor([&] { return FindDim("SA")->txProc.procStatus.load() == 2; }));
  // "printline " and 140 characters: 150 characters, one more than fits.
  std::string text = "printline " + std::string(140, 'x');
  sim.Mark();
  ASSERT_EQ(Run("send sa " + text), "0");
  EXPECT_EQ(Pump("MB", 1), (std::vector<std::string>{text})) << sim.All();
  std::vector<std::string> sent = sim.LinesWith("sent " + A);
  ASSERT_EQ(sent.size(), 2u);
  std::regex part(R"(.*: (\d\d\d)0(1|2)02WOW (.*))");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(sent[0], m1, part)) << sent[0];
  ASSERT_TRUE(std::regex_match(sent[1], m2, part)) << sent[1];
  EXPECT_EQ(m1[1], m2[1]);  // one identifier per message
  EXPECT_EQ(m1[2], "1");
  EXPECT_EQ(m2[2], "2");
  EXPECT_EQ(m1[3].str().size(), 149u);
  EXPECT_EQ(m1[3].str() + m2[3].str(), text);
}

TEST_F(SmsLink, TooManyPartsIsRefusedWithItsErrorLine) {
  Modem("MA", sim.linkA);
  SmsDim("SA", "", "sms ma TO=" + B + " SUBJ=WOW MAX=5");
  ASSERT_TRUE(Up("MA"));
  ASSERT_TRUE(WaitFor([&] { return FindDim("SA")->txProc.procStatus.load() == 2; }));
  sim.Mark();
  // Six parts of 149 characters are needed.
  ASSERT_EQ(Run("send sa printline " + std::string(149 * 5 + 1 - 10, 'y')), "0");
  TdimPtr ma = FindDim("MA");
  const std::regex line(R"(\[\d{4}\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d{3}\]  SA: total number of SMS > than allowed\.\n)");
  EXPECT_TRUE(WaitFor([&] {
    Pump("MA", 0, 0);
    return std::regex_search(ma->txProc.outMsg.Get(), line);
  })) << ma->txProc.outMsg.Get();
  EXPECT_TRUE(sim.LinesWith("sent ").empty());
  EXPECT_TRUE(sim.LinesWith(A + " << AT+CMGS").empty());
}

TEST_F(SmsLink, ReceiveFiltersBySenderAndSubject) {
  Modem("MB", sim.linkB);
  SmsDim("SB", "sms mb FROM=+4917000001/" + A + " SUBJ=WOW", "");
  SmsDim("SC", "sms mb FROM=" + A + " SUBJ=ZZZ", "");
  ASSERT_TRUE(Up("MB"));
  sim.Send("inject " + B + " +4999 .WOW put V.0 666");
  ASSERT_TRUE(sim.WaitLine("deleted " + B + " #1")) << sim.All();
  sim.Send("inject " + B + " " + A + " 0420202WOW 2");
  sim.Send("inject " + B + " " + A + " .ZZZ put V.1 7");
  sim.Send("inject " + B + " +4917000001 0420102WOW put V.0 1");
  // The two SMS DIMs read in turn: which message comes first depends on when
  // the parts arrived.
  std::vector<std::string> got = Pump("MB", 2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"put V.0 12", "put V.1 7"})) << sim.All();
  EXPECT_TRUE(WaitFor([&] {
    Pump("MB", 1, 10);
    return sim.Store(B).empty();
  })) << sim.All();
  EXPECT_TRUE(Pump("MB", 1, 300).empty());
}

TEST_F(SmsLink, SilentModemFailsThenWatchdogReconnects) {
  Modem("MA", sim.linkA);
  SmsDim("SA", "", "sms ma TO=" + B + " SUBJ=WOW");
  ASSERT_TRUE(Up("MA"));
  TdimPtr ma = FindDim("MA");
  ASSERT_TRUE(WaitFor([&] { return FindDim("SA")->txProc.procStatus.load() == 2; }));
  TconnRef before = ma->TxConn();
  sim.Send("fault " + A + " mute");
  ASSERT_TRUE(sim.WaitLine("fault "));
  sim.Mark();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run("send sa put V.0 1"), "0");
  ASSERT_TRUE(WaitFor(
      [&] {
        Pump("MA", 0, 0);
        return ma->txProc.outMsg.Get().find("  SA: error sending SMS 1 of 1\n") != std::string::npos;
      },
      15000))
      << ma->txProc.outMsg.Get();
  auto failed = std::chrono::steady_clock::now();
  EXPECT_FALSE(ma->txConnOk.load());
  // One retry: the modem saw ATE0, the Escape and ATE0 again.
  std::vector<std::string> got;
  for (const std::string& l : sim.LinesWith(A + " << ")) got.push_back(l.substr(l.find(" << ") + 4));
  EXPECT_EQ(got, (std::vector<std::string>{"ATE0", "<ESC>", "ATE0"}));
  ASSERT_TRUE(WaitFor([&] { return ma->TxConn() != before && ma->txProc.runState.load() == 2; }, 15000));
  auto reconnected = std::chrono::steady_clock::now();
  // The watchdog was last refreshed when the send began; five seconds on,
  // both sides were reconnected.
  EXPECT_GE(std::chrono::duration<double>(reconnected - start).count(), 5.0);
  EXPECT_LT(std::chrono::duration<double>(reconnected - failed).count(), 5.0);
  EXPECT_TRUE(ma->txConnOk.load());
  EXPECT_EQ(ma->RxConn(), ma->TxConn());
  EXPECT_TRUE(ma->rxConnState.Equals("ON"));
  // Answering again, the modem sends the next message.
  sim.Send("fault " + A + " none");
  ASSERT_TRUE(sim.WaitLine("fault "));
  ASSERT_TRUE(WaitFor([&] { return ma->rxProc.procStatus.load() == 2; }));
  ASSERT_EQ(Run("send sa put V.0 2"), "0");
  EXPECT_TRUE(WaitFor(
      [&] {
        Pump("MA", 0, 0);
        return !sim.LinesWith("sent " + A + " -> " + B + ": .WOW put V.0 2").empty();
      },
      15000))
      << sim.All();
}

}  // namespace

namespace {

// The same watchdog on the RX side: here the RX side owns the port.
TEST_F(SmsLink, SilentModemOnAnOwningRxSideIsReconnected) {
  NewDim("MB");
  ASSERT_EQ(Run("com dim=MB conn on rx at232 " + sim.linkB + " 115200 8-N-1 tx _share_"), "0");
  SmsDim("SB", "sms mb FROM=" + A + " SUBJ=WOW", "");
  ASSERT_TRUE(Up("MB"));
  TdimPtr mb = FindDim("MB");
  ASSERT_TRUE(sim.WaitLine(B + " << AT+CMGL"));  // reading
  TconnRef before = mb->RxConn();
  EXPECT_TRUE(mb->rxConnOk.load());
  sim.Send("fault " + B + " mute");
  ASSERT_TRUE(sim.WaitLine("fault "));
  ASSERT_TRUE(WaitFor([&] { return !mb->rxConnOk.load(); }, 15000));
  auto failed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return mb->RxConn() != before && mb->rxProc.runState.load() == 2; }, 15000));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - failed).count(), 5.5);
  EXPECT_EQ(mb->TxConn(), mb->RxConn());
  sim.Send("fault " + B + " none");
  ASSERT_TRUE(sim.WaitLine("fault "));
  sim.Send("inject " + B + " " + A + " .WOW put V.0 5");
  EXPECT_EQ(Pump("MB", 1), (std::vector<std::string>{"put V.0 5"})) << sim.All();
}

}  // namespace
