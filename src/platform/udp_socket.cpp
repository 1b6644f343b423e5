/*
 * Wraps one non-blocking IPv4 datagram socket, created in the constructor and closed in the
 * destructor. Callers prepare it with Bind, JoinMulticast or Connect, then move datagrams with
 * Send, SendTo and Receive; waiting is done by poll, apart from name lookups, which may block.
 * Failed system calls mostly leave their errno in the shared last error, which stays until Connect
 * succeeds, ClearError runs or a later failure replaces it.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {
bool ParsePort(std::string_view text, uint16_t& port) {
  // Five digits at most keep v at 99999 or less, so it cannot overflow; 65536 still gets this far
  // and is refused by the range check below.
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// Dotted address or host name -> IPv4 address.
bool Resolve(std::string_view address, in_addr& out) {
  std::string a(address);
  if (inet_pton(AF_INET, a.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(a.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  // The hints limit the results to AF_INET, which makes this cast valid; only the first address
  // found is used, copied before the list is freed.
  out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}
}  // namespace

bool IsDottedIpv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  // The bound includes text.size() so that a trailing dot yields one more, empty part: for
  // "1.2.3." i reaches 6, the part is empty and the text is refused.
  while (i <= text.size()) {
    size_t j = text.find('.', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
    if (j == text.size()) break;
  }
  return parts == 4;
}

UdpSocket::UdpSocket() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail(errno);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UdpSocket::LastErrorText() const {
  int e = LastError();
  return e == 0 ? std::string("OK") : std::string(std::strerror(e));
}

bool UdpSocket::Bind(std::string_view address, std::string_view port) {
  if (fd_ < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  uint16_t p;
  if (!ParsePort(port, p)) {
    Fail(EINVAL);
    return false;
  }
  sa.sin_port = htons(p);
  std::string a = IsDottedIpv4(address) ? std::string(address) : std::string("0.0.0.0");
  inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
  // Only listeners of one multicast group share a port. A unicast port
  // stays owned by the socket that bound it first: with address reuse a
  // second socket would take its datagrams away silently.
  if (IN_MULTICAST(ntohl(sa.sin_addr.s_addr))) {
    // Has to be set before bind, which is where the kernel checks for a port conflict.
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

int UdpSocket::LocalPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

bool UdpSocket::JoinMulticast(std::string_view group) {
  ip_mreq mreq{};
  std::string g(group);
  if (fd_ < 0 || inet_pton(AF_INET, g.c_str(), &mreq.imr_multiaddr) != 1) {
    Fail(EINVAL);
    return false;
  }
  mreq.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool UdpSocket::SetMulticastTtl(int ttl) {
  unsigned char t = static_cast<unsigned char>(ttl);
  if (fd_ < 0 || setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t) != 0) {
    // Without a descriptor setsockopt never ran, so errno would be stale.
    Fail(fd_ < 0 ? EBADF : errno);
    return false;
  }
  return true;
}

bool UdpSocket::Connect(std::string_view address, std::string_view port) {
  if (fd_ < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  uint16_t p;
  if (!ParsePort(port, p) || !Resolve(address, sa.sin_addr)) {
    Fail(EINVAL);
    return false;
  }
  sa.sin_port = htons(p);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Fail(errno);
    return false;
  }
  // Drops errors left from earlier calls, so LastError reports only what happens after the
  // destination was fixed.
  Fail(0);
  return true;
}

long UdpSocket::Send(std::string_view data) {
  if (fd_ < 0) return -1;
  ssize_t n;
  do {
    n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail(errno);
  return n;
}

// The address is resolved again at each call, so a host name may cost a blocking lookup per
// datagram; a dotted address does not.
long UdpSocket::SendTo(std::string_view data, std::string_view address, int port) {
  if (fd_ < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (!Resolve(address, sa.sin_addr)) {
    Fail(EINVAL);
    return -1;
  }
  ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa);
  if (n < 0) Fail(errno);
  return n;
}

bool UdpSocket::WaitReadable(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd pfd{fd_, POLLIN, 0};
  int r;
  do {
    // poll takes a negative time-out as "wait forever"; turning it into 0 keeps the wait bounded.
    r = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) Fail(errno);
  return r > 0 && (pfd.revents & POLLIN);
}

bool UdpSocket::WaitWritable(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd pfd{fd_, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) Fail(errno);
  return r > 0 && (pfd.revents & POLLOUT);
}

// An empty datagram also counts as 0, so 0 does not prove that the queue is empty.
int UdpSocket::WaitingBytes() {
  if (fd_ < 0) return 0;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

std::string UdpSocket::Receive(int timeoutMs) {
  std::string out;
  if (fd_ < 0 || !WaitReadable(timeoutMs)) return out;
  // One buffer of the largest datagram per receiving thread, so a datagram
  // costs its own length and not a fresh 64 KB (a flood reads thousands).
  thread_local std::vector<char> buffer(65536);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  // EAGAIN means that the datagram poll announced was gone before this read, for instance dropped
  // for a bad checksum; that counts as nothing received, not as a failure.
  if (n < 0) {
    // An ICMP error for an earlier datagram is reported here; keep it.
    if (errno != EAGAIN) Fail(errno);
    return out;
  }
  out.assign(buffer.data(), static_cast<size_t>(n));
  char buf[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  // Reached only after a successful read, so a time-out or error keeps the previous sender. An
  // empty datagram updates it too, although the returned string looks like a time-out.
  senderAddress_ = buf;
  senderPort_ = ntohs(sa.sin_port);
  return out;
}
