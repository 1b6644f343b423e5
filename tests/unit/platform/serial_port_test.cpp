/*
 * Runs SerialPort without hardware, against pseudo-terminals: transfers, time-outs, line settings,
 * refused values, a far end that goes away and modem replies. A test opens the port by the path of
 * a PtyPair and then writes or reads at the other end. The kernel buffers what the far end sends,
 * so a modem's answer can be queued before the command is issued and no second thread is needed.
 */
#include "platform/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {
// A pseudo-terminal pair: the port under test opens the slave by path, the
// test plays the far end on the master.
class PtyPair {
 public:
  // If openpty fails, path_ stays empty and the failure shows up in the test as port.Open failing.
  PtyPair() {
    char name[256];
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
      path_ = name;
      ::close(slave);  // the port opens it again by path
    }
  }
  ~PtyPair() { CloseMaster(); }
  // Resetting master_ keeps the destructor from closing the same number twice, when it might
  // already belong to another file.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // A failed ASSERT here returns from Send alone; the calling test goes on.
  void Send(const std::string& s) { ASSERT_EQ(::write(master_, s.data(), s.size()), (ssize_t)s.size()); }
  // Blocks without a time-out until n bytes have come, so ask for no more than the port has
  // written. It may return more than n if more is pending, and less if the read fails.
  std::string Receive(size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got <= 0) break;
      out.append(buf, got);
    }
    return out;
  }
  // Terminal settings belong to the device, not to a descriptor, so a second open sees what the
  // port has set.
  termios SlaveSettings(const SerialPort& port) {
    termios t{};
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(fd, &t);
    ::close(fd);
    return t;
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(SerialPort, OpensByPathAndTransfersBothWays) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.path())) << port.LastErrorText();
  ASSERT_TRUE(port.Configure(115200, 8, 'N', "1", false, false));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.LastError(), 0);

  // The explicit length is needed because the text contains a NUL, which would end it after "AB".
  EXPECT_EQ(port.Write(std::string("AB\x00\xff\r\n", 6)), 6u);
  EXPECT_EQ(pty.Receive(6), std::string("AB\x00\xff\r\n", 6));  // raw: no CR/LF mapping, 8-bit clean

  pty.Send("hello");
  EXPECT_EQ(port.ReadExact(5, 1000), "hello");
  EXPECT_EQ(port.Read(10, 20), "");  // time-out, no error
  EXPECT_EQ(port.LastError(), 0);
}

TEST(SerialPort, WaitingBytesAndPurge) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.path()));
  pty.Send("12345");
  // Bytes may take a moment to cross the pair, so this polls up to 100 times, 1 ms apart.
  for (int i = 0; i < 100 && port.WaitingBytes() < 5; ++i) usleep(1000);
  EXPECT_EQ(port.WaitingBytes(), 5);
  port.Purge();
  EXPECT_EQ(port.WaitingBytes(), 0);
  EXPECT_EQ(port.Read(10, 10), "");
}

// The fields up to hw are the arguments of Configure; those from code on are the termios values
// expected from them.
struct FrameCase {
  int speed, bits;
  char parity;
  const char* stop;
  bool sw, hw;
  speed_t code;
  tcflag_t size;
  bool parenb, parodd, cstopb, crtscts, ixon;
};

TEST(SerialPort, ConfiguresSpeedFrameAndFlowControl) {
  // Odd parity needs both PARENB and PARODD, and is accepted as a lower-case 'o'. A stop value of
  // "1.5" sets CSTOPB just as "2" does.
  const FrameCase cases[] = {
      {9600, 8, 'N', "1", false, false, B9600, CS8, false, false, false, false, false},
      {19200, 7, 'E', "2", false, false, B19200, CS7, true, false, true, false, false},
      {38400, 7, 'o', "1", true, false, B38400, CS7, true, true, false, false, true},
      {57600, 8, 'N', "1", false, true, B57600, CS8, false, false, false, true, false},
      {115200, 5, 'N', "1.5", false, false, B115200, CS5, false, false, true, false, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.speed);
    // A pseudo-terminal keeps only speed and flow control (it forces 8
    // bits without parity), so the frame is checked on the settings built.
    termios t{};
    ASSERT_TRUE(ApplySerialFrame(t, c.speed, c.bits, c.parity, c.stop, c.sw, c.hw));
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.path()));
    ASSERT_TRUE(port.Configure(c.speed, c.bits, c.parity, c.stop, c.sw, c.hw)) << port.LastErrorText();
    termios applied = pty.SlaveSettings(port);
    EXPECT_EQ(cfgetospeed(&applied), c.code);
    EXPECT_EQ((applied.c_iflag & IXON) != 0, c.ixon);
    EXPECT_EQ(cfgetospeed(&t), c.code);
    // CSIZE covers several bits, so the masked value is compared as a whole, not tested for
    // non-zero.
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
  }
}

TEST(SerialPort, RejectsValuesTheLineCannotTake) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.path()));
  // Each call has one bad value among good ones, so a refusal points to that value.
  EXPECT_FALSE(port.Configure(12345, 8, 'N', "1", false, false));
  EXPECT_EQ(port.LastError(), EINVAL);
  EXPECT_FALSE(port.Configure(9600, 9, 'N', "1", false, false));
  EXPECT_FALSE(port.Configure(9600, 8, 'X', "1", false, false));
  EXPECT_FALSE(port.Configure(9600, 8, 'N', "3", false, false));
  EXPECT_TRUE(port.IsOpen());
}

TEST(SerialPort, MissingDeviceAndUseWhileClosed) {
  SerialPort port;
  EXPECT_FALSE(port.Open("/nonexistent/ttyXYZ"));
  EXPECT_EQ(port.LastError(), ENOENT);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Write("x"), 0u);
  EXPECT_EQ(port.Read(1, 10), "");
  // -1 tells a closed port from an open one with nothing waiting, which gives 0.
  EXPECT_EQ(port.WaitingBytes(), -1);
  EXPECT_NE(port.LastError(), 0);
}

TEST(SerialPort, FarSideClosingIsReportedAsError) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.path()));
  pty.CloseMaster();
  // The result is "" just as after a time-out; LastError tells them apart, EIO here and 0 there.
  // The port stays open until Close is called.
  EXPECT_EQ(port.Read(10, 100), "");
  EXPECT_EQ(port.LastError(), EIO);
  EXPECT_TRUE(port.IsOpen());
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, AtCommandWaitsForFinalResultCode) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.path()));
  std::string reply;
  // Queued before the command is sent, so AtCommand must not discard pending input first.
  pty.Send("\r\n+CSQ: 20,0\r\n\r\nOK\r\n");
  EXPECT_TRUE(port.AtCommand("AT+CSQ", 1000, reply));
  EXPECT_NE(reply.find("+CSQ: 20,0"), std::string::npos);
  EXPECT_EQ(pty.Receive(7), "AT+CSQ\r");

  pty.Send("\r\n+CMS ERROR: 500\r\n");
  // An error code is final too: it ends the wait with false.
  EXPECT_FALSE(port.AtCommand("AT+CMGS=\"1\"", 1000, reply));
  pty.Receive(12);

  pty.Send("\r\n> ");
  // The "> " prompt ends the wait as a success, although no OK follows.
  EXPECT_TRUE(port.AtCommand("AT+CMGS=\"1\"", 1000, reply));
  // The command has 11 characters and the closing CR makes 12.
  pty.Receive(12);

  EXPECT_FALSE(port.AtCommand("AT", 50, reply));  // no answer: time-out
}
}  // namespace
