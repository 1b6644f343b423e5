#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
std::mutex gTermMu;             // guards gSaved and the raw-mode switch
struct termios gSaved;          // guarded by gTermMu
std::atomic<bool> gHaveSaved{false};
std::atomic<bool> gRaw{false};
std::atomic<bool> gAtEnd{false};

// Bytes read from fd 0 and not yet consumed; console thread only.
std::string gPending;
// Bytes at the front of gPending already searched for a line end; keeps the
// reading of one long piped line linear.
size_t gScanned = 0;

std::atomic<bool> gConsoleClaimed{false};
std::thread::id gConsoleId;  // written once before gConsoleClaimed is set
thread_local bool tBackground = false;

void RestoreNow() {
  if (gHaveSaved.load() && gRaw.load()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
    gRaw.store(false);
  }
}

void FatalSignal(int sig) {
  // tcsetattr is async-signal-safe.
  if (gHaveSaved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Reads what is available (waiting at most `timeoutMs`, -1 forever) into gPending.
bool Fill(int timeoutMs) {
  if (gAtEnd.load()) return false;
  struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
  int r = poll(&pfd, 1, timeoutMs);
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) {
    gPending.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) gAtEnd.store(true);
  return false;
}
}  // namespace

void ConsoleClaimThread() {
  if (gConsoleClaimed.load(std::memory_order_acquire)) return;
  gConsoleId = std::this_thread::get_id();
  gConsoleClaimed.store(true, std::memory_order_release);
}

void MarkBackgroundThread() { tBackground = true; }

bool OnConsoleThread() {
  if (tBackground) return false;
  if (!gConsoleClaimed.load(std::memory_order_acquire)) return true;
  return gConsoleId == std::this_thread::get_id();
}

bool ConsoleIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void ConsoleEnterRaw() {
  std::lock_guard<std::mutex> lock(gTermMu);
  if (!ConsoleIsTerminal()) return;
  if (!gHaveSaved.load()) {
    if (tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
    gHaveSaved.store(true);
    std::atexit(RestoreNow);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) signal(sig, FatalSignal);
  }
  struct termios raw = gSaved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) gRaw.store(true);
}

void ConsoleRestore() {
  std::lock_guard<std::mutex> lock(gTermMu);
  RestoreNow();
}

bool ConsoleAtEnd() { return gAtEnd.load() && gPending.empty(); }

bool ConsoleKeyWaiting() {
  if (!OnConsoleThread()) return false;
  if (!gPending.empty()) return true;
  Fill(0);
  return !gPending.empty();
}

size_t DecodeKey(const unsigned char* b, size_t n, Key& key) {
  key = Key{};
  if (n == 0) return 0;
  unsigned char c = b[0];
  if (c == '\r' || c == '\n') {
    key.code = KeyCode::enter;
    return 1;
  }
  if (c == 0x7f || c == 0x08) {
    key.code = KeyCode::backspace;
    return 1;
  }
  if (c != 0x1b) {
    key.code = KeyCode::character;
    key.ch = static_cast<char>(c);
    return 1;
  }
  if (n == 1) {
    key.code = KeyCode::escape;
    return 1;
  }
  unsigned char c1 = b[1];
  if (c1 == '[' || c1 == 'O') {
    // CSI or SS3: parameters, then a final byte in 0x40..0x7e.
    size_t i = 2;
    while (i < n && (b[i] < 0x40 || b[i] > 0x7e)) ++i;
    if (i >= n) {  // incomplete: take what is there as an unknown key
      key.code = KeyCode::other;
      return n;
    }
    unsigned char fin = b[i];
    std::string params(reinterpret_cast<const char*>(b + 2), i - 2);
    size_t used = i + 1;
    switch (fin) {
      case 'A': key.code = KeyCode::up; break;
      case 'B': key.code = KeyCode::down; break;
      case 'C': key.code = KeyCode::right; break;
      case 'D': key.code = KeyCode::left; break;
      case 'H': key.code = KeyCode::home; break;
      case 'F': key.code = KeyCode::end; break;
      case '~': {
        int num = std::atoi(params.c_str());
        if (num == 1 || num == 7) key.code = KeyCode::home;
        else if (num == 4 || num == 8) key.code = KeyCode::end;
        else if (num == 2) key.code = KeyCode::insert;
        else if (num == 3) key.code = KeyCode::del;
        else key.code = KeyCode::other;
        break;
      }
      default: key.code = KeyCode::other; break;
    }
    return used;
  }
  if (c1 == 0x1b) {  // Escape pressed twice: the first is an Escape
    key.code = KeyCode::escape;
    return 1;
  }
  if ((c1 >= 'a' && c1 <= 'z') || (c1 >= 'A' && c1 <= 'Z')) {
    key.code = KeyCode::altLetter;
    key.ch = static_cast<char>(c1 >= 'a' ? c1 - 'a' + 'A' : c1);
    return 2;
  }
  key.code = KeyCode::other;
  return 2;
}

Key ConsoleReadKey() {
  Key key;
  if (!OnConsoleThread()) return key;
  while (gPending.empty()) {
    if (!Fill(-1) && gAtEnd.load()) return key;
  }
  if (gPending[0] == 0x1b) {
    // An escape sequence arrives in one write; give its tail a moment.
    for (int i = 0; i < 3 && gPending.size() < 3; ++i) {
      if (!Fill(25)) break;
    }
  }
  size_t used = DecodeKey(reinterpret_cast<const unsigned char*>(gPending.data()), gPending.size(), key);
  gPending.erase(0, used);
  gScanned = 0;
  return key;
}

bool ConsoleReadPlainLine(std::string& line, bool* tooLong) {
  line.clear();
  if (tooLong) *tooLong = false;
  if (!OnConsoleThread()) return false;
  bool wasRaw = gRaw.load();
  if (wasRaw) ConsoleRestore();
  bool got = false;
  // Set once the line being read has passed kMaxPlainLine: what arrives of
  // it is dropped, so an endless line costs no more memory than the limit.
  bool dropping = false;
  for (;;) {
    // Only the bytes that arrived since the last search are searched.
    size_t nl = gPending.find_first_of("\r\n", gScanned < gPending.size() ? gScanned : gPending.size());
    if (nl != std::string::npos && !dropping && nl > kMaxPlainLine) dropping = true;
    if (nl != std::string::npos) {
      if (!dropping) line.assign(gPending, 0, nl);
      size_t skip = nl + 1;
      if (gPending[nl] == '\r' && skip < gPending.size() && gPending[skip] == '\n') ++skip;
      gPending.erase(0, skip);
      gScanned = 0;
      got = true;
      if (dropping && tooLong) *tooLong = true;
      break;
    }
    if (gPending.size() > kMaxPlainLine) {
      dropping = true;
      gPending.clear();
    }
    gScanned = gPending.size();
    if (!Fill(-1) && gAtEnd.load()) {
      if (dropping) {
        gPending.clear();
        gScanned = 0;
        got = true;
        if (tooLong) *tooLong = true;
      } else if (!gPending.empty()) {
        line = gPending;
        gPending.clear();
        gScanned = 0;
        got = true;
      }
      break;
    }
  }
  if (wasRaw) ConsoleEnterRaw();
  return got;
}

std::string CursorToColumn(int column) { return "\x1b[" + std::to_string(column) + "G"; }
