#include "shell/remote_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/wake_event.h"
#include "interp/dispatcher.h"
#include "interp/output.h"
#include "shell/banner.h"
#include "shell/prompt.h"

const char kSecretRequest[] = "\x01ZOLMA-SECRET\x01\n";
const char kSessionEnd[] = "\x01ZOLMA-END\x01\n";
const size_t kMaxConsoleLine = 1u << 20;

namespace {
constexpr size_t kMaxOutBacklog = 4u << 20;  // a client further behind is dropped
constexpr size_t kMaxLineLength = kMaxConsoleLine;  // the program's text limit
// A client with this many lines waiting is not read from until they have
// run: its own writes then wait (back-pressure), nothing is lost.
constexpr size_t kMaxQueuedLines = 1000;
constexpr size_t kMaxClients = 32;

struct Client {
  explicit Client(int f) : fd(f) {}
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  int fd;                     // constant after construction; used by the listener thread only
  std::string inBuffer;       // listener thread only: bytes of an unfinished line
  bool skipping = false;      // listener thread only: the rest of an over-long line is dropped
  std::mutex mu;              // guards the fields below
  std::string out;            // output not yet written
  std::deque<std::string> lines;  // complete lines not yet run
  bool gone = false;          // the peer closed or was dropped
  bool inputEnded = false;    // the peer closed its sending side
  bool running = false;       // the console thread runs one of its lines
  bool endQueued = false;     // the end-of-session word is queued: close once written
  std::condition_variable lineCv;
  OutputSink sink;            // constant after construction: appends to `out`
};
using ClientPtr = std::shared_ptr<Client>;

struct Server {
  std::string path;
  int listenFd = -1;
  int wakeRead = -1, wakeWrite = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex mu;  // guards clients
  std::vector<ClientPtr> clients;
  size_t nextTurn = 0;  // console thread only: round robin over clients
};

std::mutex gServerMu;                  // guards gServer (start and stop)
std::shared_ptr<Server> gServer;       // guarded by gServerMu
thread_local Client* tSessionClient = nullptr;  // console thread while a client's line runs

void Wake(Server& s) {
  char b = 1;
  ssize_t r = ::write(s.wakeWrite, &b, 1);
  (void)r;  // a full pipe already wakes the thread
}

// Appends output for a client; drops the client when it has fallen too far
// behind. Called under the output lock; never blocks.
void Queue(Server& s, Client& c, std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.gone) return;
    if (c.out.size() + text.size() > kMaxOutBacklog) {
      c.gone = true;
      c.out.clear();
      c.lineCv.notify_all();
    } else {
      c.out.append(text);
    }
  }
  Wake(s);
}

void Broadcast(const std::weak_ptr<Server>& weak, std::string_view text) {
  auto s = weak.lock();
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mu);
  for (auto& c : s->clients) Queue(*s, *c, text);
}

bool WriteSome(Client& c) {
  std::string chunk;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.out.empty()) return true;
    chunk = c.out.substr(0, 65536);
  }
  ssize_t w = ::send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  std::lock_guard<std::mutex> lock(c.mu);
  c.out.erase(0, static_cast<size_t>(std::min<ssize_t>(w, static_cast<ssize_t>(c.out.size()))));
  return true;
}

// Reads what the client sent; false when the connection failed. A line
// longer than the program's text limit is dropped with a line to its
// client; the client stays.
bool ReadSome(Client& c) {
  char buf[4096];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) {
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inBuffer.empty() && !c.skipping) c.lines.push_back(std::move(c.inBuffer));
    c.inBuffer.clear();
    c.skipping = false;
    c.inputEnded = true;
    c.lineCv.notify_all();
    gConsoleWake.Signal();
    return true;
  }
  std::string tooLong = "...line longer than " + std::to_string(kMaxLineLength) + " characters dropped\n";
  bool said = false;
  std::lock_guard<std::mutex> lock(c.mu);
  bool queued = false;
  for (size_t at = 0; at < static_cast<size_t>(n);) {
    const char* nl = static_cast<const char*>(std::memchr(buf + at, '\n', static_cast<size_t>(n) - at));
    size_t stop = nl ? static_cast<size_t>(nl - buf) : static_cast<size_t>(n);
    if (!c.skipping) c.inBuffer.append(buf + at, stop - at);
    if (c.inBuffer.size() > kMaxLineLength) {
      c.inBuffer.clear();
      c.inBuffer.shrink_to_fit();
      if (!c.skipping && !said && !c.gone && c.out.size() + tooLong.size() <= kMaxOutBacklog) {
        c.out += tooLong;
        said = true;
      }
      c.skipping = true;
    }
    if (!nl) break;
    if (!c.skipping) {
      std::string line = std::move(c.inBuffer);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      c.lines.push_back(std::move(line));
      queued = true;
    }
    c.inBuffer.clear();
    c.skipping = false;
    at = stop + 1;
  }
  if (queued) gConsoleWake.Signal();
  c.lineCv.notify_all();
  return true;
}

void ListenerMain(std::shared_ptr<Server> s) {
  while (!s->stop.load()) {
    std::vector<ClientPtr> clients;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      clients = s->clients;
    }
    std::vector<pollfd> fds;
    fds.push_back({s->listenFd, POLLIN, 0});
    fds.push_back({s->wakeRead, POLLIN, 0});
    for (auto& c : clients) {
      short ev = 0;
      bool pendingOut, ended, full;
      {
        std::lock_guard<std::mutex> lock(c->mu);
        pendingOut = !c->out.empty();
        ended = c->inputEnded;
        full = c->lines.size() >= kMaxQueuedLines;
      }
      if (!ended && !full) ev |= POLLIN;
      if (pendingOut) ev |= POLLOUT;
      // Nothing to wait for (lines queued, output written): left out of the
      // poll, which would report a hang-up at once and again.
      fds.push_back({ev == 0 ? -1 : c->fd, ev, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[256];
      while (::read(s->wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      size_t count;
      {
        std::lock_guard<std::mutex> lock(s->mu);
        count = s->clients.size();
      }
      if (fd >= 0 && count >= kMaxClients) {
        std::string no = "...refused: " + std::to_string(kMaxClients) + " console clients are attached already\n";
        ssize_t w = ::send(fd, no.data(), no.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)w;  // a new socket's buffer takes it
        ::close(fd);
      } else if (fd >= 0) {
        auto c = std::make_shared<Client>(fd);
        std::weak_ptr<Server> weak = s;
        Client* raw = c.get();
        c->sink = [weak, raw](std::string_view text) {
          if (auto sp = weak.lock()) Queue(*sp, *raw, text);
        };
        {
          std::lock_guard<std::mutex> lock(c->mu);
          c->out = "...attached to ZOLMA\n" + PromptStatusLine() + "\n";
        }
        std::lock_guard<std::mutex> lock(s->mu);
        s->clients.push_back(std::move(c));
      }
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = *clients[i];
      short rev = fds[i + 2].revents;
      bool ok = true;
      if (rev & (POLLIN | POLLHUP | POLLERR)) ok = ReadSome(c);
      if (ok && (rev & POLLOUT)) ok = WriteSome(c);
      if (rev & POLLERR) ok = false;
      bool finished = false;
      {
        std::lock_guard<std::mutex> lock(c.mu);
        if (!ok) c.gone = true;
        // A client whose input has ended is told so once its lines have run
        // and is closed when that is written: a client closed without the
        // word knows it was dropped.
        bool done = c.inputEnded && c.lines.empty() && !c.running;
        if (done && !c.gone && !c.endQueued) {
          c.out += kSessionEnd;
          c.endQueued = true;
          Wake(*s);
        }
        finished = c.gone || (c.endQueued && c.out.empty());
        if (c.gone) c.lineCv.notify_all();
      }
      if (finished) {
        std::lock_guard<std::mutex> lock(s->mu);
        for (size_t j = 0; j < s->clients.size(); ++j) {
          if (s->clients[j].get() == &c) {
            s->clients.erase(s->clients.begin() + static_cast<long>(j));
            break;
          }
        }
      }
    }
  }
}

// Another program answers on `path`.
bool SomeoneListens(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool yes = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return yes;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}
}  // namespace

bool RemoteConsoleStart(const std::string& path) {
  std::lock_guard<std::mutex> lock(gServerMu);
  if (gServer) return true;
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || SomeoneListens(addr)) return false;
    ::unlink(path.c_str());  // a socket left behind by a program that died
  }
  auto s = std::make_shared<Server>();
  s->path = path;
  s->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s->listenFd < 0) return false;
  // The socket is made with no access for others; 0660 once it exists.
  mode_t old = ::umask(0117);
  bool bound = ::bind(s->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  int pipeFds[2];
  if (!bound || ::chmod(path.c_str(), 0660) != 0 || ::listen(s->listenFd, 8) != 0 ||
      ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (bound) ::unlink(path.c_str());
    ::close(s->listenFd);
    return false;
  }
  s->wakeRead = pipeFds[0];
  s->wakeWrite = pipeFds[1];
  std::weak_ptr<Server> weak = s;
  SetOutputTap([weak](std::string_view text) { Broadcast(weak, text); });
  s->thread = std::thread(ListenerMain, s);
  gServer = std::move(s);
  return true;
}

void RemoteConsoleStop() {
  std::shared_ptr<Server> s;
  {
    std::lock_guard<std::mutex> lock(gServerMu);
    s = std::move(gServer);
  }
  if (!s) return;
  SetOutputTap(nullptr);
  s->stop.store(true);
  Wake(*s);
  if (s->thread.joinable()) s->thread.join();
  {
    std::lock_guard<std::mutex> lock(s->mu);
    for (auto& c : s->clients) {
      // Last words, best effort: the program is ending. A client with no
      // line left unrun ends normally.
      std::lock_guard<std::mutex> clock(c->mu);
      if (c->lines.empty() && !c->endQueued) c->out += kSessionEnd;
      if (!c->out.empty()) {
        ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)w;
      }
      c->gone = true;
      c->lineCv.notify_all();
    }
    s->clients.clear();
  }
  ::close(s->listenFd);
  ::close(s->wakeRead);
  ::close(s->wakeWrite);
  ::unlink(s->path.c_str());
}

bool RemoteConsoleRunPending() {
  std::shared_ptr<Server> s;
  {
    std::lock_guard<std::mutex> lock(gServerMu);
    s = gServer;
  }
  if (!s) return false;
  ClientPtr client;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    size_t n = s->clients.size();
    for (size_t k = 0; k < n && !client; ++k) {
      auto& c = s->clients[(s->nextTurn + k) % n];
      std::lock_guard<std::mutex> clock(c->mu);
      if (!c->gone && !c->lines.empty()) {
        line = std::move(c->lines.front());
        c->lines.pop_front();
        c->running = true;
        client = c;
        s->nextTurn = (s->nextTurn + k + 1) % n;
      }
    }
  }
  if (!client) return false;
  tSessionClient = client.get();
  {
    SessionOutputScope scope(&client->sink);
    HandlePromptLine(CompactSpaces(line));
  }
  tSessionClient = nullptr;
  {
    std::lock_guard<std::mutex> clock(client->mu);
    client->running = false;
  }
  Wake(*s);  // a client waiting to be closed may now be finished
  return true;
}

bool RemoteSessionActive() { return tSessionClient != nullptr; }

std::string RemoteSessionReadLine(bool secret) {
  Client* c = tSessionClient;
  if (c == nullptr) return "";
  if (secret) c->sink(kSecretRequest);
  std::unique_lock<std::mutex> lock(c->mu);
  c->lineCv.wait(lock, [c] { return c->gone || c->inputEnded || !c->lines.empty(); });
  if (c->lines.empty()) return "";
  std::string line = std::move(c->lines.front());
  c->lines.pop_front();
  return line;
}
