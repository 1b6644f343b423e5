/*
 * Turns a command line into a handler call and its result string. Dispatch expands the line unless
 * it is raw, splits it, answers "?" and TEST itself and looks the rest up in the command table.
 * RunQuiet goes through the same path after QuietLine has refused the line or rewritten it so that
 * the handler's local echo is off.
 */
#include "interp/dispatcher.h"

#include <algorithm>
#include <exception>

#include "base/wake_event.h"
#include "interp/command_table.h"
#include "interp/flags.h"
#include "interp/output.h"
#include "interp/substitutions.h"

namespace {
void PrintQuestionHelp() {
  static const char* const kLines[] = {
      "To get some help type the commands",
      " \"INFO HELP\", \"INFOPAGE HELP\", \"MAN HELP\",",
      " or \"commandname HELP\" for help on a specific command.",
      "The command \"INFOPAGE FL=e FILE=_\" will save in the same",
      " directory of the program a file containing all the infopage;",
      " the file is named in the format \"ZOLMA_V3.5_INFO_....cvinfo\".",
      "The command \"MAN FL=e FILE=_\" will save in the same",
      " directory of the program a file containing all the commands;",
      " the file is named in the format \"ZOLMA_V3.5_MAN_....cvman\".",
      "To get some help on installing and configuring the ZOLMA",
      " program type the command \"INFO INSTALL\".",
  };
  for (const char* l : kLines) OutLine(l);
  OutLine("");
}
}  // namespace

std::string Dispatch(std::string_view line, bool quiet, bool raw) {
  std::string result;
  std::string text = CompactSpaces(line);
  try {
    if (!raw) text = ApplySymbols(ApplySubstitutions(text));
    Params params = SplitWords(text);
    std::string word = UpperCase(params[0]);
    if (word == "?") {
      PrintQuestionHelp();
      return result;
    }
    if (word == "TEST") {
      OutLine("TEST");
      return result;
    }
    Handler h = FindHandler(word);
    if (!h) {
      if (!word.empty() && HasFlag(cvf_echo) && !quiet) {
        OutLine("Invalid command");
        OutLine(VisibleControls(" > " + word));
      }
      return result;
    }
    result = h(params);
    // CmdExit gives "1" only after the shutdown has run; a declined exit gives "0" and leaves the
    // flag alone. The flag is set before the signal so that the woken console finds it.
    if (result == "1" && (word == "END" || word == "QUIT" || word == "EXIT" || word == "FINISH")) {
      SetFlag(cvf_finish);
      gConsoleWake.Signal();  // a QUIT from another thread ends the console's sleep
    }
  } catch (...) {
    result = "_ERR_";
  }
  return result;
}

bool QuietLine(std::string_view line, bool& raw, std::string& joined) {
  std::string text = CompactSpaces(line);
  if (StartsWithNoCase(text, "NOSUB ")) {
    text.erase(0, 6);
    raw = true;
  }
  if (text.empty()) return false;
  static const char* const kRefused[] = {"?", "INFO", "INFOPAGE", "MAN", "END", "QUIT", "EXIT", "FINISH"};
  // Prefixes are compared, not whole words: "INFO" also stops "INFOPAGE", and an unknown word such
  // as "MANUAL" is refused as well.
  for (const char* r : kRefused) {
    if (StartsWithNoCase(text, r)) return false;
  }
  std::vector<std::string> words = SplitWords(text);
  bool sawFlags = false;
  // Words inside a single-quoted string (a value being moved, such as
  // 'mode fl=E on') are data, not flags: a word with an odd number of
  // quotes opens or closes such a string.
  bool inString = false;
  for (std::string& w : words) {
    if (!inString && StartsWithNoCase(w, "FL=")) {
      // "COM FL=E" becomes "COM FL=Ee", and Cmd::Parse tests for 'e' first.
      w += 'e';
      sawFlags = true;
    }
    if (std::count(w.begin(), w.end(), '\'') % 2 == 1) inString = !inString;
  }
  // Placed right after the command word, so echo is already off when Cmd::Parse reaches a HELP:
  // "EVAL HELP" becomes "EVAL fl=e HELP".
  if (!sawFlags) words[0] += " fl=e";
  joined.clear();
  joined.reserve(text.size() + 6);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ' ';
    joined += words[i];
  }
  return true;
}

// A refused line gives an empty result. A handler's exception is already "_ERR_" when it comes
// back from Dispatch; the catch here also covers QuietLine.
std::string RunQuiet(std::string_view line, bool raw) {
  std::string result;
  try {
    std::string joined;
    if (!QuietLine(line, raw, joined)) return result;
    result = Dispatch(joined, true, raw);
  } catch (...) {
    result = "_ERR_EXC_";
  }
  return result;
}
