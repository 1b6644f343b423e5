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
  const std::string marker = kSecretRequest;
  std::string carry;  // received bytes that may be the start of the marker
  bool inputOpen = true;
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
    if (::poll(fds, inputOpen ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the program closed the console
      carry.append(buf, static_cast<size_t>(n));
      for (;;) {
        size_t m = carry.find(marker);
        if (m == std::string::npos) break;
        WriteAll(STDOUT_FILENO, carry.data(), m);
        carry.erase(0, m + marker.size());
        echo.Off();
      }
      // Keep back a tail that could be the marker's beginning.
      size_t keep = 0;
      for (size_t k = std::min(carry.size(), marker.size() - 1); k > 0; --k) {
        if (carry.compare(carry.size() - k, k, marker, 0, k) == 0) {
          keep = k;
          break;
        }
      }
      WriteAll(STDOUT_FILENO, carry.data(), carry.size() - keep);
      carry.erase(0, carry.size() - keep);
    }
    if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        inputOpen = false;
        ::shutdown(fd, SHUT_WR);  // the program closes once our lines have run
        continue;
      }
      if (!WriteAll(fd, buf, static_cast<size_t>(n))) break;
      if (echo.off() && std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) echo.Restore();
    }
  }
  echo.Restore();
  ::close(fd);
  return 0;
}
