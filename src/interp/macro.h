// MACRO: runs a list of command lines from a file or base64 text.
#pragma once
#include <atomic>
#include <cstdint>

#include "interp/command.h"

// Macros currently running, on any thread; the limit gMacroNestMax.
extern std::atomic<int32_t> gMacroNest;
extern std::atomic<int32_t> gMacroNestMax;

std::string CmdMacro(const Params& p);

// The silent-run rewrite of a command line: every FL= word gets its E turned
// to e (or an e inserted), or " fl=e" is appended to the command word.
std::string SilenceLine(const std::string& line);
