// The command table: every command word and the handler it reaches.
#pragma once
#include <string_view>

#include "interp/command.h"

struct CommandEntry {
  const char* words[4];  // the first word and its aliases; unused slots nullptr
  Handler handler;
};

// Handler for an upper-cased command word, or nullptr when the word is not a
// command.
Handler FindHandler(std::string_view upperWord);
