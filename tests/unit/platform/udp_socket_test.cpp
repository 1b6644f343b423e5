#include "platform/udp_socket.h"

#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(UdpSocket, DottedAddressCheck) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"234.5.6.7", true},  {"0.0.0.0", true},  {"256.0.0.1", false},
      {"1.2.3", false},    {"1.2.3.4.5", false}, {"a.b.c.d", false}, {"", false},
      {"1..2.3", false},   {"1.2.3.", false},    {"localhost", false},
  };
  for (auto& c : cases) EXPECT_EQ(IsDottedIpv4(c.first), c.second) << c.first;
}

TEST(UdpSocket, LoopbackDatagramWithSender) {
  UdpSocket rx, tx;
  ASSERT_TRUE(rx.Bind("127.0.0.1", "0"));
  int port = rx.LocalPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(tx.Bind("not-an-address", "0"));  // falls back to 0.0.0.0
  ASSERT_TRUE(tx.Connect("127.0.0.1", std::to_string(port)));

  EXPECT_FALSE(rx.WaitReadable(20));
  std::string payload("line1\r\nline2\0x", 14);
  EXPECT_EQ(tx.Send(payload), (long)payload.size());
  ASSERT_TRUE(rx.WaitReadable(1000));
  EXPECT_EQ(rx.WaitingBytes(), (int)payload.size());
  EXPECT_EQ(rx.Receive(10), payload);  // one datagram, bytes unchanged
  EXPECT_EQ(rx.SenderAddress(), "127.0.0.1");
  EXPECT_EQ(rx.SenderPort(), tx.LocalPort());
  EXPECT_EQ(rx.Receive(10), "");
}

TEST(UdpSocket, DatagramsStaySeparate) {
  UdpSocket rx, tx;
  ASSERT_TRUE(rx.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(tx.Connect("localhost", std::to_string(rx.LocalPort())));
  tx.Send("one");
  tx.Send("two");
  EXPECT_EQ(rx.Receive(1000), "one");
  EXPECT_EQ(rx.Receive(1000), "two");
}

TEST(UdpSocket, MulticastJoinAndTtl) {
  UdpSocket rx, tx;
  ASSERT_TRUE(rx.Bind("234.1.2.3", "0"));
  int port = rx.LocalPort();
  ASSERT_TRUE(rx.JoinMulticast("234.1.2.3")) << rx.LastErrorText();
  ASSERT_TRUE(tx.Bind("0.0.0.0", "0"));
  ASSERT_TRUE(tx.SetMulticastTtl(1));
  EXPECT_FALSE(rx.JoinMulticast("not-a-group"));
  // Delivery on a machine without a multicast route is not guaranteed; the
  // socket options are what is tested here.
  (void)port;
}

TEST(UdpSocket, BadParameters) {
  UdpSocket s;
  EXPECT_FALSE(s.Bind("127.0.0.1", "notaport"));
  EXPECT_FALSE(s.Bind("127.0.0.1", "70000"));
  UdpSocket t;
  EXPECT_FALSE(t.Connect("127.0.0.1", ""));
  EXPECT_FALSE(t.Connect("no.such.host.invalid", "5000"));
  EXPECT_NE(t.LastError(), 0);
}

TEST(UdpSocket, UnreachablePortShowsAsError) {
  int deadPort;
  {
    UdpSocket probe;  // takes a free port, then gives it back
    ASSERT_TRUE(probe.Bind("127.0.0.1", "0"));
    deadPort = probe.LocalPort();
  }
  UdpSocket tx;
  ASSERT_TRUE(tx.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(tx.Connect("127.0.0.1", std::to_string(deadPort)));
  tx.Send("x");
  // The kernel reports the refused datagram on a later send.
  long r = 0;
  for (int i = 0; i < 50 && r >= 0; ++i) {
    usleep(2000);
    r = tx.Send("y");
  }
  EXPECT_LT(r, 0);
  EXPECT_NE(tx.LastError(), 0);
}
}  // namespace

// A unicast port belongs to the first socket that binds it; a second bind,
// on the same or the wildcard address, must fail instead of silently taking
// datagrams away. Listeners of one multicast group may share a port.
TEST(UdpSocket, UnicastPortIsNotShared) {
  UdpSocket first;
  ASSERT_TRUE(first.Bind("127.0.0.1", "0"));
  const std::string port = std::to_string(first.LocalPort());
  for (const char* address : {"127.0.0.1", "0.0.0.0", "no-address"}) {
    UdpSocket second;
    EXPECT_FALSE(second.Bind(address, port)) << address;
    EXPECT_EQ(second.LastError(), EADDRINUSE) << address;
  }
  // The first socket still receives what is sent to the port.
  UdpSocket tx;
  ASSERT_TRUE(tx.Connect("127.0.0.1", port));
  tx.Send("mine");
  EXPECT_EQ(first.Receive(1000), "mine");
}

TEST(UdpSocket, MulticastListenersShareAPort) {
  UdpSocket a;
  ASSERT_TRUE(a.Bind("234.1.2.4", "0"));
  UdpSocket b;
  EXPECT_TRUE(b.Bind("234.1.2.4", std::to_string(a.LocalPort()))) << b.LastErrorText();
}
