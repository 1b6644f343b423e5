#include "interp/output.h"

#include <unistd.h>

#include <mutex>

namespace {
std::mutex gOutMu;      // guards gSink and the order of writes to fd 1
OutputSink gSink;       // guarded by gOutMu
OutputSink gTap;        // guarded by gOutMu

// Per thread: 1 while a local console line runs; the session sink while a
// remote console line runs.
thread_local int tLocalDepth = 0;
thread_local const OutputSink* tSession = nullptr;

void WriteAll(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a closed terminal must not stop the program
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Emit(std::string_view s) {
  std::lock_guard<std::mutex> lock(gOutMu);
  if (tSession != nullptr) {
    (*tSession)(s);
    return;
  }
  if (gSink) {
    gSink(s);
  } else {
    WriteAll(s);
  }
  if (gTap && tLocalDepth == 0) gTap(s);
}
}  // namespace

void OutLine(std::string_view line) {
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s.push_back('\n');
  Emit(s);
}

void OutText(std::string_view text) { Emit(text); }

void SetOutputSink(OutputSink sink) {
  std::lock_guard<std::mutex> lock(gOutMu);
  gSink = std::move(sink);
}

void SetOutputTap(OutputSink tap) {
  std::lock_guard<std::mutex> lock(gOutMu);
  gTap = std::move(tap);
}

LocalOutputScope::LocalOutputScope() : saved_(tLocalDepth) { tLocalDepth = 1; }
LocalOutputScope::~LocalOutputScope() { tLocalDepth = saved_; }

SessionOutputScope::SessionOutputScope(const OutputSink* sink) : saved_(tSession) { tSession = sink; }
SessionOutputScope::~SessionOutputScope() { tSession = saved_; }
