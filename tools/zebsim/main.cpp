// zebsim: a ZEB bus on a UDP port or a pseudo-terminal. The bus interface
// and the configured devices answer the PC's packets; lines typed at the
// simulator's prompt (or piped in) press keys and flip inputs. Everything
// put on the bus is echoed with its decoded text.
//
//   zebsim --udp PORT --peer HOST:PORT [--devices A1:DI,B1:DO] [--crc 0|1]
//   zebsim --pty [--link PATH] [--devices ...]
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
#include <string>
#include <vector>

#include "interp/dispatcher.h"
#include "zeb/zeb_bus_model.h"
#include "zeb/zeb_packet.h"

namespace {

// The loop in main() waits on the bus, on stdin and on the status timer together, and passes
// packets and typed lines to one ZebBusModel, whose answers go back to the bus. This flag ends the
// loop after a signal or a typed quit. The signal handler only sets it, so main() leaves by its
// normal path and the link of a pseudo-terminal is removed.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

struct Options {
  int udpPort = -1;
  std::string peerHost = "127.0.0.1";
  int peerPort = -1;
  bool pty = false;
  std::string link;
  std::string devices = "A1:DI,B1:DO";
  int crc = 0;
  int statusMs = 20;
  bool echoStatus = false;
  bool prompt = true;
};

void Usage() {
  std::fprintf(stderr,
               "usage: zebsim (--udp PORT --peer HOST:PORT | --pty [--link PATH])\n"
               "              [--devices A1:DI,A2:DO,A7:IO] [--crc 0|1] [--status-ms N]\n"
               "              [--echo-status] [--no-prompt]\n");
}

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
    } else if (a == "--pty") {
      o.pty = true;
    } else if (a == "--link") {
      o.link = next();
    } else if (a == "--devices") {
      o.devices = next();
    } else if (a == "--crc") {
      o.crc = std::atoi(next().c_str());
    } else if (a == "--status-ms") {
      o.statusMs = std::atoi(next().c_str());
    } else if (a == "--echo-status") {
      o.echoStatus = true;
    } else if (a == "--no-prompt") {
      o.prompt = false;
    } else {
      return false;
    }
  }
  // Needs exactly one kind of bus. UDP also needs a peer port, because UdpBus never learns an
  // address from what it receives. The status interval must be above 0, or the timer would be due
  // in every pass and the loop would never rest.
  return o.pty != (o.udpPort >= 0) && (o.pty || o.peerPort > 0) && o.statusMs > 0;
}

// Flushes each line so that a program reading the output through a pipe sees it at once.
void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Bus {
 public:
  virtual ~Bus() = default;
  virtual int Fd() const = 0;
  // An empty result means nothing was read; the loop then simply has no bytes to cut.
  virtual std::vector<uint8_t> Read() = 0;
  virtual void Write(const ZebBytes& b) = 0;
};

class UdpBus : public Bus {
 public:
  // Listens on the loopback address only. The port is read back after bind() because port 0 lets
  // the system choose one, and main() prints the real number.
  bool Open(const Options& o) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(o.udpPort));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(static_cast<uint16_t>(o.peerPort));
    return inet_pton(AF_INET, o.peerHost.c_str(), &peer_.sin_addr) == 1;
  }
  int Fd() const override { return fd_; }
  int Port() const { return port_; }
  std::vector<uint8_t> Read() override {
    uint8_t buf[2048];
    // The sender's address is not asked for: whoever sends, the answers go to the configured peer.
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>();
  }
  void Write(const ZebBytes& b) override {
    sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  sockaddr_in peer_{};
};

class PtyBus : public Bus {
 public:
  bool Open(const Options& o) {
    int slave;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return false;
    termios t;
    tcgetattr(slave, &t);
    // Raw mode stops echo and CR/LF translation, which would alter binary packets.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The slave stays open here so the line survives the PC closing and
    // reopening it.
    slave_ = slave;
    path_ = name;
    if (!o.link.empty()) {
      // An old link must be removed first, since symlink() fails on an existing path. link_ stays
      // empty until the new link exists, so the destructor never removes a path this object did
      // not create.
      unlink(o.link.c_str());
      if (symlink(name, o.link.c_str()) != 0) return false;
      link_ = o.link;
    }
    // Makes write() fail at once when the buffer is full instead of blocking the loop, which
    // Write() relies on for its retries.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  ~PtyBus() override {
    if (!link_.empty()) unlink(link_.c_str());
  }
  int Fd() const override { return master_; }
  const std::string& Path() const { return path_; }
  std::vector<uint8_t> Read() override {
    uint8_t buf[2048];
    ssize_t n = read(master_, buf, sizeof buf);
    return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>();
  }
  void Write(const ZebBytes& b) override {
    size_t off = 0;
    // Each try without progress waits 1 ms. With nobody reading, the packet is given up after
    // about 100 ms and its remaining bytes are lost.
    for (int tries = 0; off < b.size() && tries < 100; ++tries) {
      ssize_t n = write(master_, b.data() + off, b.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else usleep(1000);
    }
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_, link_;
};

// Cuts the PC's byte stream into packets: on a serial line several packets
// may arrive in one read or one packet over several.
std::vector<ZebBytes> Cut(ZebBytes& residue, const std::vector<uint8_t>& bytes) {
  std::vector<ZebBytes> packets;
  ZebCutPackets(residue, bytes.data(), bytes.size(), packets);
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  ZebBusModel model(o.crc);
  std::string devices = o.devices;
  size_t start = 0;
  while (start <= devices.size()) {
    size_t comma = devices.find(',', start);
    std::string item = devices.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t colon = item.find(':');
    // Empty items are skipped, so a trailing comma does no harm and an empty list adds no device.
    // "A1:DI" is split at its colon into node "A1" and kind "DI"; an item without a colon is
    // refused before the model sees it.
    if (!item.empty() && (colon == std::string::npos || !model.AddDevice(item.substr(0, colon), item.substr(colon + 1)))) {
      std::fprintf(stderr, "zebsim: bad device %s (use NODE:DI, NODE:DO or NODE:IO)\n", item.c_str());
      return 2;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  UdpBus udp;
  PtyBus pty;
  Bus* bus;
  if (o.pty) {
    if (!pty.Open(o)) {
      std::perror("zebsim: pseudo-terminal");
      return 1;
    }
    bus = &pty;
    Say("zebsim: serial " + (o.link.empty() ? pty.Path() : o.link + " -> " + pty.Path()));
  } else {
    if (!udp.Open(o)) {
      std::perror("zebsim: UDP");
      return 1;
    }
    bus = &udp;
    Say("zebsim: UDP 127.0.0.1:" + std::to_string(udp.Port()) + " -> " + o.peerHost + ":" + std::to_string(o.peerPort));
  }
  std::vector<std::string> log;
  // The starting state is printed without the "sim>" mark, then the log is cleared so that the
  // first flushLog() does not repeat it.
  model.Control("show", log);
  for (const std::string& l : log) Say(l);
  log.clear();

  // Shared by answers to the PC and packets caused by typed commands, so both are written and
  // echoed in the same way and order.
  auto put = [&](const std::vector<ZebBytes>& packets) {
    for (const ZebBytes& p : packets) {
      bus->Write(p);
      Say("bus> " + HexDump(p) + " " + model.Describe(p));
    }
  };
  auto flushLog = [&]() {
    for (const std::string& l : log) Say("sim> " + l);
    log.clear();
  };

  bool stdinOpen = true;
  std::string pending;
  ZebBytes residue;
  // Due at once, so the first poll() does not wait and the first status packet can go out in the
  // first pass.
  auto nextStatus = std::chrono::steady_clock::now();
  if (o.prompt) Say("zebsim> ");
  while (!gStop) {
    // Once stdin has ended its entry becomes -1, which poll() ignores.
    pollfd fds[2] = {{bus->Fd(), POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    auto now = std::chrono::steady_clock::now();
    // The wait runs only up to the next status time; a time already past gives a negative number,
    // which poll() would take as waiting without limit, hence the 0 below.
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextStatus - now).count());
    if (wait < 0) wait = 0;
    poll(fds, 2, wait);
    if (fds[0].revents & POLLIN) {
      for (const ZebBytes& p : Cut(residue, bus->Read())) {
        Say("pc>  " + HexDump(p));
        put(model.FromPc(p, log));
        flushLog();
      }
    }
    // POLLHUP is tested too, because a closed pipe may report nothing else, and only a read()
    // returning 0 sets stdinOpen to false.
    if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        stdinOpen = false;
      } else {
        pending.append(buf, static_cast<size_t>(n));
        // Runs each complete line; an unfinished one stays in `pending` until its newline arrives.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          // Only sets the flag: this line still goes to Control(), and other complete lines
          // already read are run before the loop ends.
          if (CompactSpaces(line) == "quit" || CompactSpaces(line) == "QUIT") gStop = 1;
          put(model.Control(line, log));
          flushLog();
          if (o.prompt && !gStop) Say("zebsim> ");
        }
      }
    }
    if (std::chrono::steady_clock::now() >= nextStatus) {
      // Counted from now and not from the missed time, so a late pass sends one packet and no
      // burst. With 20 ms, a status due at 100 but reached at 165 is followed by one at 185. The
      // time moves on even when the model is not talking, or poll() would stop waiting.
      nextStatus = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.statusMs);
      if (model.Talking()) {
        ZebBytes s = model.StatusPacket();
        bus->Write(s);
        // Echoed only on request, since the default 20 ms would print up to 50 lines a second.
        if (o.echoStatus) Say("bus> " + HexDump(s) + " " + model.Describe(s));
      }
    }
  }
  Say("zebsim: end");
  return 0;
}
