// Side processes that wait for work or input: COM OFF stops them at once,
// whatever they are waiting for (a datagram, a message to send, nothing at
// all), and a message SENT to an idle TX side leaves without waiting for a
// cycle.
#include <chrono>
#include <thread>

#include "comm/connection.h"
#include "comm_fixture.h"
#include "platform/udp_socket.h"

namespace {
using Steady = std::chrono::steady_clock;

class Wake : public CommTest {};

struct SideCase {
  const char* name;
  const char* type;
  const char* sides;  // the RX and TX parameters of COM
};

const SideCase kSides[] = {
    {"UDP both sides", "STR", "rx udp any 0 127.0.0.1 tx udp 127.0.0.1 9"},
    {"UDP RX shared by TX", "STR", "rx udp any 0 127.0.0.1 tx _share_ 127.0.0.1 9"},
    {"RKU UDP (RX receives nothing)", "STR", "rx rkuudp any 0 127.0.0.1 tx rkuudp 127.0.0.1 9"},
    {"ZEB UDP", "ZEB", "rx zebudp any 0 127.0.0.1 tx zebudp 127.0.0.1 9"},
    {"FILE (keeps its interval)", "STR", "rx file file=/nonexistent/in tx file file=/nonexistent/out"},
};

TEST_F(Wake, ComOffStopsWaitingProcessesAtOnce) {
  gProcShared.executorAlive.store(true);
  for (const SideCase& c : kSides) {
    SCOPED_TRACE(c.name);
    TdimPtr d = NewDimRecord("W", c.type, 1);
    ASSERT_TRUE(AddDim(d));
    // The default cycle times: the sides wait as a user's would.
    ASSERT_EQ(Run(std::string("com fl=e dim=W ") + c.sides), "0");
    ASSERT_EQ(Run("com fl=e dim=W conn on"), "0");
    ASSERT_TRUE(WaitFor([&] { return d->rxProc.procStatus.load() == 2 && d->txProc.procStatus.load() == 2; }));
    // Past the first cycles, into their waits.
    ASSERT_TRUE(WaitFor([&] { return d->rxProc.cycleCount.load() >= 1 && d->txProc.cycleCount.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::atomic<bool> stopped{false};
    std::thread off([&] {
      Dispatch("com fl=e dim=W off");
      stopped.store(true);
    });
    // Generous: a thread left waiting would take 15 s (the UDP silence
    // time-out) or for ever.
    bool prompt = WaitFor([&] { return stopped.load(); }, 5000);
    if (!prompt) {  // free the COM thread so the test can end
      while (!stopped.load()) {
        d->rxProc.wake.Signal();
        d->txProc.wake.Signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    off.join();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(d->rxProc.procStatus.load(), 0);
    EXPECT_EQ(d->txProc.procStatus.load(), 0);
    Dispatch("com fl=e dim=W disc");
    ReleaseAllDims();
  }
}

TEST_F(Wake, IdleTxSideSendsAtOnceAndBurstsLeaveAtOnce) {
  gProcShared.executorAlive.store(true);
  UdpSocket peer;
  ASSERT_TRUE(peer.Bind("127.0.0.1", "0"));
  TdimPtr a = NewDim("A");
  // A long cycle time makes the difference plain: a message that finds the
  // side idle leaves at once, and so does a burst (a UDP side drains its
  // queue; the device kinds keep one message per cycle, see the ZEB test).
  ASSERT_EQ(Run("com fl=e dim=A txms=1000 txconn txon tx udp 127.0.0.1 " + std::to_string(peer.LocalPort())), "0");
  ASSERT_TRUE(WaitFor([&] { return a->txProc.procStatus.load() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return a->txProc.cycleCount.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the side is idle now

  Steady::time_point t0 = Steady::now();
  ASSERT_EQ(Run("send fl=e a one"), "0");
  EXPECT_EQ(peer.Receive(5000), "one");
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(900));

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // A burst: three messages queued together, as SEND appends them.
  t0 = Steady::now();
  a->txQueueInBusy.store(true);
  for (const char* m : {"b1", "b2", "b3"}) ASSERT_TRUE(a->txQueue.Push(m));
  a->txQueueInBusy.store(false);
  a->txProc.wake.Signal();
  for (const char* m : {"b1", "b2", "b3"}) EXPECT_EQ(peer.Receive(5000), m);
  // None of them waited for a cycle.
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(900));
}
}  // namespace
