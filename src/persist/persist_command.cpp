/*
 * Turns a PERSIST command line into calls on the persistence layer and returns the result digit as
 * text. Parsing only collects values into locals; the operations run after the whole line has been
 * accepted, in a fixed order that does not depend on the order of the parameters. Each operation
 * hands back its lines and a success flag, which are printed and merged into one result at the
 * end.
 */
#include "persist/persist_command.h"

#include <cstdlib>

#include "dim/dim_text.h"
#include "interp/command.h"
#include "persist/persist.h"

namespace {
const std::string kPersistHelp = MakeHelp("PERSIST",
    "PERSIST DIM=name[,name...] [OFF] [EVERY=s] [FL=e|E|?] [HELP]\n"
    "PERSIST HISTORY=name.index[,...] [KEEP=days] [OFF]\n"
    "PERSIST EXPORT=name.index FILE=path [FROM=stamp] [TO=stamp]\n"
    "PERSIST LIST | EVERY=s\n"
    "Keeps the values of data DIMs across restarts in zolma.state.db in the\n"
    "program's directory. Changed values are written every EVERY seconds\n"
    "(default 1, 1..3600) and at the exit; a DIM created again with the same\n"
    "name, type and size gets its saved values at once.\n"
    "DIM=      marks the DIMs as persistent; with OFF stops it and deletes\n"
    "          their saved values\n"
    "HISTORY=  records the elements' values with the UTC time of the save: at\n"
    "          each save (every EVERY seconds) an element whose value differs\n"
    "          from the last save gets one row, so a value that changes and\n"
    "          changes back within one interval leaves no row, and several\n"
    "          changes within one interval leave only the last. Rows are kept\n"
    "          KEEP days (default 30); with OFF stops recording\n"
    "EXPORT=   writes an element's history to FILE as CSV (time_utc,value),\n"
    "          FROM/TO limit it (stamps YYYY.MM.DD.HH.mm.ss.zzz, UTC)\n"
    "LIST      shows the persistent DIMs, last save times and the store size\n"
    "Result: 0 done, 1 bad parameter, 2 the store or a DIM refused it.");

// Empty parts are dropped, so "A,,B," gives A and B and an empty text gives an empty list. Blanks
// are not trimmed. After a trailing comma `start` equals the size, which substr still accepts.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Digits only, so signs and blanks are refused. At most nine characters keep the value below
// 2147483647, so strtol cannot overflow even where long has 32 bits.
bool WholeNumber(const std::string& s, long lo, long hi, long& v) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9) return false;
  v = std::strtol(s.c_str(), nullptr, 10);
  return v >= lo && v <= hi;
}
}  // namespace

std::string CmdPersist(const std::vector<std::string>& p) {
  Cmd c(p, kPersistHelp);
  std::vector<std::string> dims, history;
  std::string exportEl, file;
  bool off = false, list = false;
  double keep = 30, from = -1e9, to = 1e9;
  // 0 means EVERY was not given, as the smallest accepted value is 1.
  long every = 0;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        auto value = [&](size_t n) { return prm.substr(n); };
        if (up.rfind("DIM=", 0) == 0) {
          for (const std::string& n : SplitList(UpperCase(value(4)))) dims.push_back(n);
        } else if (up.rfind("HISTORY=", 0) == 0) {
          for (const std::string& n : SplitList(UpperCase(value(8)))) history.push_back(n);
        } else if (up.rfind("KEEP=", 0) == 0) {
          long days;
          if (!WholeNumber(value(5), 1, 36500, days)) c.BadParam(prm, "1");
          else keep = static_cast<double>(days);
        } else if (up.rfind("EVERY=", 0) == 0) {
          if (!WholeNumber(value(6), 1, 3600, every)) c.BadParam(prm, "1");
        } else if (up.rfind("EXPORT=", 0) == 0) {
          exportEl = UpperCase(value(7));
        } else if (up.rfind("FILE=", 0) == 0) {
          // Taken as typed, unlike the DIM and element names, because a path may be
          // case-sensitive.
          file = value(5);
        } else if (up.rfind("FROM=", 0) == 0 || up.rfind("TO=", 0) == 0) {
          // Cutting after the first '=' serves both FROM= and TO= although their lengths differ.
          size_t eq = prm.find('=') + 1;
          double t;
          if (!ParseInputDateTime(prm.substr(eq), t)) c.BadParam(prm, "1");
          else (up[0] == 'F' ? from : to) = t;
        } else if (up == "OFF") {
          off = true;
        } else if (up == "LIST") {
          list = true;
        } else {
          return false;
        }
        return true;
      }))
    return c.result;
  if (!c.execute || c.result != "0") return c.result;
  // KEEP, OFF, FILE, FROM and TO only modify an operation and do not count as one. EXPORT without
  // FILE refuses the whole command, even a LIST beside it.
  bool any = every > 0 || list || !dims.empty() || !history.empty() || !exportEl.empty();
  if (!any || (!exportEl.empty() && file.empty())) {
    c.Say("...PERSIST: nothing to do; see PERSIST HELP.");
    return "1";
  }
  // A refused operation does not stop the later ones. LIST comes last so that it shows the effect
  // of the others, and one OFF applies to both DIM= and HISTORY=.
  std::vector<PersistReply> replies;
  if (every > 0) replies.push_back(PersistSetEvery(static_cast<int>(every)));
  if (!dims.empty()) replies.push_back(PersistMark(dims, !off));
  if (!history.empty()) replies.push_back(PersistHistory(history, keep, !off));
  // Stamps are shown to the millisecond: a bound names its whole millisecond.
  const double halfMs = 0.0005 / 86400;
  // With FROM and TO both at second 10.123 the range is 10.1225 to 10.1235, so a row saved at
  // 10.1232 is found.
  if (!exportEl.empty()) replies.push_back(PersistExport(exportEl, file, from - halfMs, to + halfMs));
  if (list) replies.push_back(PersistList());
  std::string result = "0";
  for (const PersistReply& r : replies) {
    for (const std::string& l : r.lines) c.Say(l);
    if (!r.ok) result = "2";
  }
  return result;
}
