// The one output path of the program. Every console line, from any thread,
// goes through here and is written whole under one lock.
#pragma once
#include <functional>
#include <string>
#include <string_view>

// Writes `line` followed by a line end.
void OutLine(std::string_view line);
// Writes `text` without a line end (prompt status line, "Exit ? (Y/N) ").
void OutText(std::string_view text);

// Control characters (below 32 except line feed, tab and a CR right before
// a line feed, and 127) written as
// "^" + letter ("^[" for ESC, "^?" for DEL), so that text which came from
// outside cannot steer the operator's terminal. OutLine and OutText apply it
// to everything written from a thread other than the console thread; the
// console applies it to the background lines it shows.
std::string VisibleControls(std::string_view text);

// Tests divert output: the sink receives every piece exactly as it would be
// written (lines carry their "\n"). Passing an empty function restores stdout.
using OutputSink = std::function<void(std::string_view)>;
void SetOutputSink(OutputSink sink);

// Attached remote consoles. The tap receives a copy of what is written to
// the console by the background (other threads, and the console thread
// outside a local or session scope). It is called under the output lock and
// must not block or print.
void SetOutputTap(OutputSink tap);

// Where the calling thread's output goes while a scope object lives:
// LocalOutputScope: the console only (a line typed at the console);
// SessionOutputScope: the given sink only (a line from a remote console).
class LocalOutputScope {
 public:
  LocalOutputScope();
  ~LocalOutputScope();
  LocalOutputScope(const LocalOutputScope&) = delete;
  LocalOutputScope& operator=(const LocalOutputScope&) = delete;

 private:
  int saved_;
};
class SessionOutputScope {
 public:
  explicit SessionOutputScope(const OutputSink* sink);
  ~SessionOutputScope();
  SessionOutputScope(const SessionOutputScope&) = delete;
  SessionOutputScope& operator=(const SessionOutputScope&) = delete;

 private:
  const OutputSink* saved_;
};
