/*
 * Drives a serial line through one non-blocking descriptor held in the atomic `fd_`, where -1
 * means closed. Open puts the line in raw mode and Configure sets speed and framing. Transfers go
 * through Write and Read, which wait in WaitFor; ReadExact and AtCommand loop over Read under a
 * deadline. Since a timed-out Read returns the same empty string as a failed one, those loops ask
 * LastError which it was.
 */
#include "platform/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {
struct SpeedEntry {
  int bps;
  speed_t code;
};
const SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(int bps, speed_t& code) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.bps == bps) {
      code = e.code;
      return true;
    }
  }
  return false;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Remaining(long long deadline) {
  long long left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path) {
  Close();
  path_ = path;
  // O_NONBLOCK keeps open from waiting for carrier and stays on, so a full output queue gives
  // EAGAIN, which Write relies on. O_NOCTTY keeps the line from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    Fail(errno);
    ::close(fd);
    return false;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    Fail(errno);
    ::close(fd);
    return false;
  }
  fd_.store(fd, std::memory_order_release);
  ClearError();
  return true;
}

// Changes only `tio`, not a device. Every argument is checked before the first change, so false
// leaves `tio` as it was.
bool ApplySerialFrame(termios& tio, int speed, int dataBits, char parity, std::string_view stopBits,
                      bool softwareFlow, bool hardwareFlow) {
  speed_t code;
  tcflag_t size;
  switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  bool twoStop;
  if (stopBits == "1") {
    twoStop = false;
  } else if (stopBits == "2" || stopBits == "1.5") {
    // The line gives 1.5 stop bits for CSTOPB with 5 data bits, else 2.
    twoStop = true;
  } else {
    return false;
  }
  char p = (parity >= 'a' && parity <= 'z') ? static_cast<char>(parity - 'a' + 'A') : parity;
  if (!SpeedCode(speed, code) || (p != 'N' && p != 'O' && p != 'E' && p != 'M' && p != 'S')) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // The size bits form one field, so the old value must go before the new one is set. This has to
  // follow cfmakeraw, which itself forces 8 bits without parity.
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  tio.c_cflag |= size;
  if (twoStop) tio.c_cflag |= CSTOPB;
  // PARENB alone means even parity; PARODD makes it odd. With CMSPAR the parity bit is fixed: mark
  // with PARODD, space without. So 'o' sets PARENB and PARODD, 'S' sets PARENB and CMSPAR.
  if (p != 'N') tio.c_cflag |= PARENB;
  if (p == 'O' || p == 'M') tio.c_cflag |= PARODD;
  if (p == 'M' || p == 'S') tio.c_cflag |= CMSPAR;
  if (hardwareFlow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (softwareFlow) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, code);
  cfsetospeed(&tio, code);
  return true;
}

bool SerialPort::Configure(int speed, int dataBits, char parity, std::string_view stopBits,
                           bool softwareFlow, bool hardwareFlow) {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) {
    Fail(EBADF);
    return false;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    Fail(errno);
    return false;
  }
  if (!ApplySerialFrame(tio, speed, dataBits, parity, stopBits, softwareFlow, hardwareFlow)) {
    Fail(EINVAL);
    return false;
  }
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

void SerialPort::Close() {
  // The exchange hands the descriptor to one caller only, so two overlapping calls cannot close it
  // twice.
  int fd = fd_.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) ::close(fd);
}

std::string SerialPort::LastErrorText() const {
  int e = LastError();
  return e == 0 ? std::string("OK") : std::string(std::strerror(e));
}

// False means either an error, which is passed to Fail, or a timeout, which is not. A negative
// timeout polls without waiting.
bool SerialPort::WaitFor(short events, int timeoutMs) {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) {
    Fail(EBADF);
    return false;
  }
  pollfd pfd{fd, events, 0};
  int r;
  do {
    r = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    Fail(errno);
    return false;
  }
  if (r == 0) return false;
  // Tested before hang-up, so bytes that arrived before the far side left can still be read.
  if (pfd.revents & events) return true;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    Fail(pfd.revents & POLLNVAL ? EBADF : EIO);
    return false;
  }
  return false;
}

// Returns how many bytes the driver took, fewer than asked after an error or timeout. Of 10 bytes,
// 6 may go at once and the other 4 after WaitFor reports room.
size_t SerialPort::Write(std::string_view data, int timeoutMs) {
  size_t done = 0;
  long long deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  while (done < data.size()) {
    int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0) {
      Fail(EBADF);
      break;
    }
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Fail(errno);
      break;
    }
    if (!WaitFor(POLLOUT, Remaining(deadline))) {
      if (LastError() == 0) Fail(ETIMEDOUT);
      break;
    }
  }
  return done;
}

std::string SerialPort::Read(size_t maxBytes, int timeoutMs) {
  std::string out;
  if (maxBytes == 0 || !WaitFor(POLLIN, timeoutMs)) return out;
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) return out;
  out.resize(maxBytes);
  ssize_t n;
  do {
    n = ::read(fd, out.data(), maxBytes);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
  } else {
    // Readable but nothing to read: the far side is gone.
    if (n == 0) {
      Fail(EIO);
    } else if (errno != EAGAIN) {
      Fail(errno);
    }
    out.clear();
  }
  return out;
}

std::string SerialPort::ReadExact(size_t count, int timeoutMs) {
  std::string out;
  long long deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  while (out.size() < count) {
    std::string part = Read(count - out.size(), Remaining(deadline));
    if (part.empty()) {
      // An empty part with time left and no error is not the end, for instance when the read got
      // EAGAIN after poll. What arrived before a break is still returned.
      if (LastError() != 0 || Remaining(deadline) == 0) break;
      continue;
    }
    out += part;
  }
  return out;
}

int SerialPort::WaitingBytes() {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd < 0) {
    Fail(EBADF);
    return -1;
  }
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) {
    Fail(errno);
    return -1;
  }
  // A hung-up line reports nothing waiting; poll tells the difference.
  if (n == 0) WaitFor(POLLIN, 0);
  return n;
}

// Drops both unread input and output not yet sent.
void SerialPort::Purge() {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0) tcflush(fd, TCIOFLUSH);
}

bool SerialPort::AtCommand(std::string_view command, int timeoutMs, std::string& reply) {
  reply.clear();
  std::string line(command);
  line += '\r';
  if (Write(line, timeoutMs) != line.size()) return false;
  // Starts after the write, which had a deadline of its own, so a call can last about twice
  // timeoutMs.
  long long deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  static const char* const kFinalFail[] = {"ERROR", "+CME ERROR", "+CMS ERROR", "NO CARRIER",
                                           "BUSY", "NO ANSWER", "NO DIALTONE"};
  // Start of the first line not yet complete. A reply split into "O" and "K\r\n" waits here for
  // its line feed; "AT\r\r\nOK\r\n" yields the lines "AT" and "OK".
  size_t scanned = 0;
  for (;;) {
    // Whole lines end in CR LF; the message prompt "> " stands alone.
    size_t end;
    while ((end = reply.find('\n', scanned)) != std::string::npos) {
      std::string l = reply.substr(scanned, end - scanned);
      while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
      size_t s = l.find_first_not_of("\r ");
      l = s == std::string::npos ? std::string() : l.substr(s);
      scanned = end + 1;
      if (l == "OK") return true;
      for (const char* f : kFinalFail) {
        // Matched by prefix, since a code may follow: "+CMS ERROR: 500" ends the wait too. `reply`
        // keeps the text for the caller.
        if (l.rfind(f, 0) == 0) return false;
      }
    }
    std::string tail = reply.substr(scanned);
    // The prompt has no line feed, so the line loop never sees it. In "\r\n> " the leading CR LF
    // is skipped and exactly "> " must remain.
    size_t s = tail.find_first_not_of("\r\n ");
    if (s != std::string::npos && tail.compare(s, std::string::npos, "> ") == 0) return true;
    int left = Remaining(deadline);
    if (left == 0) return false;
    std::string part = Read(4096, left);
    if (part.empty() && LastError() != 0) return false;
    reply += part;
  }
}
