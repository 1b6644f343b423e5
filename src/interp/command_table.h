// The command table: every command word and the handler it reaches.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "interp/command.h"

struct CommandEntry {
  const char* words[4];  // the first word and its aliases; unused slots nullptr
  Handler handler;
};

// Handler for an upper-cased command word, or nullptr when the word is not a
// command.
Handler FindHandler(std::string_view upperWord);

// Every command word of the table (first words and aliases), in table order.
std::vector<std::string> CommandWords();
