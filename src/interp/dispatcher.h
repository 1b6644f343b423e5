// The dispatcher: every command line of the program, typed, read from a
// macro, run by the executor or built by another command, goes through here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"  // CompactSpaces, IndexOfText, SplitWords

// Runs one command line. `quiet` suppresses "Invalid command"; `raw` skips
// substitutions and symbols. Re-entrant; safe on any thread. Never throws:
// an error escaping the handler makes the result "_ERR_".
std::string Dispatch(std::string_view line, bool quiet = false, bool raw = false);

// The wrapper for background callers: local echo forced off, interactive
// commands refused, and no error escapes ("_ERR_EXC_").
std::string RunQuiet(std::string_view line, bool raw = false);

// RunQuiet's own rewriting of a line: false for a line it refuses (empty, or
// an interactive command); otherwise the line to dispatch in `joined`, with
// `raw` set when it started with "NOSUB ". Callers that keep a line's
// dispatched form (the compiled process lines) take it from here.
bool QuietLine(std::string_view line, bool& raw, std::string& joined);
