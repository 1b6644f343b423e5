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

// Control characters (below 32 except line feed and tab, and 127) written as
// "^" + letter ("^[" for ESC, "^?" for DEL), so that text which came from
// outside cannot steer the operator's terminal. OutLine and OutText apply it
// to everything written from a thread other than the console thread; the
// console applies it to the background lines it shows.
std::string VisibleControls(std::string_view text);

// Tests divert output: the sink receives every piece exactly as it would be
// written (lines carry their "\n"). Passing an empty function restores stdout.
using OutputSink = std::function<void(std::string_view)>;
void SetOutputSink(OutputSink sink);
