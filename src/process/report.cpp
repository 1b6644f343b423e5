// REPORT (REP): the current values of a list of symbols or DIM addresses,
// each with its symbol and its address.
#include "interp/dispatcher.h"
#include "interp/lists.h"
#include "interp/output.h"
#include "interp/substitutions.h"
#include "process/diagnostics.h"
#include "zeb/zeb_decode.h"

namespace {
const std::string kReportHelp = MakeHelp("REPORT/REP",
    "REPORT | REP [FL=e|E|?] [HELP] [LIST=|L a,b,...] [LIST= a b ... =LIST]\n"
    "             [FILE=|F path] [MODE=|M R|E]\n"
    "Shows the current value of symbols (LOADSYM) and DIM addresses, one line each:\n"
    "  -> symbol (address) = value\n"
    "  -> DIM ERROR: symbol (address)      when the address has no value\n"
    "For an address the symbol shown is the first symbol that stands for it; for a\n"
    "ZEB address without one, its parts as the symbol table's ZEB section names\n"
    "them (BUS.UP.A1.K1 shows the name the section of node A1 gives K1).\n"
    "  LIST=a,b or La,b    names separated by \",\"\n"
    "  LIST= a b c =LIST   names separated by blanks; inside the block every word\n"
    "                      is a name\n"
    "  FILE=path or Fpath  names from a file, separated by line ends or \",\"\n"
    "  MODE=E or ME        values by evaluating each name (EVAL); otherwise, and\n"
    "                      by default, by reading it (DIMREAD)\n"
    "Short forms take everything after the letter: L=a is the name \"=a\".\n"
    "Nothing is printed with echo off. Result: 0, or 1 after a parameter not valid\n"
    "(then nothing is shown).\n"
    "Examples:\n"
    "  REPORT LIST=TANK.0,LAMP    the element TANK.0 and the symbol LAMP\n"
    "  REP LIST= BUS.STS.B1.IO BUS.REPLY =LIST\n"
    "  REP Fwatch.txt ME");

// Empty names are dropped, so "a,,b," gives just a and b.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(',', start);
    std::string part = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (!part.empty()) names.push_back(part);
    if (pos == std::string::npos) return names;
    start = pos + 1;
  }
}

// A ZEB element address (DIM.EVENT.NODE.DATA) with its parts read as the
// ZEB display reads the words of a line, the node's own section included:
// BUS.UP.A1.K1 shows the name A1's section gives K1. Other texts, and
// addresses no section names, come back as they are.
std::string ZebElementName(const std::string& dim, const std::string& address) {
  // The dots are about to become blanks, so a blank already in the text could no longer be told
  // from a separator.
  if (address.find(' ') != std::string::npos) return address;
  std::string line = address;
  size_t dots = 0;
  for (char& ch : line) {
    if (ch == '.') ch = ' ', ++dots;
  }
  // Exactly four non-empty parts are needed: "BUS..A1.K1" has three dots but leaves a double blank
  // and is refused. Testing the dots first also keeps front() and back() off an empty string.
  if (dots != 3 || line.find("  ") != std::string::npos || line.front() == ' ' || line.back() == ' ') return address;
  std::vector<std::string> named = SplitWords(ZebSymbolText(dim, line));
  // A name that brings in a blank of its own would change the word count, and the parts could not
  // be matched to their places.
  if (named.size() != 4) return address;
  return named[0] + "." + named[1] + "." + named[2] + "." + named[3];
}

// Works out the pair to print, then reads the value through the address. A name that ApplySymbols
// changes is a symbol and is shown as typed. Otherwise the name is taken as an address, and a
// label is sought in turn from SymbolOf, from ZebSymbolText on the whole address, and from
// ZebElementName on its parts.
void ReportName(const std::string& name, bool evaluate) {
  std::string address = ApplySymbols(name);
  std::string shown = name;
  if (address == name) shown = SymbolOf(address);
  // Equal texts mean that no symbol was found, since SymbolOf returns its input in that case.
  if (address == shown) {
    size_t dot = address.find('.');
    // The text before the first dot is passed as the DIM name, so an address that starts with a
    // dot is left out.
    if (dot != std::string::npos && dot > 0) shown = ZebSymbolText(address.substr(0, dot), address);
    if (dot != std::string::npos && dot > 0 && EqualsNoCase(shown, address)) {
      std::string named = ZebElementName(address.substr(0, dot), address);
      // A result that differs only in case is not a name, so the label stays as it is.
      if (!EqualsNoCase(named, address)) shown = named;
    }
  }
  std::string value;
  if (ResolveWord(address, evaluate, value)) {
    OutLine(" -> " + shown + " (" + address + ") = " + value);
  } else {
    OutLine(" -> DIM ERROR: " + shown + " (" + address + ")");
  }
}
}  // namespace

// Looks a symbol up backwards. In the table an element starting with ">" holds a value and the
// element after it a symbol: with ">TANK.0" followed by "LEVEL", the text "tank.0" gives "LEVEL".
// The first usable match wins, and without one the text comes back unchanged.
std::string SymbolOf(const std::string& text) {
  std::shared_ptr<const TextTable> table = SymbolsSnapshot();
  const std::vector<std::string>& el = table->elements;
  const std::string wanted = UpperCase(text);
  for (size_t i = 0; i < el.size(); ++i) {
    const std::string& e = el[i];
    if (e.size() < 2 || e[0] != '>') continue;
    if (UpperCase(std::string_view(e).substr(1)) != wanted) continue;
    // A value followed by another ">" element, an empty one or the end of the table has no symbol
    // here, so the search goes on.
    if (i + 1 < el.size() && !el[i + 1].empty() && el[i + 1][0] != '>') return el[i + 1];
  }
  return text;
}

std::string CmdReport(const Params& p) {
  Cmd c(p, kReportHelp);
  std::vector<std::string> names;
  std::string file;
  bool evaluate = false, skip = false, inBlock = false, haveFile = false;
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& prm = p[i];
    const std::string up = UpperCase(prm);
    // This test comes before all others, so inside the block even FL=e or HELP is a name. Without
    // a closing =LIST the block runs to the last parameter.
    if (inBlock) {
      if (up == "=LIST") {
        inBlock = false;
      } else {
        names.push_back(prm);
      }
      continue;
    }
    // Must stay ahead of the "F" form below, which would take FL=e as a file called "L=e".
    if (StartsWithNoCase(prm, "FL=")) {
      std::string fl = prm.substr(3);
      if (fl.find('?') != std::string::npos) return c.help;
      if (fl.find('e') != std::string::npos) {
        c.echo = false;
      } else if (fl.find('E') != std::string::npos) {
        c.echo = true;
      }
      continue;
    }
    if (up == "HELP") {
      c.execute = false;
      if (c.Echo()) OutLine(c.help);
      break;
    }
    // Only the bare word opens a block; LIST=a,b falls through to the comma form. Names from all
    // lists add up in order, while a second FILE= replaces the first.
    if (up == "LIST=") {
      inBlock = true;
    } else if (StartsWithNoCase(prm, "LIST=")) {
      for (std::string& n : SplitNames(prm.substr(5))) names.push_back(std::move(n));
    } else if (StartsWithNoCase(prm, "L")) {
      for (std::string& n : SplitNames(prm.substr(1))) names.push_back(std::move(n));
    } else if (StartsWithNoCase(prm, "FILE=")) {
      file = prm.substr(5);
      haveFile = true;
    } else if (StartsWithNoCase(prm, "F")) {
      file = prm.substr(1);
      haveFile = true;
    } else if (StartsWithNoCase(prm, "MODE=")) {
      evaluate = EqualsNoCase(prm.substr(5), "E");
    } else if (StartsWithNoCase(prm, "M")) {
      evaluate = EqualsNoCase(prm.substr(1), "E");
    } else {
      c.BadParam(prm);
      skip = true;
    }
  }
  // The file is opened only after all parameters have been read, so a bad one anywhere prevents
  // the load.
  if (!c.execute || skip || !c.Echo()) return c.result;

  if (haveFile) {
    OutLine("...loading test file " + CurrentDirJoin(file) + " ...");
    TextFileResult r = ReadTextFile(file);
    if (!r.ok) {
      // A failed load adds no names, but those given by LIST= are still reported.
      OutLine("...load file error.");
    } else {
      for (const std::string& line : SplitLineBreaks(r.text)) {
        for (const std::string& piece : SplitNames(line)) {
          std::string name = CompactSpaces(piece);
          // SplitNames drops only zero-length pieces, so one made of blanks is caught here, after
          // compacting.
          if (!name.empty()) names.push_back(name);
        }
      }
    }
  }
  // File names were appended last, so they are reported after the listed ones. Duplicates are kept
  // and reported again.
  for (const std::string& name : names) ReportName(name, evaluate);
  return c.result;
}
