// The dispatcher: every command line of the program, typed, read from a
// macro, run by the executor or built by another command, goes through here.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Runs one command line. `quiet` suppresses "Invalid command"; `raw` skips
// substitutions and symbols. Re-entrant; safe on any thread. Never throws:
// an error escaping the handler makes the result "_ERR_".
std::string Dispatch(std::string_view line, bool quiet = false, bool raw = false);

// The wrapper for background callers: local echo forced off, interactive
// commands refused, and no error escapes ("_ERR_EXC_").
std::string RunQuiet(std::string_view line, bool raw = false);

// Tabs become blanks, leading and trailing characters <= 32 go, and runs of
// blanks fold into one.
std::string CompactSpaces(std::string_view text);

// Position of the first element equal to `text` (case-sensitive), or -1.
int IndexOfText(const std::vector<std::string>& list, std::string_view text);

// Splits a compacted line at single blanks (at least one element).
std::vector<std::string> SplitWords(std::string_view line);
