// The TX and RX processes end to end inside one program: real sockets on
// loopback, real files, real pseudo-terminals.
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "comm/connection.h"
#include "comm/processes.h"
#include "comm_fixture.h"
#include "platform/clock.h"
#include "platform/udp_socket.h"

namespace {
class Link : public CommTest {
 protected:
  // A DIM listening on an ephemeral loopback port; returns the port.
  int Listener(const std::string& name, const std::string& senders = "ANY", const std::string& extra = "") {
    Run("com dim=" + name + " rxconn rxon rxms=0 rx udp " + senders + " 0 127.0.0.1 " + extra);
    TdimPtr d = FindDim(name);
    return d && d->RxConn() ? d->RxConn()->udp->LocalPort() : 0;
  }
  // Plays the executor: takes what is handed over and counts a pass.
  std::vector<std::string> Received(const TdimPtr& d, size_t count, int ms = 5000) {
    std::vector<std::string> got;
    WaitFor([&] {
      if (d->rxQueue.Ready()) {
        for (auto& s : d->rxQueue.Take()) got.push_back(s);
      }
      gProcShared.dimCommandPasses.fetch_add(1);
      return got.size() >= count;
    }, ms);
    return got;
  }
  // True once the side has read everything the socket held and then run a
  // whole cycle: a quiet UDP side sleeps until its next datagram, so it is
  // woken here for the cycles.
  bool ReadEverything(const TdimPtr& d) {
    TconnRef conn = d->RxConn();
    if (!conn || !conn->udp) return false;
    if (!WaitFor([&] { return conn->udp->WaitingBytes() == 0; })) return false;
    int32_t start = d->rxProc.cycleCount.load();
    return WaitFor([&] {
      d->rxProc.wake.Signal();
      return d->rxProc.cycleCount.load() >= start + 2;
    });
  }
};

TEST_F(Link, SendOverUdpReachesTheOtherRxQueue) {
  gProcShared.executorAlive.store(true);
  NewDim("A");
  TdimPtr b = NewDim("B");
  int port = Listener("B");
  ASSERT_GT(port, 0);
  EXPECT_EQ(Run("com dim=A txconn txon tx udp 127.0.0.1 " + std::to_string(port)), "0");
  EXPECT_TRUE(Has("...setting DIM A comm. parameters\n...TX: udp 127.0.0.1 " + std::to_string(port) + "\n")) << cap.Text();
  EXPECT_TRUE(Has("...DIM A connected\n"));
  EXPECT_TRUE(Has("...starting TX process for DIM A\n"));
  TdimPtr a = FindDim("A");
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  EXPECT_EQ(Run("send a printline   hello   world"), "0");
  EXPECT_EQ(cap.Text(), "...sending command to DIM A\n...commad sent to DIM A\n");
  EXPECT_EQ(Run("send a printline second"), "0");
  EXPECT_EQ(Received(b, 2), (std::vector<std::string>{"printline hello world", "printline second"}));
}

TEST_F(Link, DatagramsAreSplitIntoLinesAndSendersFiltered) {
  gProcShared.executorAlive.store(true);
  TdimPtr b = NewDim("B");
  int port = Listener("B", "10.9.9.9/127.0.0.1");
  UdpSocket peer;
  ASSERT_TRUE(peer.Connect("127.0.0.1", std::to_string(port)));
  peer.Send("one\r\n");
  EXPECT_EQ(Received(b, 1), (std::vector<std::string>{"one"}));
  peer.Send("two\r\nthree\n\rfour\r\r\n");
  EXPECT_EQ(Received(b, 3), (std::vector<std::string>{"two", "three", "four"}));

  TdimPtr c = NewDim("C");
  int other = Listener("C", "10.9.9.9");
  UdpSocket stranger;
  ASSERT_TRUE(stranger.Connect("127.0.0.1", std::to_string(other)));
  stranger.Send("dropped\r\n");
  EXPECT_TRUE(Received(c, 1, 400).empty());
}

TEST_F(Link, PrefixesAndBase64OnTheWire) {
  gProcShared.executorAlive.store(true);
  UdpSocket wire;
  ASSERT_TRUE(wire.Bind("127.0.0.1", "0"));
  TdimPtr a = NewDim("A");
  Run("com dim=A txconn txon tx udp 127.0.0.1 " + std::to_string(wire.LocalPort()));
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  Run("send back a SET 1");
  EXPECT_EQ(wire.Receive(2000), " SET 1");  // the prefix goes, its space stays
  EXPECT_TRUE(a->sendBack.load());
  EXPECT_FALSE(a->sendBackSym.load());
  Run("send fl=S a SET 2");
  EXPECT_EQ(wire.Receive(2000), " SET 2");
  EXPECT_TRUE(a->sendBackSym.load());
  Run("send fl=b a SET 3");
  EXPECT_EQ(wire.Receive(2000), " SET 3");
  EXPECT_FALSE(a->sendBack.load());

  Run("com dim=A txoff");
  Run("com dim=A txdisc");  // disconnecting comes before stopping in one COM
  Run("com dim=A txconn txon tx udp 127.0.0.1 " + std::to_string(wire.LocalPort()) + " ENC=B64");
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  Run("send a printline hi");
  EXPECT_EQ(wire.Receive(2000), "cHJpbnRsaW5lIGhp");

  TdimPtr b = NewDim("B");
  int port = Listener("B", "ANY", "ENC=B64");
  UdpSocket peer;
  peer.Connect("127.0.0.1", std::to_string(port));
  peer.Send("cHJpbnRsaW5lIGhp\r\n");
  EXPECT_EQ(Received(b, 1), (std::vector<std::string>{"printline hi"}));
}

TEST_F(Link, FileMailboxCarriesMessagesInOrder) {
  gProcShared.executorAlive.store(true);
  std::string dir = testing::TempDir() + "zolma_mbox_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string box = dir + "/box.txt";
  std::remove(box.c_str());
  TdimPtr a = NewDim("A");
  Run("com dim=A txconn txon tx file FILE=" + box);
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  Run("send a printline one");
  Run("send a printline two");
  // Nobody reads yet: the first message waits in the file, the second in the process.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(box); }));
  std::ifstream f(box);
  std::string first;
  std::getline(f, first);
  EXPECT_EQ(first, "printline one");
  TdimPtr b = NewDim("B");
  Run("com dim=B rxconn rxon rx file FILE=" + box);
  EXPECT_EQ(Received(b, 2), (std::vector<std::string>{"printline one", "printline two"}));
  EXPECT_TRUE(WaitFor([&] {
    gProcShared.dimCommandPasses.fetch_add(1);
    return !std::filesystem::exists(box);
  }));
  std::filesystem::remove_all(dir);
}

TEST_F(Link, ReceivedLinesAreDroppedWhileTheExecutorIsNotRunning) {
  TdimPtr b = NewDim("B");
  int port = Listener("B");
  UdpSocket peer;
  peer.Connect("127.0.0.1", std::to_string(port));
  peer.Send("lost\r\n");
  ASSERT_TRUE(ReadEverything(b));
  EXPECT_FALSE(b->rxQueue.Ready());
  EXPECT_EQ(b->rxQueue.CollectingSize(), 0u);
}

// A quiet UDP side sleeps until its next datagram or its silence time-out:
// a log switch must not wait for either.
TEST_F(Link, LogSwitchesReachAQuietSideAtOnce) {
  TdimPtr b = NewDim("B");
  Listener("B");
  std::string file = testing::TempDir() + "zolma_quiet_rx_" + std::to_string(getpid()) + ".log";
  Run("log dim=B rxlog=on rxfile=" + file);
  ASSERT_TRUE(WaitFor([&] { return b->rxLog.logWasOn.load(); }));
  auto start = std::chrono::steady_clock::now();
  Run("log dim=B rxlog=off");
  // The command itself pauses a second; a side it had to wait for would
  // hold it until its 15 s silence look.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(b->rxLog.logWasOn.load());
  std::remove(file.c_str());
}

TEST_F(Link, FullRxQueueDropsWholeBatches) {
  gProcShared.executorAlive.store(true);
  TdimPtr b = NewDim("B");
  int port = Listener("B");
  UdpSocket peer;
  peer.Connect("127.0.0.1", std::to_string(port));
  for (int i = 0; i < 60; ++i) peer.Send("a" + std::to_string(i) + "\r\nb\r\n");
  // Whatever one turn reads, batches collect until 100 entries wait beside
  // the half handed over; the later datagrams are dropped whole.
  ASSERT_TRUE(WaitFor([&] { return b->rxQueue.CollectingSize() + b->rxQueue.ReadySize() >= 100; }));
  ASSERT_TRUE(ReadEverything(b));
  size_t collecting = b->rxQueue.CollectingSize(), ready = b->rxQueue.ReadySize();
  EXPECT_LE(collecting, 100u);
  EXPECT_GE(collecting + ready, 100u);
  EXPECT_LE(collecting + ready, 102u);
  EXPECT_EQ(collecting % 2, 0u);
  EXPECT_EQ(ready % 2, 0u);
}

TEST_F(Link, SendRefusals) {
  TdimPtr a = NewDim("A");
  EXPECT_EQ(Run("send nosuch x y"), "1");
  EXPECT_EQ(cap.Text(), "...error sending to DIM: NOSUCH no exists\n");
  EXPECT_EQ(Run("send a"), "1");
  EXPECT_EQ(cap.Text(), "...command error\n");
  EXPECT_EQ(Run("send a printline x"), "1");
  EXPECT_TRUE(Has("...DIM A TX session disconnected\n"));
  a->txConnPars.Set({"FILE", "FILE=/nonexistent/dir/x"});
  ASSERT_TRUE(ConnectDim(a, false, true));
  EXPECT_EQ(Run("send a printline x"), "1");
  EXPECT_TRUE(Has("...DIM A TX process not running\n"));
  EXPECT_EQ(Run("send help"), "0");
  EXPECT_TRUE(Has("Help: DIMSEND/SEND/SND"));
  a->txProc.procStatus.store(0);
}

TEST_F(Link, TxQueueBoundsAndTimeout) {
  // No thread: the test plays the TX process's flags.
  TdimPtr a = NewDim("A");
  a->txConnPars.Set({"FILE", "FILE=/nonexistent/dir/x"});
  ASSERT_TRUE(ConnectDim(a, false, true));
  a->txProc.procStatus.store(2);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Dispatch("send fl=e a m " + std::to_string(i)), "0");
  EXPECT_EQ(Run("send a m 100"), "1");  // the 101st is dropped, and said so
  EXPECT_EQ(cap.Text(), "...sending command to DIM A\n...TX queue full, message dropped\n");
  EXPECT_EQ(a->txQueue.CollectingSize(), 100u);

  a->txQueue.Clear();
  a->txQueueOutBusy.store(true);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("send a m"), "1");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_TRUE(Has("...timeout sending command to DIM A\n"));
  EXPECT_FALSE(a->txQueueInBusy.load());
  EXPECT_EQ(a->txQueue.CollectingSize(), 0u);
  a->txQueueOutBusy.store(false);
  a->txProc.procStatus.store(0);
}

TEST_F(Link, DimCopyFormNeedsAnExistingSource) {
  TdimPtr a = NewDim("A");
  a->txConnPars.Set({"FILE", "FILE=/nonexistent/dir/x"});
  ASSERT_TRUE(ConnectDim(a, false, true));
  a->txProc.procStatus.store(2);
  EXPECT_EQ(Run("send a dim nosuch"), "1");
  EXPECT_EQ(cap.Text(), "");
  NewDim("SRC");
  EXPECT_EQ(Run("send a dim src other"), "0");
  std::string m;
  a->txQueue.MoveAcross();
  ASSERT_TRUE(a->txQueue.PopFront(m));
  EXPECT_EQ(m.rfind("DIMOP I=-1 DST=OTHER SRCSTART= ", 0), 0u) << m;
  EXPECT_NE(m.find(" =SRCEND OP=COPY SRC"), std::string::npos) << m;
  a->txProc.procStatus.store(0);
}

TEST_F(Link, TxQueueLimitFitsTheKind) {
  // No thread: the test plays the TX process's flags. Device kinds and FILE
  // keep 100 waiting messages; network kinds hold far more, TXQ= sets it.
  struct Case {
    std::vector<std::string> pars;
    std::string txq;  // COM option, or empty
    size_t accepted;  // of 250 SENDs
  };
  const Case cases[] = {
      {{"UDP", "127.0.0.1", "9"}, "", 250},
      {{"MQTT", "SERVER=127.0.0.1", "TOPIC=t"}, "", 250},
      {{"SMTP", "SERVER=127.0.0.1"}, "", 250},
      {{"UDP", "127.0.0.1", "9"}, "txq=120", 120},
      {{"UDP", "127.0.0.1", "9"}, "txq=1000,1", 1000 /* bytes decide below */},
      {{"FILE", "FILE=/nonexistent/dir/x"}, "txq=1000", 100},
      {{"RKUUDP", "127.0.0.1", "9"}, "", 100},
      {{"ZEBUDP", "127.0.0.1", "9"}, "", 100},
      {{"AT232", "/dev/null", "9600", "8-N-1"}, "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pars[0] + " " + c.txq);
    TdimPtr a = NewDim("A");
    a->txConnPars.Set(c.pars);
    a->txConnState.Set("ON");  // the limit does not depend on the link being up
    a->txProc.procStatus.store(2);
    if (!c.txq.empty()) Run("com dim=a " + c.txq);
    // 1 MB of queue with messages of 10 KB: the 101st would pass the limit.
    bool big = c.txq == "txq=1000,1";
    std::string payload = big ? std::string(10000, 'x') : "m";
    size_t accepted = 0, count = big ? 150 : 250;
    cap.Clear();
    for (size_t i = 0; i < count; ++i) accepted += Dispatch("send a " + payload) == "0";
    EXPECT_EQ(accepted, big ? 104u : c.accepted);
    // Said once for the whole overrun, never per message.
    std::string text = cap.Text();
    size_t said = 0;
    for (size_t p = text.find("queue full"); p != std::string::npos; p = text.find("queue full", p + 1)) ++said;
    EXPECT_EQ(said, accepted < count ? 1u : 0u) << text;
    a->txProc.procStatus.store(0);
    a->txConnState.Set("OFF");
    ReleaseAllDims();
  }
}

TEST_F(Link, FullQueueIsSaidAgainAfterItHadRoomAndTheCountIsNoted) {
  TdimPtr a = NewDim("A");
  a->txConnPars.Set({"UDP", "127.0.0.1", "9"});
  a->txConnState.Set("ON");
  a->txProc.procStatus.store(2);
  Run("com dim=a txq=3");
  for (int i = 0; i < 5; ++i) Dispatch("send a m");
  EXPECT_EQ(a->txQueue.TotalSize(), 3u);
  std::string m;
  a->txQueue.MoveAcross();
  ASSERT_TRUE(a->txQueue.PopFront(m));  // room for one
  cap.Clear();
  EXPECT_EQ(Run("send a m"), "0");
  EXPECT_NE(a->txProc.outMsg.Get().find("TX queue full: 2 message(s) dropped"), std::string::npos)
      << a->txProc.outMsg.Get();
  EXPECT_EQ(Run("send a m"), "1");
  EXPECT_TRUE(Has("...TX queue full, message dropped\n")) << cap.Text();
  a->txProc.procStatus.store(0);
  a->txConnState.Set("OFF");
}

TEST_F(Link, UnreachablePeerReconnectsAndEmptiesTheQueue) {
  int dead;
  {
    UdpSocket probe;
    probe.Bind("127.0.0.1", "0");
    dead = probe.LocalPort();
  }
  TdimPtr a = NewDim("A");
  Run("com dim=A reconn txconn txon tx udp 127.0.0.1 " + std::to_string(dead));
  EXPECT_TRUE(Has("...setting TX process auto reconnect\n"));
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  for (int i = 0; i < 5; ++i) Dispatch("send fl=e a x" + std::to_string(i));
  ASSERT_TRUE(WaitFor([&] { return a->txProc.outMsg.Get().find("cannot send: ") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2 && a->txConnState.Equals("ON"); }));
  EXPECT_TRUE(WaitFor([&] { return a->txQueue.CollectingSize() == 0 && a->txQueue.ReadySize() == 0; }));
}

TEST_F(Link, SerialSideReconnectsAfterUnplug) {
  std::string dir = testing::TempDir() + "zolma_tty_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string link = dir + "/ttyZEB";
  auto plug = [&](int& master) {
    int slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(name, link);
  };
  int master;
  plug(master);
  TdimPtr z = NewDim("Z", "ZEB");
  Run("com dim=Z rxreconn rxconn rxon rx zeb232 " + link + " 9600");
  ASSERT_TRUE(WaitFor([&] { return z->rxProc.procStatus.load() == 2; }));
  TconnRef first = z->RxConn();
  ASSERT_TRUE(first && first->serial->IsOpen());
  close(master);  // unplugged
  ASSERT_TRUE(WaitFor([&] { return z->rxProc.procStatus.load() == 4; }, 8000));
  plug(master);   // plugged in again, same path
  ASSERT_TRUE(WaitFor([&] {
    TconnRef c = z->RxConn();
    return z->rxProc.procStatus.load() == 2 && c && c != first && c->serial->IsOpen() && c->serial->LastError() == 0;
  }, 15000));
  SleepMs(300);
  EXPECT_EQ(z->rxProc.procStatus.load(), 2);
  close(master);
  Run("com dim=Z off disc");
  std::filesystem::remove_all(dir);
}

TEST_F(Link, TxLogCollectsMatchingMessages) {
  gProcShared.executorAlive.store(true);
  UdpSocket wire;
  ASSERT_TRUE(wire.Bind("127.0.0.1", "0"));
  TdimPtr a = NewDim("A");
  Run("com dim=A txconn txon tx udp 127.0.0.1 " + std::to_string(wire.LocalPort()));
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  Run("log dim=A txlog=on txfile=/tmp/x.log txsavetime=5 txregexp=on txdata=^SET\\s+\\d,nomatch");
  Run("send a SET 7");
  Run("send a RESET 7");
  ASSERT_TRUE(WaitFor([&] { return a->txLog.lineQueue.Ready(); }));
  SleepMs(100);
  auto entries = a->txLog.lineQueue.Take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rfind("\n<^SET\\S+\\D>\n[", 0), 0u) << entries[0];
  EXPECT_NE(entries[0].find("] \nSET 7\n"), std::string::npos) << entries[0];
}

TEST_F(Link, StoppingWithoutExecutorEmptiesQueues) {
  TdimPtr a = NewDim("A");
  a->txConnPars.Set({"FILE", "FILE=/nonexistent/dir/x"});
  Run("com dim=A txon");
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  a->txQueue.Push("waiting");  // the side is not connected: it stays
  SleepMs(50);
  EXPECT_EQ(a->txQueue.CollectingSize(), 1u);
  EXPECT_EQ(Run("com dim=A txoff"), "0");
  EXPECT_EQ(cap.Text(), "...setting DIM A comm. parameters\n...stopping TX process for DIM A\n");
  EXPECT_EQ(a->txProc.procStatus.load(), 0);
  EXPECT_EQ(a->txQueue.CollectingSize(), 0u);
}
}  // namespace
