// `zolma --attach`: the client end of the remote console. The terminal
// stays in its ordinary line mode; lines go to the program as typed, and
// the program's output is printed as it comes. When the program asks for a
// secret, echo is off for the next line.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "shell/remote_console.h"

namespace {
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

class EchoGuard {
 public:
  EchoGuard() : terminal_(::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {}
  ~EchoGuard() { Restore(); }
  void Off() {
    if (!terminal_ || off_) return;
    termios t = saved_;
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);
    t.c_lflag |= ECHONL;
    off_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
  }
  void Restore() {
    if (off_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    off_ = false;
  }
  bool off() const { return off_; }

 private:
  termios saved_{};
  bool terminal_;
  bool off_ = false;
};
}  // namespace

int RunAttachClient(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "...cannot attach to \"%s\": path too long\n", path.c_str());
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "...cannot attach to \"%s\": %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  EchoGuard echo;
  const std::string secret = kSecretRequest, end = kSessionEnd;
  std::string carry;    // received bytes that may be the start of a marker
  std::string pending;  // whole lines read from the input, not yet sent
  std::string line;     // the input line being read
  bool skipping = false;  // the rest of an over-long input line is dropped
  long long lineNo = 1;
  bool inputOpen = true, shutDown = false, ended = false;
  constexpr size_t kSendAhead = 65536;  // input read ahead of what the program took
  char buf[8192];
  for (;;) {
    if (!inputOpen && pending.empty() && !shutDown) {
      ::shutdown(fd, SHUT_WR);  // the program ends the session once our lines have run
      shutDown = true;
    }
    // Input is read only while the program takes what was read before, so a
    // long script waits for the program instead of piling up.
    bool wantInput = inputOpen && pending.size() < kSendAhead;
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                     {wantInput ? STDIN_FILENO : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the program closed the console
      carry.append(buf, static_cast<size_t>(n));
      for (;;) {
        size_t m = carry.find(secret), e = carry.find(end);
        size_t at = std::min(m, e);
        if (at == std::string::npos) break;
        WriteAll(STDOUT_FILENO, carry.data(), at);
        if (at == m) {
          carry.erase(0, m + secret.size());
          echo.Off();
        } else {
          carry.erase(0, e + end.size());
          ended = true;
        }
      }
      // Keep back a tail that could be a marker's beginning (both begin alike).
      size_t keep = 0;
      for (size_t k = std::min(carry.size(), secret.size() - 1); k > 0; --k) {
        if (carry.compare(carry.size() - k, k, secret, 0, k) == 0 || carry.compare(carry.size() - k, k, end, 0, k) == 0) {
          keep = k;
          break;
        }
      }
      WriteAll(STDOUT_FILENO, carry.data(), carry.size() - keep);
      carry.erase(0, carry.size() - keep);
    }
    if (!pending.empty() && (fds[0].revents & POLLOUT)) {
      ssize_t w = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (w > 0) pending.erase(0, static_cast<size_t>(w));
    }
    if (wantInput && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        inputOpen = false;
        if (!line.empty() && !skipping) pending += line;  // a last line without its line end
        line.clear();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        char ch = buf[i];
        if (ch == '\n') {
          if (!skipping) pending += line + "\n";
          line.clear();
          skipping = false;
          ++lineNo;
          continue;
        }
        if (skipping) continue;
        line.push_back(ch);
        if (line.size() > kMaxConsoleLine) {
          // Longer than any text the program takes: not sent at all.
          std::fprintf(stderr, "...line %lld longer than %zu characters: not sent\n", lineNo, kMaxConsoleLine);
          line.clear();
          line.shrink_to_fit();
          skipping = true;
        }
      }
      if (echo.off() && std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) echo.Restore();
    }
  }
  echo.Restore();
  ::close(fd);
  WriteAll(STDOUT_FILENO, carry.data(), carry.size());
  if (!ended) {
    std::fprintf(stderr, "...the session with ZOLMA ended before all lines had run (dropped or the program ended)\n");
    return 1;
  }
  return 0;
}
