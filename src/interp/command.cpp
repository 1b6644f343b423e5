/*
 * Gives command handlers their shared parameter walk, error reply and echo-controlled printing.
 * Parse collects the flags and changes `echo` and `execute` as it goes, so what Say, SayText and
 * BadParam print depends on the parameters already walked. The handler's callback sees only what
 * is neither FL= nor HELP.
 */
#include "interp/command.h"

#include "interp/flags.h"
#include "interp/output.h"

std::string MakeHelp(std::string_view names, std::string_view body) {
  std::string title = "Help: ";
  title.append(names);
  std::string r = "\n";
  r += title;
  r += "\n";
  r.append(title.size(), '-');
  r += "\n";
  r.append(body);
  return r;
}

Cmd::Cmd(const Params& p, const std::string& h) : params(p), help(h) {
  if (!p.empty()) word = UpperCase(p[0]);
}

bool Cmd::Echo() const { return echo && HasFlag(cvf_echo); }

// What commands print may hold element values that came from a peer: their
// control characters are shown, never sent to the terminal.
void Cmd::Say(std::string_view line) const {
  if (Echo()) OutLine(VisibleControls(line));
}

void Cmd::SayText(std::string_view text) const {
  if (Echo()) OutText(VisibleControls(text));
}

void Cmd::BadParam(const std::string& param, const std::string& code) {
  result = code;
  if (Echo()) OutLine(VisibleControls(word + " err." + code + ": parameter \"" + UpperCase(param) + "\" not valid."));
}

// Compares the last positions of the two letters over the FL= parameters joined in order: with
// letters "ab", Letter('a', 'b', true) finds 0 and 1 and gives false.
bool Cmd::Letter(char on, char off, bool def) const {
  size_t a = letters.rfind(on);
  size_t b = letters.rfind(off);
  if (a == std::string::npos && b == std::string::npos) return def;
  if (a == std::string::npos) return false;
  if (b == std::string::npos) return true;
  return a > b;
}

bool Cmd::Parse(const std::function<bool(const std::string&, const std::string&)>& onParam) {
  for (size_t i = 1; i < params.size(); ++i) {
    current = i;
    const std::string& prm = params[i];
    if (StartsWithNoCase(prm, "FL=")) {
      std::string fl = prm.substr(3);
      if (fl.find('?') != std::string::npos) {
        result = help;
        return false;
      }
      // A lower-case 'e' wins over 'E' wherever it stands, so "FL=Ee" turns echo off; QuietLine
      // relies on this when it appends an 'e'.
      if (fl.find('e') != std::string::npos) {
        echo = false;
      } else if (fl.find('E') != std::string::npos) {
        echo = true;
      }
      letters += fl;
      continue;
    }
    std::string up = UpperCase(prm);
    if (up == "HELP") {
      execute = false;
      if (Echo()) OutLine(help);
      continue;
    }
    // With no callback each such parameter is refused, yet the walk goes on.
    if (!onParam || !onParam(prm, up)) BadParam(prm);
  }
  return true;
}
