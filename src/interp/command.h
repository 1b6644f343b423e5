// The handler skeleton every command follows: local flags (FL=), HELP, the
// standard parameter error, and the echo rule. A handler builds a Cmd, lets
// it walk the parameters, and only writes its own logic:
//
//   std::string CmdFoo(const Params& p) {
//     Cmd c(p, kFooHelp);
//     if (!c.Parse([&](const std::string& prm, const std::string& up) {
//           if (up == "BAR") { bar = true; return true; }
//           return false;               // -> standard error, result "1"
//         }))
//       return c.result;                // FL=? : the help text
//     if (c.execute) { ... c.Say("..."); }
//     return c.result;
//   }
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"  // UpperCase, StartsWithNoCase, EqualsNoCase

using Params = std::vector<std::string>;
using Handler = std::string (*)(const Params&);

// Builds a help text: "\nHelp: NAMES\n" + a line of '-' as long as the title
// line + "\n" + body. `names` is the names joined by "/".
std::string MakeHelp(std::string_view names, std::string_view body);


class Cmd {
 public:
  Cmd(const Params& p, const std::string& help);

  // Walks parameters 1..n in order. FL= and HELP are handled here; any other
  // parameter goes to `onParam(param, upperCasedParam)`, which returns true
  // when it took the parameter. A refused parameter gets the standard error
  // (result "1"). Returns false when FL=? asked for the help text, which is
  // then the result; the handler must return it at once.
  bool Parse(const std::function<bool(const std::string&, const std::string&)>& onParam);

  // Standard parameter error with the given code: sets the result to `code`
  // and prints "WORD err.CODE: parameter "PARAM" not valid." under the echo rule.
  void BadParam(const std::string& param, const std::string& code = "1");

  // True when both cvf_echo and the local echo are on.
  bool Echo() const;
  // Prints a line under the echo rule.
  void Say(std::string_view line) const;
  // Prints text without a line end under the echo rule.
  void SayText(std::string_view text) const;

  // A letter given in any FL= parameter (case-sensitive).
  bool HasLetter(char c) const { return letters.find(c) != std::string::npos; }
  // The last of `on`/`off` given in FL=, or `def` when neither was given.
  bool Letter(char on, char off, bool def) const;

  const Params& params;
  const std::string& help;
  std::string word;            // upper-cased command word
  bool echo = true;            // local echo
  bool execute = true;         // false after HELP
  std::string result = "0";
  std::string letters;         // every letter of every FL= parameter, in order
  size_t current = 0;          // index of the parameter being examined by Parse
};
