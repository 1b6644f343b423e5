// rkusim: RKU1 boards on a pseudo-terminal or behind a UDP converter. Each
// board answers the PC's requests addressed to its node with one 25-byte
// reply; lines typed at the simulator's prompt (or piped in) flip inputs,
// set memory and make the next replies wrong, missing or late. Every packet
// is echoed with its hex dump, replies also with their decoded text.
//
//   rkusim --udp PORT [--peer HOST:PORT] [--boards 1,2:9600] [--password P]
//   rkusim --pty [--link PATH] [--boards ...]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "rku/rku_board.h"
#include "rku/rku_reply.h"
#include "zeb/zeb_packet.h"

namespace {

using Clock = std::chrono::steady_clock;

// A single poll() loop in main() does all the work on one thread: it reads packets from the line,
// queues the boards' replies until they are due, writes them, then runs typed commands. This flag
// is what ends that loop, set by a signal or a typed QUIT and tested once a pass. The handler does
// nothing but set it, since little else is allowed inside a signal handler.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

struct Options {
  int udpPort = -1;
  std::string peerHost;
  int peerPort = -1;  // -1: answer the sender of each request
  bool pty = false;
  std::string link;
  std::string boards = "1";
  std::string password = "1234567890";
  bool prompt = true;
};

void Usage() {
  std::fprintf(stderr,
               "usage: rkusim (--udp PORT [--peer HOST:PORT] | --pty [--link PATH])\n"
               "              [--boards NODE[:BITS],...] [--password TEN_CHARS] [--no-prompt]\n"
               "  --boards 1,2:9600  a board at node 1 (19200 bit/s) and one at node 2 (9600 bit/s);\n"
               "                     speeds 300, 1200, 2400, 9600, 19200\n");
}

// An option given last without its value reads as an empty string, which atoi() turns into 0. So a
// trailing "--udp" means port 0, while a trailing "--peer" is refused for want of a colon.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--udp") {
      o.udpPort = std::atoi(next().c_str());
    } else if (a == "--peer") {
      std::string v = next();
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) return false;
      o.peerHost = v.substr(0, colon);
      o.peerPort = std::atoi(v.c_str() + colon + 1);
      if (o.peerPort <= 0) return false;
    } else if (a == "--pty") {
      o.pty = true;
    } else if (a == "--link") {
      o.link = next();
    } else if (a == "--boards") {
      o.boards = next();
    } else if (a == "--password") {
      o.password = next();
    } else if (a == "--no-prompt") {
      o.prompt = false;
    } else {
      return false;
    }
  }
  // Exactly one of the two lines must be chosen; both or neither fails. Port 0 counts as UDP, and
  // the system then picks a free port.
  return o.pty != (o.udpPort >= 0);
}

// Flushes after each line because stdout is block-buffered when piped, and a program watching the
// simulator would otherwise see the lines late.
void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The line the boards hang on: a pseudo-terminal or a UDP converter.
class Line {
 public:
  virtual ~Line() = default;
  virtual int Fd() const = 0;
  // Called once for each POLLIN. An empty result means nothing was read, and the caller goes on as
  // usual.
  virtual std::vector<uint8_t> Read() = 0;
  virtual void Write(const RkuBytes& b) = 0;
  // The speed the PC set on the line, in bit/s; 0 when it does not matter.
  virtual int Speed() const = 0;
};

class UdpLine : public Line {
 public:
  // Binds to the loopback address only, so just programs on this machine can reach the boards. On
  // failure errno is left for main() to print.
  bool Open(const Options& o) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(o.udpPort));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t len = sizeof a;
    // Reads the port back, because with port 0 the real number is known only after bind().
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (o.peerPort < 0) return true;
    havePeer_ = true;
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(static_cast<uint16_t>(o.peerPort));
    // inet_pton() takes a numeric IPv4 address only, so a host name makes Open() fail.
    return inet_pton(AF_INET, o.peerHost.c_str(), &peer_.sin_addr) == 1;
  }
  int Fd() const override { return fd_; }
  int Port() const { return port_; }
  std::vector<uint8_t> Read() override {
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return {};
    // Without a fixed peer, the source of the latest datagram becomes the target of Write().
    // Replies are queued only after a packet has been read, so the address is filled in by then.
    if (!havePeer_) sender_ = from;
    return std::vector<uint8_t>(buf, buf + n);
  }
  void Write(const RkuBytes& b) override {
    const sockaddr_in& to = havePeer_ ? peer_ : sender_;
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int Speed() const override { return 0; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool havePeer_ = false;
  sockaddr_in peer_{};
  sockaddr_in sender_{};
};

class PtyLine : public Line {
 public:
  bool Open(const Options& o) {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
    termios t;
    tcgetattr(slave_, &t);
    // Raw mode keeps the terminal layer from echoing bytes or translating CR and LF, which would
    // corrupt binary packets.
    cfmakeraw(&t);
    // Starts at the speed AddBoards() gives a board without BITS, so such a board matches even if
    // the PC sets no speed.
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(slave_, TCSANOW, &t);
    // The slave stays open here so the line survives the PC closing and
    // reopening it (and keeps the speed the PC set last).
    path_ = name;
    if (!o.link.empty()) {
      // symlink() fails on an existing path, so a link left from an earlier run has to go first.
      // link_ is set only after success, so the destructor removes only a link made here.
      unlink(o.link.c_str());
      if (symlink(name, o.link.c_str()) != 0) return false;
      link_ = o.link;
    }
    // Without O_NONBLOCK a write() to a full buffer would stop the whole loop while the PC is not
    // reading.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~PtyLine() override {
    if (!link_.empty()) unlink(link_.c_str());
  }
  int Fd() const override { return master_; }
  const std::string& Path() const { return path_; }
  std::vector<uint8_t> Read() override {
    uint8_t buf[2048];
    ssize_t n = read(master_, buf, sizeof buf);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>();
  }
  // Handles partial writes by moving `off` forward. A try without progress sleeps 1 ms, so a PC
  // that never reads holds up the loop for about 100 ms, after which the rest of the packet is
  // dropped.
  void Write(const RkuBytes& b) override {
    size_t off = 0;
    for (int tries = 0; off < b.size() && tries < 100; ++tries) {
      ssize_t n = write(master_, b.data() + off, b.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else usleep(1000);
    }
  }
  // A pseudo-terminal's master reports the settings the PC made on its end.
  int Speed() const override {
    termios t;
    if (tcgetattr(master_, &t) != 0) return 0;
    // The B constants are codes and need not equal the rate in bit/s, hence the table.
    static const struct {
      speed_t code;
      int bits;
    } kRates[] = {{B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},       {B150, 150},
                  {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},     {B1800, 1800},
                  {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                  {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
    speed_t s = cfgetospeed(&t);
    for (const auto& r : kRates) {
      if (r.code == s) return r.bits;
    }
    return -1;  // a rate no board can take
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_, link_;
};

// Walks the comma-separated list. "1,2:9600" gives node 1 at the default 19200, then start moves
// to 2 and "2:9600" gives node 2 at 9600. An empty item is not skipped: it goes to AddBoard() as
// node 0.
bool AddBoards(RkuBoardLine& line, const Options& o) {
  size_t start = 0;
  while (start <= o.boards.size()) {
    size_t comma = o.boards.find(',', start);
    std::string item = o.boards.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t colon = item.find(':');
    int node = std::atoi(item.substr(0, colon).c_str());
    int bits = colon == std::string::npos ? 19200 : std::atoi(item.c_str() + colon + 1);
    if (!line.AddBoard(node, bits, o.password)) {
      std::fprintf(stderr, "rkusim: bad board %s (use NODE or NODE:BITS, nodes 1..255 once each, "
                   "speeds 300 1200 2400 9600 19200, a password of ten characters)\n", item.c_str());
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

std::string Decoded(const RkuBytes& reply) {
  std::string bytes(reply.begin(), reply.end());
  return RkuReplyText(RkuMakeRecord(bytes), "");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 2;
  }
  // The signals only set the flag, so main() returns normally and the destructor of PtyLine can
  // remove the link.
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  RkuBoardLine boards;
  // The boards are checked before a line is opened, so a bad list leaves no terminal or link
  // behind.
  if (!AddBoards(boards, o)) return 2;

  // Both objects exist but only the chosen one is opened. The other keeps an empty link_, so its
  // destructor does nothing.
  UdpLine udp;
  PtyLine pty;
  Line* line;
  if (o.pty) {
    if (!pty.Open(o)) {
      std::perror("rkusim: pseudo-terminal");
      return 1;
    }
    line = &pty;
    Say("rkusim: serial " + (o.link.empty() ? pty.Path() : o.link + " -> " + pty.Path()));
  } else {
    if (!udp.Open(o)) {
      std::perror("rkusim: UDP");
      return 1;
    }
    line = &udp;
    Say("rkusim: UDP 127.0.0.1:" + std::to_string(udp.Port()) + " -> " +
        (o.peerPort > 0 ? o.peerHost + ":" + std::to_string(o.peerPort) : std::string("each request's sender")));
  }
  std::vector<std::string> log;
  boards.Control("show", log);
  for (const std::string& l : log) Say(l);
  log.clear();

  auto flushLog = [&]() {
    for (const std::string& l : log) Say("sim> " + l);
    log.clear();
  };

  struct Pending {
    Clock::time_point due;
    RkuBytes packet;
  };
  // Kept in order of `due`, so looking at the front is enough to find the next reply.
  std::deque<Pending> pending;
  bool stdinOpen = true;
  std::string typed;
  // Lives across passes, so bytes left over from one read can be joined with those of the next.
  RkuBytes residue;
  if (o.prompt) Say("rkusim> ");
  while (!gStop) {
    // poll() ignores an entry whose descriptor is -1, which is how stdin is dropped once it has
    // ended. The zeroed revents matter when a signal interrupts poll(): nothing is then taken as
    // ready.
    pollfd fds[2] = {{line->Fd(), POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    int wait = 1000;
    if (!pending.empty()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - Clock::now()).count();
      wait = ms < 0 ? 0 : static_cast<int>(ms);
    }
    poll(fds, 2, wait);
    if (fds[0].revents & POLLIN) {
      std::vector<uint8_t> bytes = line->Read();
      int speed = line->Speed();
      for (const RkuBytes& p : RkuCutPackets(residue, bytes.data(), bytes.size())) {
        Say("pc>  " + HexDump(p.data(), p.size()));
        for (RkuBytes& r : boards.FromPc(p, speed, log)) {
          // On a serial line the 25 bytes take their time (10 bits a byte).
          int wire = speed > 0 ? static_cast<int>(kRkuReplySize * 10 * 1000 / speed) : 0;
          auto due = Clock::now() + std::chrono::milliseconds(boards.ReplyDelayMs() + wire);
          // A reply never overtakes an earlier one. If the last in the queue is due in 500 ms and
          // the new one in 20, the new one waits for 500 too.
          if (!pending.empty() && pending.back().due > due) due = pending.back().due;
          pending.push_back({due, std::move(r)});
        }
        flushLog();
      }
    }
    // Comes after the line has been read, so a reply without delay goes out in the same pass.
    while (!pending.empty() && pending.front().due <= Clock::now()) {
      const RkuBytes& r = pending.front().packet;
      line->Write(r);
      Say("rku> " + HexDump(r.data(), r.size()) + " " + Decoded(r));
      pending.pop_front();
    }
    // A closed pipe may report POLLHUP without POLLIN. Unless read() is then called to see the
    // end, poll() would return at once in every pass.
    if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        // The end of piped input does not end the simulator; the boards keep answering until a
        // signal comes.
        stdinOpen = false;
      } else {
        typed.append(buf, static_cast<size_t>(n));
        // One read may hold several lines or part of one; the part after the last newline waits in
        // `typed`.
        for (size_t nl; (nl = typed.find('\n')) != std::string::npos;) {
          std::string text = CompactSpaces(typed.substr(0, nl));
          typed.erase(0, nl + 1);
          if (UpperCase(text) == "QUIT") {
            gStop = 1;
            // Lines after QUIT are not run, and replies still in the queue are not sent.
            break;
          }
          if (!text.empty()) boards.Control(text, log);
          flushLog();
          if (o.prompt) Say("rkusim> ");
        }
      }
    }
  }
  Say("rkusim: end");
  return 0;
}
