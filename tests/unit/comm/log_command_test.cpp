/*
 * Sends LOG lines through the command interpreter and checks the console text and the log switches
 * of the DIM record. The first case sets and lists both sides in one line; the second checks that
 * a log stays on when its switch is omitted.
 */
#include "comm_fixture.h"

namespace {
using LogCommand = CommTest;

TEST_F(LogCommand, SetsAndListsBothSides) {
  TdimPtr d = NewDim("D1");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("log dim=d1 fl=L rxlog=on rxfile=Rx.log rxmaxsize=64 rxsavetime=10 rxregexp=on "
                "rxdata=SET,,RESET rxbindata=3>0A,FF,1>2>3,x>1 txdata=A txmaxsize=0 txsavetime=abc"),
            "0");
  // The lower bound covers the pause taken when settings change; the second test gives a pure
  // listing under half a second.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  std::string t = cap.Text();
  EXPECT_NE(t.find("Wrong TX interval save time.\n"), std::string::npos);
  EXPECT_NE(t.find("DIM D1 RX log parameters\n RX command: ON\n RX status: OFF\n RX file: Rx.log\n"
                   " RX file size: 64 KB.\n RX save time: 10 sec.\n RX last save time: "),
            std::string::npos)
      << t;
  // The empty entry in SET,,RESET is dropped. FF has no position and is listed with -1, while
  // 1>2>3 and x>1 are left out.
  EXPECT_NE(t.find(" RX regExp: ON\n RX data: SET RESET\n RX binary data: 3>0A -1>FF\n"), std::string::npos) << t;
  EXPECT_NE(t.find("DIM D1 TX log parameters\n TX command: OFF\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" TX file size: 0 KB.\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" TX data: A\n TX binary data: \n"), std::string::npos) << t;
  EXPECT_TRUE(d->rxLog.logOn.load());
  EXPECT_FALSE(d->txLog.logOn.load());
}

TEST_F(LogCommand, KeepsLoggingStateWhenNotGivenAndReportsMissingDim) {
  TdimPtr d = NewDim("D1");
  Dispatch("log fl=e dim=D1 txlog=on");
  d->txLog.logWasOn.store(true);  // as a running process would have copied it
  Run("log dim=D1 txfile=t.log");
  EXPECT_TRUE(d->txLog.logOn.load());
  Run("log dim=nosuch rxlog=on");
  EXPECT_EQ(cap.Text(), "...error reading DIM: NOSUCH no exists.\n");
  auto t0 = std::chrono::steady_clock::now();
  Run("log dim=D1 fl=l");  // listing only: no pause
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}
}  // namespace
