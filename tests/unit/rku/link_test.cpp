// Requests to boards over a real pseudo-terminal and real UDP sockets on
// loopback: the board model answers from its own thread on the far end.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "comm/connection.h"
#include "dim/dim_value.h"
#include "interp/flags.h"
#include "process/main_proc_state.h"
#include "rku/rku_board.h"
#include "rku/rku_link.h"
#include "rku_test_util.h"
#include "unit/comm/comm_fixture.h"

namespace {

// Boards on the far end of a line, answering from their own thread. The
// test reaches the model through With() (under the board's lock).
class FarBoards {
 public:
  FarBoards() { line_.AddBoard(1, 19200, "1234567890"); }
  // Derived classes must stop and join `thread_` in their own destructors: the thread uses their
  // descriptors or socket, which are gone by the time this one runs, and destroying a joinable
  // thread ends the program.
  virtual ~FarBoards() = default;
  template <typename F>
  void With(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(line_);
  }
  // Counts packets cut from the stream, answered or not, so a test can tell a request that was
  // never sent from one that got no reply.
  int Requests() const { return requests_.load(); }

 protected:
  void Handle(const RkuBytes& bytes, const std::function<void(const RkuBytes&)>& write) {
    // Replies are collected under the lock and written after it is released, so a slow write does
    // not keep the test out of `With`.
    std::vector<RkuBytes> replies;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // One read may end in the middle of a packet or hold several. `residue_` carries the
      // unfinished tail over to the next call.
      for (const RkuBytes& p : RkuCutPackets(residue_, bytes.data(), bytes.size())) {
        requests_.fetch_add(1);
        std::vector<std::string> log;
        // Speed 0 skips the comparison with the board's speed, as these links deliver only bytes
        // to the model.
        for (RkuBytes& r : line_.FromPc(p, 0, log)) replies.push_back(r);
      }
    }
    for (const RkuBytes& r : replies) write(r);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;

 private:
  // Guards `line_`, which both the board thread and the test use, and `residue_` along with it.
  std::mutex mu_;
  RkuBoardLine line_;
  RkuBytes residue_;
  std::atomic<int> requests_{0};
};

class PtyBoards : public FarBoards {
 public:
  PtyBoards() {
    char name[256];
    int slave = -1;
    // On failure the path stays empty and no thread is started, which is why the destructor asks
    // whether the thread is joinable.
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    termios t;
    tcgetattr(slave, &t);
    // Without raw mode the terminal would echo, wait for line ends and translate or swallow
    // control bytes, and packets may contain any byte value.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The slave end stays open for the object's lifetime. With no slave open, reads on the master
    // would fail, and the client may open and close the path as it likes.
    slave_ = slave;
    path_ = name;
    // A blocking read would keep the thread from seeing `stop_` while the line is quiet, and the
    // join would hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        uint8_t buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        // No data and a read error are treated alike: pause briefly, then look at `stop_` again.
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        Handle(RkuBytes(buf, buf + n), [this](const RkuBytes& r) { Write(r); });
      }
    });
  }
  ~PtyBoards() override {
    stop_.store(true);
    // Joined before the descriptors are closed, so the thread cannot read or write one that is
    // already closed.
    if (thread_.joinable()) thread_.join();
    close(master_);
    close(slave_);
  }
  // Called from the board thread for replies and directly from a test that puts stray bytes on the
  // line. It must return void for the fatal assertion to compile.
  void Write(const RkuBytes& b) { ASSERT_EQ(write(master_, b.data(), b.size()), (ssize_t)b.size()); }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

class UdpBoards : public FarBoards {
 public:
  // Answers to `replyPort` on loopback.
  explicit UdpBoards(int replyPort) : replyPort_(replyPort) {
    // Port 0 lets the system choose a free one, which `Port` reports for the client's TX side.
    // Binding before the thread starts means the port is known once the constructor returns.
    sock_.Bind("127.0.0.1", "0");
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        std::string got = sock_.Receive(20);
        if (got.empty()) continue;
        Handle(RkuBytes(got.begin(), got.end()), [this](const RkuBytes& r) {
          // Replies go to the client's RX port and not back to the sender's, because the client
          // sends and receives on separate sockets.
          sock_.SendTo(std::string(r.begin(), r.end()), "127.0.0.1", replyPort_);
        });
      }
    });
  }
  ~UdpBoards() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int Port() const { return sock_.LocalPort(); }

 private:
  UdpSocket sock_;
  int replyPort_;
};

class RkuLink : public CommTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, so that the RKU setup finds its state ready.
    CommTest::SetUp();
    InitRku();
  }
  static std::string Value(const std::string& address) {
    TdimVal v;
    // An address that cannot be read gives "?", which no expected number matches, so it fails the
    // comparison instead of passing as 0.
    return ReadDimValue(address, v) ? v.text : "?";
  }
  static std::string Record(const std::string& dim) {
    std::string s;
    // 26 elements: the 25 reply bytes, then the number of bytes received.
    for (int i = 0; i < 26; ++i) s += (i ? " " : "") + Value(dim + "." + std::to_string(i));
    return s;
  }
  // The D0 reply payload with RAM bytes 0..17 = 5, 10, ..., 90.
  static void FillD0(RkuBoardLine& l) {
    for (int i = 0; i < 18; ++i) l.Board(1)->ram[i] = static_cast<uint8_t>(5 * (i + 1));
  }
  static constexpr const char* kD0Text = "5 10 15 20 25 30 35 40 45 50 55 60 65 70 75 80 85 90";
};

TEST_F(RkuLink, SerialRequestStoresTheRecordAndCopiesTheValues) {
  PtyBoards board;
  board.With(FillD0);
  TdimPtr f = NewDim("FUFU", "I16", 200);
  ASSERT_EQ(Run("com dim=fufu txconn tx rkuusb " + board.path() + " 19200"), "0");
  // The type given as "rkuusb" is stored as RKU232, so both names lead to the same serial
  // handling.
  ASSERT_EQ(f->txConnPars.Get()[0], "RKU232");
  std::string reply, dump;
  double before = f->changed.load();
  EXPECT_TRUE(RkuRequestSerial(f, "DST=FUFU.30 1 D0", reply, dump));
  EXPECT_EQ(reply, kD0Text);
  // The 18 values of D0 fill elements 30 to 47. Element 48 staying 0 shows that the copy stops
  // there.
  EXPECT_EQ(Value("FUFU.30"), "5");
  EXPECT_EQ(Value("FUFU.47"), "90");
  EXPECT_EQ(Value("FUFU.48"), "0");
  EXPECT_GT(f->changed.load(), before);
  RkuBytes expected = FramedReply(1, "D0" + std::string("\x05\x0a\x0f\x14\x19\x1e\x23\x28\x2d\x32\x37\x3c\x41\x46\x4b\x50\x55\x5a"));
  std::string rec;
  for (uint8_t b : expected) rec += (rec.empty() ? "" : " ") + std::to_string(b);
  EXPECT_EQ(Record("FUFU"), rec + " 25");
  // 26 bytes of two hex digits with 25 dashes between them are 77 characters, plus the two
  // brackets. The dump starts with FA and 18, the length less one, and ends with F5 and 19, which
  // is 25 received bytes.
  EXPECT_EQ(dump.size(), 2 + 26 * 3 - 1u);
  EXPECT_EQ(dump.substr(0, 13), "[FA-18-" + Spaced({expected[2]}) + "-01-");
  EXPECT_EQ(dump.substr(dump.size() - 7), "-F5-19]");
}

TEST_F(RkuLink, SerialNodeZeroGetsNoReplyAndAZeroRecord) {
  PtyBoards board;
  TdimPtr f = NewDim("FUFU", "U16", 30);
  ASSERT_EQ(Run("com dim=fufu txconn tx rku232 " + board.path() + " 19200"), "0");
  std::string reply, dump;
  // Fills the record first, so that the zeros checked below prove it was cleared and not merely
  // untouched.
  ASSERT_TRUE(RkuRequestSerial(f, "1 D0", reply, dump));
  EXPECT_EQ(Value("FUFU.25"), "25");
  reply = dump = "x";
  auto start = std::chrono::steady_clock::now();
  // Over a serial line a missing reply returns false, and the call waits for one even for node 0.
  // The UDP request does neither.
  EXPECT_FALSE(RkuRequestSerial(f, "0 PB 1 0 1", reply, dump));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_EQ(reply, "");
  EXPECT_EQ(dump, "");
  EXPECT_EQ(Record("FUFU"), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  board.With([](RkuBoardLine& l) { EXPECT_EQ(l.Board(1)->ram[1], 1); });  // executed all the same
}

TEST_F(RkuLink, InvalidRequestsSendNothing) {
  PtyBoards board;
  TdimPtr f = NewDim("FUFU", "I16", 30);
  ASSERT_EQ(Run("com dim=fufu txconn tx rku232 " + board.path() + " 19200"), "0");
  for (const char* m : {"256 D0", "1 XYZ", "1 GB X", "DST=FUFU.0 1 GB X", "RAW FA-00-00-01-44", "purge"}) {
    // Starting from "x" shows that the call itself empties the reply.
    std::string reply = "x", dump = "x";
    EXPECT_FALSE(RkuRequestSerial(f, m, reply, dump)) << m;
    EXPECT_EQ(reply, "") << m;
  }
  // A valid request after them proves the line was quiet all along.
  std::string reply, dump;
  EXPECT_TRUE(RkuRequestSerial(f, "1 D5", reply, dump));
  // The line keeps its order, so any packet sent by the loop would have been counted before this
  // one.
  EXPECT_EQ(board.Requests(), 1);
}

TEST_F(RkuLink, WrongChecksumIsStoredRawButAnsweredErr) {
  PtyBoards board;
  board.With([](RkuBoardLine& l) {
    std::vector<std::string> log;
    l.Control("corrupt", log);
  });
  TdimPtr f = NewDim("FUFU", "I16", 30);
  ASSERT_EQ(Run("com dim=fufu txconn tx rku232 " + board.path() + " 19200"), "0");
  std::string reply, dump;
  EXPECT_TRUE(RkuRequestSerial(f, "DST=FUFU.27 1 GB 0", reply, dump));
  EXPECT_EQ(reply, "ERR");
  RkuBytes right = FramedReply(1, "C GB000 000");
  // The model spoils a reply by adding 1 to its checksum, and the mask covers a checksum of 255.
  // The record keeps the byte as received, although the decoded text is "ERR".
  EXPECT_EQ(Value("FUFU.2"), std::to_string((right[2] + 1) & 255));  // the wrong byte, as it came
  EXPECT_EQ(Value("FUFU.25"), "25");
  EXPECT_EQ(Value("FUFU.27"), "0");
}

// Stale bytes on the line (a late reply) are read away before every
// request, so they never spoil the next reply, whether the request asks for
// a purge or not and whether the executor runs or not.
TEST_F(RkuLink, StaleBytesNeverSpoilTheNextReply) {
  PtyBoards board;
  board.With(FillD0);
  TdimPtr f = NewDim("FUFU", "I16", 30);
  ASSERT_EQ(Run("com dim=fufu txconn tx rku232 " + board.path() + " 19200"), "0");
  SerialPort& port = *f->TxConn()->serial;
  const struct {
    const char* message;
    bool executorRunning;
  } cases[] = {
      {"1 D0", false},
      {"1 D0", true},
      {"purge 1 d0", false},
      {"1 d0 PG", false},
      {"Purge 1 d0", true},
  };
  for (const auto& c : cases) {
    // These bytes look like the start of a 25-byte reply. If they stayed on the line, the next
    // reply would be read as their continuation and all its bytes would be shifted.
    board.Write(Hex("FA 18 00 01 44 30"));  // the tail of a late reply
    // The bytes must have reached the port before the request starts, or they could arrive after
    // the read that is meant to remove them.
    ASSERT_TRUE(WaitFor([&] { return port.WaitingBytes() >= 6; })) << c.message;
    gProcShared.executorAlive.store(c.executorRunning);
    std::string reply, dump;
    EXPECT_TRUE(RkuRequestSerial(f, c.message, reply, dump)) << c.message;
    EXPECT_EQ(reply, kD0Text) << c.message;
    // The flag is shared by the whole process, so it is reset after each case, and the port is
    // emptied so that nothing carries over.
    gProcShared.executorAlive.store(false);
    port.Purge();
  }
}

class RkuUdp : public RkuLink {
 protected:
  // Connects FUFU: RX on an ephemeral loopback port accepting `senders`,
  // TX to the boards. Returns the RX port.
  // The port is named (not "0"), so a reconnection binds the same one.
  int RxPort(const std::string& senders = "ANY") {
    NewDim("FUFU", "I16", 200);
    int port;
    {
      // The probe only finds a free port number. The inner block closes it before the connection
      // below binds the same number.
      UdpSocket probe;
      probe.Bind("127.0.0.1", "0");
      port = probe.LocalPort();
    }
    EXPECT_EQ(Run("com dim=fufu rxconn rx rkuudp " + senders + " " + std::to_string(port) + " 127.0.0.1"), "0");
    return port;
  }
  // Comes after `RxPort`, which creates FUFU, and after the boards, whose constructor needs the RX
  // port and whose own port is needed here.
  void ConnectTx(int boardPort, const std::string& more = "") {
    EXPECT_EQ(Run("com dim=fufu txconn " + more + " tx rkuudp 127.0.0.1 " + std::to_string(boardPort)), "0");
  }
};

TEST_F(RkuUdp, RequestAndReply) {
  UdpBoards board(RxPort());
  board.With(FillD0);
  ConnectTx(board.Port());
  TdimPtr f = FindDim("FUFU");
  std::string reply, dump;
  EXPECT_TRUE(RkuRequestUdp(f, "DST=FUFU.30 1 D0", reply, dump));
  EXPECT_EQ(reply, kD0Text);
  EXPECT_EQ(Value("FUFU.47"), "90");
  EXPECT_EQ(Value("FUFU.25"), "25");
  EXPECT_EQ(dump.substr(dump.size() - 7), "-F5-19]");
}

TEST_F(RkuUdp, NoReplyIsErrAfterTwoSeconds) {
  UdpBoards board(RxPort());
  ConnectTx(board.Port());
  TdimPtr f = FindDim("FUFU");
  std::string reply, dump;
  // A good exchange first, so that the zero record and dump below can only come from the failed
  // one.
  ASSERT_TRUE(RkuRequestUdp(f, "1 D0", reply, dump));
  board.With([](RkuBoardLine& l) {
    std::vector<std::string> log;
    // Without a number, "silent" suppresses one reply only.
    l.Control("silent", log);
  });
  auto start = std::chrono::steady_clock::now();
  // The call still returns true; over UDP a failure shows only in the "ERR" text. The time limit
  // is set a little below two seconds to allow for timer slack.
  EXPECT_TRUE(RkuRequestUdp(f, "1 D0", reply, dump));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(reply, "ERR");
  EXPECT_EQ(dump, "[00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00]");
  EXPECT_EQ(Record("FUFU"), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
}

// Node 0 is answered by no board by design: no wait, no "ERR".
TEST_F(RkuUdp, NodeZeroWaitsForNothing) {
  UdpBoards board(RxPort());
  ConnectTx(board.Port());
  TdimPtr f = FindDim("FUFU");
  std::string reply, dump;
  ASSERT_TRUE(RkuRequestUdp(f, "1 D0", reply, dump));
  reply = dump = "x";
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RkuRequestUdp(f, "0 PB 1 0 1", reply, dump));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(reply, "");
  EXPECT_EQ(dump, "");
  EXPECT_EQ(Record("FUFU"), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  // The request returns without waiting, so the board thread may not have handled it yet and the
  // cell has to be polled.
  ASSERT_TRUE(WaitFor([&] {
    bool on = false;
    board.With([&](RkuBoardLine& l) { on = l.Board(1)->ram[1] == 1; });
    return on;
  }));
}

TEST_F(RkuUdp, InvalidRequestsAndPurgeWordsSendNothing) {
  UdpBoards board(RxPort());
  ConnectTx(board.Port());
  TdimPtr f = FindDim("FUFU");
  // A purge word makes the whole UDP request void, even with a good request behind it, whereas a
  // serial line purges and then sends the rest.
  for (const char* m : {"purge 1 d0", "pg 1 d0", "256 D0", "1 GB X"}) {
    std::string reply = "x", dump = "x";
    EXPECT_TRUE(RkuRequestUdp(f, m, reply, dump)) << m;
    EXPECT_EQ(reply, "") << m;
    EXPECT_EQ(dump, "") << m;
  }
  std::string reply, dump;
  EXPECT_TRUE(RkuRequestUdp(f, "1 D5", reply, dump));
  EXPECT_EQ(board.Requests(), 1);
}

TEST_F(RkuUdp, RepliesFromSendersNotAcceptedAreSkipped) {
  UdpBoards board(RxPort("10.9.9.9/10.9.9.8"));
  ConnectTx(board.Port());
  std::string reply, dump;
  EXPECT_TRUE(RkuRequestUdp(FindDim("FUFU"), "1 D0", reply, dump));
  EXPECT_EQ(reply, "ERR");
  // The board did get the request, so the "ERR" comes from its loopback reply being refused by the
  // sender list.
  EXPECT_EQ(board.Requests(), 1);
}

TEST_F(RkuUdp, AStaleReplyIsNotTakenForTheAnswer) {
  int rx = RxPort();
  UdpBoards board(rx);
  ConnectTx(board.Port());
  UdpSocket late;
  std::string stale = [] {
    // A valid reply from the same node to the same request, so only its age gives it away: it
    // carries 123 while the board's cell holds 0.
    RkuBytes r = FramedReply(1, "C GB000 123");
    return std::string(r.begin(), r.end());
  }();
  late.SendTo(stale, "127.0.0.1", rx);
  // The old reply must already be waiting when the request starts, or the test would prove
  // nothing.
  ASSERT_TRUE(WaitFor([&] { return FindDim("FUFU")->RxConn()->udp->WaitingBytes() > 0; }));
  std::string reply, dump;
  EXPECT_TRUE(RkuRequestUdp(FindDim("FUFU"), "1 GB 0", reply, dump));
  EXPECT_EQ(reply, "000");
}

// The TX process: replies echoed with _BACK_, and an RKUUDP link that gets
// "ERR" reconnected (new sockets) when auto-reconnect is on.
TEST_F(RkuUdp, TxProcessEchoesRepliesAndReconnectsAfterErr) {
  UdpBoards board(RxPort());
  board.With(FillD0);
  ConnectTx(board.Port(), "txreconn txon");
  TdimPtr f = FindDim("FUFU");
  ASSERT_TRUE(WaitFor([&] { return f->txProc.procStatus.load() == 2; }));
  SetFlag(cvf_binEcho);
  EXPECT_EQ(Run("send fufu _BACK_ 1 D0"), "0");
  std::vector<std::string> echo;
  ASSERT_TRUE(WaitFor([&] {
    // `Take` empties the queue, so what each poll finds is gathered in `echo`.
    for (auto& s : f->backQueue.Take()) echo.push_back(s);
    return !echo.empty();
  }));
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].substr(0, echo[0].find('\n')), std::string("[FUFU] ") + kD0Text);
  EXPECT_EQ(echo[0].substr(echo[0].size() - 7), "-F5-19]");

  // Held weakly: a held socket would keep its port from the new one.
  std::weak_ptr<TconnObject> oldTx = f->TxConn(), oldRx = f->RxConn();
  board.With([](RkuBoardLine& l) {
    std::vector<std::string> log;
    l.Control("silent", log);
  });
  EXPECT_EQ(Run("send fufu 1 D0"), "0");  // no answer: "ERR"
  // The longer limit covers the two-second wait for the reply and the reconnection after it. Both
  // old connections must be gone and both new ones in place.
  ASSERT_TRUE(WaitFor([&] { return oldRx.expired() && oldTx.expired() && f->RxConn() && f->TxConn(); }, 10000));
  ASSERT_TRUE(WaitFor([&] { return f->txProc.procStatus.load() == 2; }));
  EXPECT_EQ(f->txConnState.Get(), "ON");
  EXPECT_EQ(f->rxConnState.Get(), "ON");
  // The new RX socket listens on the same port: the board reaches it again.
  echo.clear();
  EXPECT_EQ(Run("send fufu 1 D0"), "0");
  ASSERT_TRUE(WaitFor([&] {
    for (auto& s : f->backQueue.Take()) echo.push_back(s.substr(0, s.find('\n')));
    // Two echoes are expected because the "ERR" from the earlier send is still queued; clearing
    // `echo` does not touch the queue. Neither send repeats `_BACK_`, so the first one's setting
    // must have stayed in force.
    return echo.size() >= 2;
  }));
  EXPECT_EQ(echo, (std::vector<std::string>{"[FUFU] ERR", std::string("[FUFU] ") + kD0Text}));
}

TEST_F(RkuLink, TxProcessOverASerialLine) {
  PtyBoards board;
  board.With(FillD0);
  TdimPtr f = NewDim("FUFU", "I16", 60);
  ASSERT_EQ(Run("com dim=fufu txconn txon tx rku232 " + board.path() + " 19200"), "0");
  ASSERT_TRUE(WaitFor([&] { return f->txProc.procStatus.load() == 2; }));
  // `_BACK_` is taken off before the request is read, so it can stand in front of DST and both
  // take effect.
  EXPECT_EQ(Run("send fufu _BACK_ DST=FUFU.30 1 D0"), "0");
  std::vector<std::string> echo;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& s : f->backQueue.Take()) echo.push_back(s);
    return !echo.empty();
  }));
  EXPECT_EQ(echo[0], std::string("[FUFU] ") + kD0Text);  // binary echo off: no dump
  EXPECT_EQ(Value("FUFU.47"), "90");
}

}  // namespace
