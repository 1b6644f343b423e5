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

// Tests divert output: the sink receives every piece exactly as it would be
// written (lines carry their "\n"). Passing an empty function restores stdout.
using OutputSink = std::function<void(std::string_view)>;
void SetOutputSink(OutputSink sink);
