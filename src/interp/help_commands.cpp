/*
 * Answers INFO, INFOPAGE and MAN. INFO works word by word: its Parse callback prints a topic or
 * live data as soon as it meets the word. INFOPAGE and MAN share HelpPageCommand, which only
 * collects words while parsing and then lets BuildHelpPage assemble one text to print, save or
 * both. BuildHelpPage takes topic texts from InfoTopic and command texts from CommandHelpText,
 * which runs the command itself through Dispatch and uses what it returns. In either text it
 * relies on a title line starting "Info: " or "Help: " to tell a real page from an unknown word.
 */
#include "interp/help_commands.h"

#include <cstdio>
#include <fstream>

#include "dim/dim_commands.h"
#include "interp/command_table.h"
#include "interp/dispatcher.h"
#include "interp/info_topics.h"
#include "interp/output.h"
#include "interp/substitutions.h"
#include "platform/clock.h"
#include "web/web_server.h"

namespace {
const std::string kInfoHelp = MakeHelp("INFO",
    "INFO [FL=e|E|?] [HELP] word ...\n"
    "Shows topic pages and live information. Every word is handled on its own, in\n"
    "order:\n"
    "  topic key     the page of that topic (INFO SHELL, INFO COM:UDP, ...);\n"
    "                INFOPAGE with no word shows every topic, with their keys\n"
    "  SUB_FILE, SYM_FILE   the file the substitutions / symbols were loaded from\n"
    "  SUB_DATA, SYM_DATA   every entry of the substitution / symbol table\n"
    "  DIM           the list of all DIMs (name, type, size, connections)\n"
    "  DIM=name      one DIM with its data; for a ZEB DIM, DIM=name.RX.UP lists\n"
    "                only the events named\n"
    "  DIMH=name     the same with the values in hexadecimal\n"
    "  DIMSPLIT=n    values per line for the DIM= and DIMH= words after it\n"
    "                (0 or not a number: the default, 4)\n"
    "  WEB           the web server's state, its users and tokens (names and\n"
    "                roles only)\n"
    "A word that is neither gets INFO err.1: parameter \"WORD\" not valid. and the\n"
    "result 1; the other words are still shown. Result: 0.\n"
    "Secrets (KEY=, KMOD=, PWD= values) are never shown in DIM listings.\n"
    "Examples:\n"
    "  INFO INTRO             what ZOLMA is, and where to start\n"
    "  INFO SHELL             the keys of the line editor\n"
    "  INFO DIMSPLIT=8 DIM=TANK   the DIM TANK, 8 values per line");

const std::string kInfoPageHelp = MakeHelp("INFOPAGE",
    "INFOPAGE [FL=e|E|?] [HELP] [key ...] [SEARCH=|S=text] [ISEARCH=|IS=text]\n"
    "         [FILE=path|FILE=_]\n"
    "Gathers topic pages (the pages of INFO) into one page and shows it. Without\n"
    "keys it takes every topic: the classic list, then the topics added since\n"
    "(COM:MQTT, ...). Topics sharing one text are shown once.\n"
    "  key           a topic key (a word without \"=\"), for example COM:UDP\n"
    "  SEARCH=text   keeps only the pages holding text (case-sensitive); the head\n"
    "                lists every hit as KEY line n, the pages show numbered lines\n"
    "  ISEARCH=text  the same without regard to case (S= and IS= are short forms)\n"
    "  FILE=path     also saves the page to a file; FILE=_ names it\n"
    "                ZOLMA_V3.5_INFO_YYYY.MM.DD.HH.mm.ss.zzz.cvinfo (UTC time) in\n"
    "                the program's directory\n"
    "A key that is no topic gives the page \"[KEY] ERROR\". A word with \"=\" that is\n"
    "none of the above gets the standard parameter error (result 1).\n"
    "Result: 0, or 1 after a parameter not valid.\n"
    "Examples:\n"
    "  INFOPAGE INTRO INSTALL     two topic pages\n"
    "  INFOPAGE IS=udp            every topic line mentioning UDP\n"
    "  INFOPAGE FL=e FILE=_       save every topic to a file, silently");

const std::string kManHelp = MakeHelp("MAN",
    "MAN [FL=e|E|?] [HELP] [command ...] [SEARCH=|S=text] [ISEARCH=|IS=text]\n"
    "    [FILE=path|FILE=_]\n"
    "Gathers the help texts of commands into one manual page and shows it. Without\n"
    "command words it takes every command: the classic list, then the commands\n"
    "added since (PERSIST, ...). A command reached by several words (QUIT, EXIT,\n"
    "...) is shown once.\n"
    "  command       a command word, for example DIMNEW\n"
    "  SEARCH=text   keeps only the pages holding text (case-sensitive); the head\n"
    "                lists every hit as COMMAND line n, the pages show numbered\n"
    "                lines\n"
    "  ISEARCH=text  the same without regard to case (S= and IS= are short forms)\n"
    "  FILE=path     also saves the page to a file; FILE=_ names it\n"
    "                ZOLMA_V3.5_MAN_YYYY.MM.DD.HH.mm.ss.zzz.cvman (UTC time) in\n"
    "                the program's directory\n"
    "A word that is no command gives the page \"[WORD] ERROR\". A word with \"=\" that\n"
    "is none of the above gets the standard parameter error (result 1).\n"
    "Result: 0, or 1 after a parameter not valid.\n"
    "Examples:\n"
    "  MAN QUIT EXIT          the exit command's page, once\n"
    "  MAN IS=echo            every help line mentioning echo, numbered\n"
    "  MAN FL=e FILE=_        save the whole manual to a file, silently");

// The order here is the order of the pages in MAN without words. Words that share one page may all
// be listed, because BuildHelpPage drops a word whose page was already handled. Commands missing
// here still appear, appended by ManAllCommands.
const std::vector<std::string> kManDefault = {
    "END", "QUIT", "EXIT", "FINISH", "INFO", "INFOPAGE", "MAN", "CLRS", "PRINTLINE", "HEAPSTS",
    "MGRHEAPSTS", "FLAG", "LOADSYM", "LOADSUB", "PROMPT", "MACRO", "PROC", "DIMNEW", "NEWDIM", "DIMDEL",
    "DELDIM", "DIMDELALL", "DELALLDIM", "DIMOP", "STAT", "DIMSTAT", "EMPTYQ", "READ", "DIMREAD", "WRITE",
    "DIMWRITE", "EVAL", "PUT", "PUTVAL", "CMP", "IF", "COM", "SEND", "SND", "DIMSEND",
    "OS", "EXE", "DIMEXE", "TESTCRYP", "ZEBCONFR", "ZEBCONFW", "ZEBUPDATE", "PROCTEST", "PLT", "TPL",
    "LOG", "ZEBUPD", "REPORT", "REP", "SWAP", "DIMSWAP"};

// Yields one line more than there are newlines: "a\nb\n" gives "a", "b" and "", and empty text
// gives one empty line. The indexes of the result are the line numbers BuildHelpPage reports.
std::vector<std::string> SplitNewlines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find('\n', start);
    if (pos == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Keeps empty parts: "PUT/PUTVAL" gives two names, "A//B" three with an empty one in the middle.
// BuildHelpPage applies it to the title line to learn every name of a page.
std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Pads to three places so that numbers up to 999 line up: 7 becomes "  7: ". Larger numbers just
// widen the field.
std::string NumberedLine(size_t k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3zu: ", k);
  return buf;
}

// Accepts only text that is a number to its last character: "8" gives 8, while "8x" stops at the x
// and fails. Empty text needs its own test, since strtol would end on the terminator and look like
// a valid 0. On failure out is left alone, so the caller has to set its own fallback.
bool ParseSplit(const std::string& text, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// INFOPAGE and MAN: one handler body, told apart by `source`.
std::string HelpPageCommand(const Params& p, HelpSource source) {
  const bool topics = source == HelpSource::topics;
  Cmd c(p, topics ? kInfoPageHelp : kManHelp);
  std::vector<std::string> items;
  std::string search, file;
  bool searching = false, ignoreCase = false, toFile = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        // The text is taken from prm, not up, so it keeps its case, and it is cut at the first
        // "=", so S=a=b looks for a=b. A later search word replaces an earlier one completely,
        // which is why both branches set ignoreCase.
        if (StartsWithNoCase(prm, "SEARCH=") || StartsWithNoCase(prm, "S=")) {
          search = prm.substr(prm.find('=') + 1);
          searching = true;
          ignoreCase = false;
        } else if (StartsWithNoCase(prm, "ISEARCH=") || StartsWithNoCase(prm, "IS=")) {
          search = prm.substr(prm.find('=') + 1);
          searching = true;
          ignoreCase = true;
        } else if (StartsWithNoCase(prm, "FILE=")) {
          file = prm.substr(5);
          toFile = true;
        } else if (prm.find('=') == std::string::npos) {
          // Stored in upper case because BuildHelpPage compares items exactly with the names in
          // the page titles.
          items.push_back(up);
        } else {
          return false;
        }
        return true;
      }))
    return c.result;
  if (!c.execute) return c.result;
  // Built even with echo off, because a silent run such as INFOPAGE FL=e FILE=_ still needs the
  // text for its file.
  std::string page = BuildHelpPage(source, items, search, searching, ignoreCase);
  if (c.Echo()) {
    OutLine("");
    OutLine(page);
    OutLine("");
  }
  if (toFile && !page.empty()) {
    if (file == "_") {
      // Overwrites the "_" itself, so the messages below show the generated name. The path is
      // relative to the current directory.
      file = std::string(topics ? "./ZOLMA_V3.5_INFO_" : "./ZOLMA_V3.5_MAN_") + StampText(NowUtc()) +
             (topics ? ".cvinfo" : ".cvman");
    }
    const char* what = topics ? "info pages" : "manual pages";
    if (c.Echo()) {
      OutLine("");
      OutLine(std::string("...saving ZOLMA ") + what + " file " + file);
    }
    // Binary mode writes the newlines unchanged, and trunc replaces the contents of an existing
    // file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    bool ok = static_cast<bool>(out);
    if (ok) {
      out.write(page.data(), static_cast<std::streamsize>(page.size()));
      // Closed before the test because buffered bytes may be written out only now; a failure at
      // this point, for instance on a full disk, sets the fail state that ok then picks up.
      out.close();
      ok = !out.fail();
    }
    if (!ok && c.Echo()) OutLine(std::string("...error saving ZOLMA ") + what + " file " + file);
  }
  return c.result;
}
}  // namespace

const std::vector<std::string>& ManDefaultCommands() { return kManDefault; }

const std::vector<std::string>& ManAllCommands() {
  // The classic list first, as it always was; every command word added
  // since then follows in table order.
  static const std::vector<std::string> all = [] {
    // Built once, on the first call, so a command word has to be in the table by then to be
    // included. Each word is tested against the growing list, so one that CommandWords gives twice
    // is still added once.
    std::vector<std::string> l = kManDefault;
    for (const std::string& w : CommandWords()) {
      bool listed = false;
      for (const std::string& d : l) listed = listed || d == w;
      if (!listed) l.push_back(w);
    }
    return l;
  }();
  return all;
}

std::string CommandHelpText(const std::string& upperWord) {
  // "?" and TEST are answered by the dispatcher itself and carry no help
  // text: asking them would print instead.
  if (upperWord.empty() || upperWord == "?" || upperWord == "TEST") return std::string();
  // The help text comes back as the command's result, so MAN covers a command only if it answers
  // fl=e? in this way. BuildHelpPage looks for the title line, so an answer without one becomes an
  // ERROR page.
  return Dispatch(upperWord + " fl=e?", true);
}

std::string BuildHelpPage(HelpSource source, const std::vector<std::string>& given, const std::string& search,
                          bool searching, bool ignoreCase) {
  const bool topics = source == HelpSource::topics;
  const std::string marker = topics ? "Info: " : "Help: ";
  // No words means the full default list. The reference avoids a copy and stays valid because both
  // default lists are static.
  const std::vector<std::string>& items =
      given.empty() ? (topics ? InfoPageAllTopics() : ManAllCommands()) : given;
  // The needle is upper-cased once, the lines one by one in the loop. The head still prints the
  // search text as it was typed.
  const std::string needle = ignoreCase ? UpperCase(search) : search;
  // seen collects the names of pages already handled, hits the matches listed in the head. The
  // head can therefore be written only after the pages are gathered.
  std::vector<std::string> seen, hits;
  std::string pages;
  for (const std::string& item : items) {
    std::string text = topics ? InfoTopic(item) : CommandHelpText(item);
    std::vector<std::string> lines = SplitNewlines(text);
    const std::string* title = nullptr;
    for (const std::string& l : lines) {
      // A line shorter than the marker simply compares unequal. title points into lines and is
      // valid only for this turn of the outer loop.
      if (l.compare(0, marker.size(), marker) == 0) {
        title = &l;
        break;
      }
    }
    // Unknown words are reported even during a search. They are not entered in seen, so naming one
    // twice gives two ERROR pages.
    if (!title) {
      pages += "\n\n[" + item + "] ERROR\n\n";
      continue;
    }
    // For the topics PUT and PUTVAL, the title "Info: PUT/PUTVAL" puts both names into seen at the
    // first word, and the second is skipped. During a search a page is marked even without a hit,
    // so its other names do not search it again.
    if (IndexOfText(seen, item) >= 0) continue;
    for (const std::string& name : SplitAt(title->substr(marker.size()), '/')) seen.push_back(CompactSpaces(name));
    if (!searching) {
      pages += "\n\n[" + item + "]" + text;
      continue;
    }
    bool any = false;
    for (size_t k = 0; k < lines.size(); ++k) {
      bool kept = ignoreCase ? UpperCase(lines[k]).find(needle) != std::string::npos
                             : lines[k].find(needle) != std::string::npos;
      if (kept) {
        hits.push_back(item + " line " + std::to_string(k));
        any = true;
      }
    }
    if (!any) continue;
    std::string numbered;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k) numbered += "\n" + NumberedLine(k);
      numbered += lines[k];
    }
    pages += "\n\n[" + item + "]" + numbered;
  }
  std::string head = "ZOLMA_V3.5\n";
  head += topics ? "Info: " : "Commands: ";
  // Repeats the words as requested, including unknown ones and those whose page appears under
  // another name.
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) head += ' ';
    head += items[i];
  }
  head += "\n";
  if (searching) {
    head += (ignoreCase ? "ISearch:  " : "Search:   ") + search + "\n";
    for (const std::string& h : hits) head += "> " + h + "\n";
  }
  head += "\n\n";
  return head + pages;
}

std::string CmdInfo(const Params& p) {
  Cmd c(p, kInfoHelp);
  // Affects only words to its right: in INFO DIM=A DIMSPLIT=8 DIM=B, A is listed with 0 and B with
  // 8.
  int split = 0;
  c.Parse([&](const std::string& prm, const std::string& up) {
    // The live words named here must match the branches below, or a word would give another result
    // with echo off than with echo on.
    if (!c.Echo()) {
      // Nothing is shown without echo, but an unknown word still sets the
      // result.
      if (up == "SUB_FILE" || up == "SYM_FILE" || up == "SUB_DATA" || up == "SYM_DATA" || up == "DIM" || up == "WEB" ||
          StartsWithNoCase(prm, "DIM=") || StartsWithNoCase(prm, "DIMH=") || StartsWithNoCase(prm, "DIMSPLIT=")) {
        return true;
      }
      return !InfoTopic(up).empty();
    }
    if (up == "SUB_FILE" || up == "SYM_FILE") {
      PrintTableFile(up == "SYM_FILE", c);
    } else if (up == "SUB_DATA" || up == "SYM_DATA") {
      PrintTableData(up == "SYM_DATA", c);
    } else if (up == "DIM") {
      // Passes a fixed 4, so DIMSPLIT= has no effect on the plain list.
      ListDims("", 4, false);
    } else if (StartsWithNoCase(prm, "DIM=")) {
      // The name is cut from up and so is passed on in upper case; 4, 5 and 9 in these branches
      // are the lengths of the prefixes.
      ListDims(up.substr(4), split, false);
    } else if (StartsWithNoCase(prm, "DIMH=")) {
      ListDims(up.substr(5), split, true);
    } else if (StartsWithNoCase(prm, "DIMSPLIT=")) {
      // A bad number is no parameter error: it goes back to 0, even after an earlier valid
      // DIMSPLIT=.
      if (!ParseSplit(prm.substr(9), split)) split = 0;
    } else if (up == "WEB") {
      for (const std::string& l : WebStateLines()) OutLine(l);
    } else {
      // Topics are tried last, so a live word such as DIM or WEB wins over a topic key spelled the
      // same.
      std::string text = InfoTopic(up);
      if (text.empty()) return false;
      OutLine(text);
    }
    return true;
  });
  return c.result;
}

std::string CmdInfoPage(const Params& p) { return HelpPageCommand(p, HelpSource::topics); }
std::string CmdMan(const Params& p) { return HelpPageCommand(p, HelpSource::commands); }
