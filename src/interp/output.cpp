/*
 * Routes console output to one destination per piece: the calling thread's session sink if set,
 * else gSink, else standard output. Text from other threads than the console thread is filtered
 * before Emit takes gOutMu. Sinks and the tap run with that non-recursive mutex held, so one that
 * prints or replaces a sink would deadlock. Journal lines bypass this choice and go to standard
 * error and the tap.
 */
#include "interp/output.h"
#include "interp/output_journal.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/terminal.h"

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
    // write may accept only part of the text, so the loop continues with the rest.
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
  // Session output returned above, so the tap gets neither that nor local console output.
  if (gTap && tLocalDepth == 0) gTap(s);
}
}  // namespace

std::string VisibleControls(std::string_view text) {
  // A CR that ends a line with its LF is harmless; a lone one could overwrite the line.
  auto hidden = [&](size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A CR at the very end counts as lone, so text split between CR and LF shows ^M.
    if (c == '\r') return i + 1 >= text.size() || text[i + 1] != '\n';
    return (c < 32 && c != '\n' && c != '\t') || c == 127;
  };
  size_t first = 0;
  while (first < text.size() && !hidden(first)) ++first;
  if (first == text.size()) return std::string(text);
  std::string r(text.substr(0, first));
  r.reserve(text.size() + 8);
  for (size_t i = first; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!hidden(i)) {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('^');
      // Adding 64 gives the caret letter: 7 becomes 71, 'G'. DEL would give 191, hence its own
      // case.
      r.push_back(c == 127 ? '?' : static_cast<char>(c + 64));
    }
  }
  return r;
}

void OutLine(std::string_view line) {
  std::string s;
  if (OnConsoleThread()) {
    s.reserve(line.size() + 1);
    s.append(line);
  } else {
    s = VisibleControls(line);
  }
  s.push_back('\n');
  Emit(s);
}

void OutText(std::string_view text) {
  if (OnConsoleThread()) {
    Emit(text);
  } else {
    Emit(VisibleControls(text));
  }
}

void OutJournalLine(std::string_view line, int priority) {
  // Filtered on every thread, the console thread included, unlike OutLine.
  std::string text = VisibleControls(line);
  std::string err = "<" + std::to_string(priority) + ">" + text + "\n";
  text.push_back('\n');
  std::lock_guard<std::mutex> lock(gOutMu);
  const char* p = err.data();
  size_t n = err.size();
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  if (gTap) gTap(text);
}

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

// Only the pointer is kept, so the sink must outlive the scope; restoring the saved one lets
// scopes nest.
SessionOutputScope::SessionOutputScope(const OutputSink* sink) : saved_(tSession) { tSession = sink; }
SessionOutputScope::~SessionOutputScope() { tSession = saved_; }
