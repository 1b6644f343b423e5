#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 0 when `path` names a file this process may execute, else the errno an
// exec of it would fail with.
int CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Looks for the program the way posix_spawnp does: a name holding a "/" is
// taken as it is, any other is searched along PATH (the system's default
// path when PATH is not set; an empty entry is the current directory).
// 0 when an executable file was found, else ENOENT, or EACCES when only
// files that may not be executed were found.
//
// posix_spawn may report a failed exec as success (POSIX lets the child end
// with exit status 127 instead): the C library does so when it cannot share
// memory with the child, as under qemu-user, which runs the vfork-like clone
// as a plain fork. This check makes a missing or non-executable program a
// start failure wherever we run; an exec that fails for a reason seen only
// by the kernel (a broken program file) may still show as exit code 127.
int FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return CheckExecutable(program);
  std::string path;
  if (const char* env = ::getenv("PATH")) {
    path = env;
  } else {
    char buf[256];
    path = ::confstr(_CS_PATH, buf, sizeof buf) > 0 ? buf : "/bin:/usr/bin";
  }
  int result = ENOENT;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    int rc = CheckExecutable(dir.empty() ? program : dir + "/" + program);
    if (rc == 0) return 0;
    if (rc == EACCES) result = EACCES;
    if (end == std::string::npos) return result;
    start = end + 1;
  }
}
}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) Terminate(0);
  CloseFds();
}

void ChildProcess::CloseFds() {
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
  outFd_ = errFd_ = -1;
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  error_.clear();
  if (program.empty()) {
    error_ = "no program";
    return false;
  }
  if (int rc = FindProgram(program); rc != 0) {
    error_ = std::strerror(rc);
    return false;
  }
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], STDERR_FILENO);
  // The child starts with default signal handling whatever this program set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    error_ = std::strerror(rc);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return false;
  }
  pid_ = pid;
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
  ended_ = false;
  status_ = 0;
  out_.clear();
  err_.clear();
  outDropped_ = errDropped_ = 0;
  return true;
}

void ChildProcess::Pump(int timeoutMs) {
  pollfd pfd[2];
  int n = 0;
  int* fds[2] = {nullptr, nullptr};
  std::string* sinks[2] = {nullptr, nullptr};
  unsigned long long* dropped[2] = {nullptr, nullptr};
  if (outFd_ >= 0) {
    pfd[n] = {outFd_, POLLIN, 0};
    fds[n] = &outFd_;
    dropped[n] = &outDropped_;
    sinks[n++] = &out_;
  }
  if (errFd_ >= 0) {
    pfd[n] = {errFd_, POLLIN, 0};
    fds[n] = &errFd_;
    dropped[n] = &errDropped_;
    sinks[n++] = &err_;
  }
  if (n == 0) {
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return;
  }
  int r = ::poll(pfd, n, timeoutMs < 0 ? 0 : timeoutMs);
  if (r <= 0) return;
  char buf[65536];
  for (int i = 0; i < n; ++i) {
    if (!(pfd[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    for (;;) {
      ssize_t got = ::read(*fds[i], buf, sizeof buf);
      if (got > 0) {
        size_t room = limit_ > sinks[i]->size() ? limit_ - sinks[i]->size() : 0;
        size_t keep = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
        sinks[i]->append(buf, keep);
        *dropped[i] += static_cast<size_t>(got) - keep;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (got < 0 && errno != EAGAIN)) {
        ::close(*fds[i]);
        *fds[i] = -1;
      }
      break;
    }
  }
}

bool ChildProcess::Reap(bool block) {
  if (ended_ || pid_ <= 0) return ended_;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    ended_ = true;
    status_ = st;
  } else if (r < 0) {
    // Reaped elsewhere (or never ours): treat as ended with no status.
    ended_ = true;
    status_ = 0;
  }
  return ended_;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  Pump(0);
  return !Reap(false);
}

bool ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return true;
  long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    if (Reap(false)) break;
    long long left = deadline < 0 ? 50 : deadline - NowMs();
    if (left <= 0) return false;
    // Short slices: the end of a program that closed its pipes early is
    // noticed within a few milliseconds.
    Pump(static_cast<int>(left < 5 ? left : 5));
  }
  // Whatever the program wrote before it ended; a grandchild holding the
  // pipes open does not keep us here.
  long long drainEnd = NowMs() + 200;
  while ((outFd_ >= 0 || errFd_ >= 0) && NowMs() < drainEnd) Pump(10);
  CloseFds();
  return true;
}

bool ChildProcess::Terminate(int graceMs) {
  if (pid_ <= 0 || ended_) return true;
  ::kill(pid_, SIGTERM);
  if (Wait(graceMs)) return true;
  ::kill(pid_, SIGKILL);
  return Wait(1000);
}

int ChildProcess::ExitCode() const {
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return 0;
}
