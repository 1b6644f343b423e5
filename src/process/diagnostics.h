// The diagnostic commands of the process engine: PROCTEST (PLT, TPL) shows
// why process lines do or do not fire, REPORT (REP) shows values with their
// symbols. Both run on the console thread beside the executor and only read.
#pragma once
#include <string>

#include "interp/command.h"

std::string CmdProcTest(const Params& p);
std::string CmdReport(const Params& p);

// Reverse symbol lookup: the symbol whose replacement is `text` (upper-cased
// comparison), or `text` unchanged when there is none.
std::string SymbolOf(const std::string& text);

// The value of one word as the diagnostics show it: "read fl=e word" (or
// "eval fl=e word" when `evaluate`) run quietly. False when the result starts
// with "_ERR" (the word has no value).
bool ResolveWord(const std::string& word, bool evaluate, std::string& value);
