// The help commands INFO, INFOPAGE and MAN, and the page builder they share
// with the tool that generates the manual page and the command reference.
#pragma once
#include <string>
#include <vector>

#include "interp/command.h"

std::string CmdInfo(const Params& p);
std::string CmdInfoPage(const Params& p);
std::string CmdMan(const Params& p);

// What a page is gathered from: topic texts (INFOPAGE) or command help texts
// (MAN).
enum class HelpSource { topics, commands };

// Builds the INFOPAGE/MAN page for `items` (upper-cased, in order; empty means
// the default list). `search` empty means no search; `ignoreCase` selects the
// ISEARCH form. Prints nothing.
std::string BuildHelpPage(HelpSource source, const std::vector<std::string>& items, const std::string& search,
                          bool searching, bool ignoreCase);

// The classic default command list of MAN (56 words, in their order).
const std::vector<std::string>& ManDefaultCommands();
// What MAN shows without command words: the classic list followed by every
// other command word of the table, so the manual covers every command.
const std::vector<std::string>& ManAllCommands();

// The help text of a command word as MAN gathers it ("word fl=e?" run
// quietly); empty when the word is no command.
std::string CommandHelpText(const std::string& upperWord);
