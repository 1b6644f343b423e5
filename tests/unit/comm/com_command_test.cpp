/*
 * Runs COM command lines on DIMs and checks what they print together with the parameters,
 * connection states and process states they leave in the DIM. One line can set parameters, connect
 * and start both sides, so many tests are about which words belong together and in what order COM
 * acts on them. Comparisons of the whole text rely on cap holding the output of the last Run only.
 * Tests that start processes stop them again or release the DIMs, so that a name can be used anew.
 */
#include "comm_fixture.h"

namespace {
using ComCommand = CommTest;

TEST_F(ComCommand, StoresParametersAndHidesSecrets) {
  TdimPtr d = NewDim("D1");
  // KEY=, kmod= and pwd= are stored with the other parameters but left out of the printed line,
  // while ENC= is shown. The two blanks before ANY must not produce an empty parameter.
  EXPECT_EQ(Run("com dim=d1 rx udp  ANY 5000 KEY=secret kmod=_AES pwd=x ENC=CRYP tx file FILE=out.txt"), "0");
  EXPECT_EQ(cap.Text(),
            "...setting DIM D1 comm. parameters\n"
            "...RX: udp ANY 5000 ENC=CRYP\n"
            "...TX: file FILE=out.txt\n");
  EXPECT_EQ(d->rxConnPars.Get(),
            (std::vector<std::string>{"udp", "ANY", "5000", "KEY=secret", "kmod=_AES", "pwd=x", "ENC=CRYP"}));
  // Setting parameters alone does not connect the side.
  EXPECT_TRUE(d->rxConnState.Equals("OFF"));
  EXPECT_EQ(cap.Text().find("secret"), std::string::npos);
}

TEST_F(ComCommand, ParametersStayWhileConnected) {
  TdimPtr d = NewDim("D1");
  Run("com dim=D1 txconn tx file FILE=a");
  EXPECT_TRUE(Has("...DIM D1 connected\n"));
  // The side is already on, so both the new parameters and the second connect are refused, and
  // FILE=a stays in force.
  Run("com dim=D1 txconn tx file FILE=b");
  EXPECT_TRUE(Has("...error setting TX parameters\n"));
  EXPECT_TRUE(Has("...error connecting DIM D1\n"));
  EXPECT_EQ(d->txConnPars.Get()[1], "FILE=a");
  Run("com dim=D1 txdisc");
  EXPECT_TRUE(Has("...DIM D1 disconnected\n"));
  Run("com dim=D1 rxdisc");  // a side that is not on: success
  EXPECT_TRUE(Has("...DIM D1 disconnected\n"));
  Run("com dim=D1 conn disc");  // neither side asked: both operations succeed
  EXPECT_EQ(cap.Text(), "...setting DIM D1 comm. parameters\n...DIM D1 connected\n...DIM D1 disconnected\n");
  EXPECT_TRUE(d->txConnState.Equals("OFF"));
}

TEST_F(ComCommand, SleepTimesAndReconnect) {
  TdimPtr d = NewDim("D1");
  Run("com dim=D1 txms=250 rxms=0");
  EXPECT_EQ(cap.Text(),
            "...setting DIM D1 comm. parameters\n...setting TX process sleep time\n...setting RX process sleep time\n");
  EXPECT_EQ(d->txProc.sleepMs.load(), 250);
  EXPECT_EQ(d->rxProc.sleepMs.load(), 0);
  // A number above 1000 changes nothing and prints no setting line; text that is no number also
  // prints the allowed range. The 250 set before survives both.
  Run("com dim=D1 txms=2000");
  EXPECT_EQ(cap.Text(), "...setting DIM D1 comm. parameters\n");
  Run("com dim=D1 ms=abc");
  EXPECT_EQ(cap.Text(), "Wrong process sleep time. Must be between 0 and 1000 milliseconds.\n"
                        "...setting DIM D1 comm. parameters\n");
  EXPECT_EQ(d->txProc.sleepMs.load(), 250);
  // Without a tx or rx prefix, ms= and reconn apply to both sides.
  Run("com dim=D1 ms=5 reconn");
  EXPECT_EQ(d->txProc.sleepMs.load(), 5);
  EXPECT_EQ(d->rxProc.autoReconnect.load(), 1);
  EXPECT_EQ(d->txProc.autoReconnect.load(), 1);
}

TEST_F(ComCommand, ClearOutMsgAndUnknownDim) {
  TdimPtr d = NewDim("D1");
  d->rxProc.outMsg.Set("x");
  d->txProc.outMsg.Set("y");
  Run("com dim=D1 clroutmsgrx");
  // The rx ending limits the clearing to one side, so the TX message must still be there until the
  // plain word is used.
  EXPECT_TRUE(Has("...clearing DIM D1 RX outgoing messages\n"));
  EXPECT_TRUE(d->rxProc.outMsg.Empty());
  EXPECT_FALSE(d->txProc.outMsg.Empty());
  Run("com dim=D1 clroutmsg");
  EXPECT_TRUE(d->txProc.outMsg.Empty());
  Run("com dim=nosuch on");
  EXPECT_EQ(cap.Text(), "...error DIM: NOSUCH no exists\n");
  EXPECT_EQ(Run("com on"), "0");  // without DIM= nothing happens
  EXPECT_EQ(cap.Text(), "");
  // With fl=e the same command is carried out but prints nothing.
  EXPECT_EQ(Run("com fl=e dim=D1 clroutmsg"), "0");
  EXPECT_EQ(cap.Text(), "");
  EXPECT_NE(Run("com fl=?").find("Help: COM"), std::string::npos);
}

TEST_F(ComCommand, AllDimsAndProcessStartStop) {
  TdimPtr a = NewDim("A"), b = NewDim("B");
  Run("com dim=_ALL_ on");
  EXPECT_EQ(cap.Text(),
            "...setting DIM A comm. parameters\n...starting TX process for DIM A\n...starting RX process for DIM A\n"
            "...setting DIM B comm. parameters\n...starting TX process for DIM B\n...starting RX process for DIM B\n");
  Run("com dim=A on");  // started a moment ago: not started again
  EXPECT_EQ(cap.Text(), "...setting DIM A comm. parameters\n");
  // In these tests procStatus is 2 for a running process and 0 for a stopped one. Both DIMs must
  // be running before the next lines can show that rxon with rxoff changes nothing.
  ASSERT_TRUE(WaitFor([&] { return b->rxProc.procStatus.load() == 2 && a->rxProc.procStatus.load() == 2; }));
  Run("com dim=A rxon rxoff");  // both words: left as it is
  EXPECT_EQ(a->rxProc.procStatus.load(), 2);
  Run("com dim=_ALL_ off");
  EXPECT_TRUE(Has("...stopping TX process for DIM B\n...stopping RX process for DIM B\n"));
  // Read without waiting, so off must not return before the processes have stopped.
  EXPECT_EQ(a->txProc.procStatus.load(), 0);
  EXPECT_EQ(b->rxProc.procStatus.load(), 0);
  EXPECT_EQ(a->txProc.runState.load(), 0);
}

TEST_F(ComCommand, ListWordsAreNotOptions) {
  TdimPtr d = NewDim("D1");
  Run("com dim=D1 rx file FILE=x help on");  // after RX every word is a parameter
  EXPECT_EQ(d->rxConnPars.Get(), (std::vector<std::string>{"file", "FILE=x", "help", "on"}));
  EXPECT_EQ(d->rxProc.procStatus.load(), 0);
  // A second tx adds to the list begun by the first one, giving smtp and x, and does not start it
  // afresh.
  Run("com dim=D1 tx smtp rx imap tx x");  // RX and TX alternate
  EXPECT_EQ(d->rxConnPars.Get(), (std::vector<std::string>{"imap"}));
  EXPECT_EQ(d->txConnPars.Get(), (std::vector<std::string>{"smtp", "x"}));
}
}  // namespace

namespace {
// COM returns only after the processes it started have reported their
// state, so a SEND on the very next line is taken, at the default cycle
// times and at the longest one.
TEST_F(ComCommand, SendRightAfterStartIsTaken) {
  // The empty text leaves the cycle time at its default; the second round uses 1000 ms, the
  // longest allowed.
  for (const char* sleep : {"", "txms=1000"}) {
    TdimPtr d = NewDim("Q");
    Run(std::string("com dim=Q ") + sleep + " txconn txon tx file FILE=/nonexistent-dir/q.txt");
    // There is no WaitFor here on purpose: the status must already be 2 when Run returns.
    EXPECT_EQ(d->txProc.procStatus.load(), 2) << sleep;
    EXPECT_EQ(Run("send q hello"), "0") << sleep << cap.Text();
    EXPECT_TRUE(Has("...commad sent to DIM Q")) << sleep << cap.Text();
    Run("com fl=e dim=Q off");
    Run("com fl=e dim=Q disc");
    // The next round makes a DIM with the same name, so this one has to go first.
    ReleaseAllDims();
  }
}

// A serial device that does not open leaves its side off, and COM says once,
// by the side that owns the device, which device failed and why.
TEST_F(ComCommand, SerialOpenFailureIsNamedAtCom) {
  // In the first two cases one side names the device and the other says _share_; the message must
  // name the side with the device. The third uses TX alone.
  const struct {
    const char* line;
    const char* said;
  } cases[] = {
      {"com dim=S conn rx zeb232 /nonexistent/ttyZ9 115200 tx _share_",
       "...error connecting DIM S\n...RX port /nonexistent/ttyZ9 not opened: No such file or directory\n"},
      {"com dim=S conn rx _share_ tx zeb232 /nonexistent/ttyZ8 9600",
       "...error connecting DIM S\n...TX port /nonexistent/ttyZ8 not opened: No such file or directory\n"},
      {"com dim=S txconn tx zeb232 /nonexistent/ttyZ7 9600",
       "...error connecting DIM S\n...TX port /nonexistent/ttyZ7 not opened: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    TdimPtr d = NewDim("S", "ZEB");
    cap.Clear();
    Run(c.line);
    EXPECT_TRUE(Has(c.said)) << c.line << "\n" << cap.Text();
    // "connected" is also part of "disconnected", so neither success message may appear; "error
    // connecting" does not contain it.
    EXPECT_EQ(cap.Text().find("connected"), std::string::npos) << cap.Text();
    // The first and the last place of "port" are the same only if the word occurs once.
    EXPECT_EQ(cap.Text().find("port"), cap.Text().rfind("port")) << cap.Text();  // said once
    EXPECT_FALSE(d->rxConnState.Equals("ON")) << c.line;
    EXPECT_FALSE(d->txConnState.Equals("ON")) << c.line;
    EXPECT_EQ(d->RxConn(), nullptr);
    EXPECT_EQ(d->TxConn(), nullptr);
    ReleaseAllDims();
  }
}
}  // namespace

namespace {
using ComCommandStops = CommTest;

// OFF and DISC on one line: the processes stop first, so the disconnect
// finds them stopped and succeeds.
TEST_F(ComCommandStops, OffDiscStopsThenDisconnects) {
  // The word order differs but one expected text serves all three, so the order of the steps must
  // come from COM and not from the line.
  const char* const lines[] = {"com dim=Q off disc", "com dim=Q disc off", "com dim=Q txoff txdisc rxoff rxdisc"};
  for (const char* line : lines) {
    TdimPtr d = NewDim("Q");
    Run("com fl=e dim=Q conn on rx file FILE=/nonexistent-dir/in.txt tx file FILE=/nonexistent-dir/q.txt");
    // Asserted, because a stop proves nothing about a process that never ran.
    ASSERT_EQ(d->txProc.procStatus.load(), 2) << line;
    ASSERT_TRUE(d->txConnState.Equals("ON")) << line;
    cap.Clear();
    Run(line);
    EXPECT_EQ(cap.Text(),
              "...setting DIM Q comm. parameters\n...stopping TX process for DIM Q\n"
              "...stopping RX process for DIM Q\n...DIM Q disconnected\n")
        << line;
    EXPECT_TRUE(d->txConnState.Equals("OFF")) << line;
    EXPECT_TRUE(d->rxConnState.Equals("OFF")) << line;
    EXPECT_EQ(d->txProc.procStatus.load(), 0) << line;
    EXPECT_EQ(d->rxProc.procStatus.load(), 0) << line;
    ReleaseAllDims();
  }
}
}  // namespace
