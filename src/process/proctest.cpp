// PROCTEST (PLT, TPL): the state of chosen process lines, each condition and
// command as loaded and as resolved, the values of the words they use, the
// CMP results and the FOR/EVERY times. Commands are never run.
#include <cstdio>
#include <cstdlib>

#include "interp/dispatcher.h"
#include "interp/output.h"
#include "platform/clock.h"
#include "process/diagnostics.h"
#include "process/line_conds.h"
#include "process/main_proc.h"

namespace {
const std::string kProcTestHelp = MakeHelp("PROCTEST/PLT/TPL",
    "PROCTEST | PLT | TPL [FL=e|E|?] [HELP] [LINE=|L list] [ID=|I list] [MODE=|M R|E]\n"
    "Shows why lines of the loaded process program (PROC HELP) fire or not, while\n"
    "the program runs; the lines' commands are never run.\n"
    "  LINE=5,7 or L5,7    line numbers (1 = the first process line; PROC LIST\n"
    "                      FILE=... or PROC INFO FL=l shows the numbers)\n"
    "  ID=a,b or Ia,b      lines by their identifier (an ID=name first field)\n"
    "  MODE=E or ME        values by evaluating each word (EVAL); otherwise, and\n"
    "                      by default, by reading it as a DIM address (DIMREAD)\n"
    "For each line it prints the header\n"
    "  PROCESS LINE n (ID:name) [ENABLED|DISABLED - CONDITIONS OK|NO CONDITIONS -\n"
    "  COMMANDS EXECUTED (count) at YYYY.MM.DD.HH.mm.ss.zzz|COMMANDS WAITING (count)]\n"
    "then the line, every condition as loaded and resolved (substitutions and\n"
    "symbols applied), each word followed by its value in brackets, the result of\n"
    "each CMP condition (1 true, 0 false, -1 error), the seconds the conditions have\n"
    "held against FOR and since the last run against EVERY, and every command as\n"
    "loaded and resolved. Times use the clock the process uses (PROC UTCTIME).\n"
    "Conditions CHG, RISE, FALL, AT, SUNRISE, SUNSET, DAYS= and TIME get one more\n"
    "line with their state: the last value seen, the next time they fire, today's\n"
    "weekday or today's window, each with whether it holds.\n"
    "Bad entries print \"...wrong process line pointer\" or \"...process line pointer\n"
    "out of range\"; identifiers that match no line are skipped.\n"
    "Nothing is printed with echo off. Result: 0, or 1 after a parameter not valid\n"
    "(then nothing is shown).\n"
    "Examples:\n"
    "  PLT L2              line 2, values read from the DIMs\n"
    "  PLT L50,31 Ipippo MR   lines 50, 31 and the line with ID=pippo\n"
    "  PROCTEST LINE=7 MODE=E");

// Empty text gives no entry at all, but an empty entry between commas is kept: "5,,7" has three,
// and the middle one is reported as a wrong pointer.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(',', start);
    if (pos == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// The number must reach the end of the text, so "5x" fails. strtol accepts a leading sign and
// clamps a huge value; the caller's range check rejects negative and clamped numbers.
bool WholeNumber(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0';
}

// Times are held in days; 0.5 gives "43200.000".
std::string Seconds(double days) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", days * 86400.0);
  return buf;
}

// Rebuilds the text word by word, adding a value in brackets where ResolveWord finds one. With
// timing set, FOR and EVERY show the elapsed time instead. Despite their names, forSecs and
// everySecs arrive in days, and Seconds converts them. The last four parameters are written only
// when such a word is met, so they carry over from one condition of a line to the next.
std::string ResolvedWords(const std::string& text, bool evaluate, bool timing, double forSecs,
                          double everySecs, std::string& forCfg, std::string& everyCfg, bool& sawFor,
                          bool& sawEvery) {
  std::vector<std::string> words = SplitWords(text);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string shown = words[i];
    std::string up = UpperCase(words[i]);
    if (timing && (up == "FOR" || up == "EVERY")) {
      bool isFor = up == "FOR";
      shown += " " + Seconds(isFor ? forSecs : everySecs) + "s /";
      if (i + 1 < words.size()) {
        // The period word is consumed here, so it is not looked up as a name. With 0.0001 days
        // elapsed, "FOR 10" is shown as "FOR 8.640s / 10".
        ++i;
        shown += " " + words[i];
        (isFor ? forCfg : everyCfg) = words[i];
      }
      (isFor ? sawFor : sawEvery) = true;
    } else if (!words[i].empty()) {
      std::string value;
      if (ResolveWord(words[i], evaluate, value)) shown += "(" + value + ")";
    }
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

// Prints the report of line n. False after an inconsistency (the command ends).
bool ReportLine(const Cmd& c, const TprocProgram& prog, size_t n, bool evaluate) {
  const TprocLine& line = prog.program[n];
  // The loops below index both lists with one counter, so unequal sizes must stop the report
  // before any element is read.
  if (line.condText.size() != line.conds.size()) {
    c.Say("...process line " + std::to_string(n) + " error: conditions inconsistency.");
    return false;
  }
  if (line.cmdText.size() != line.cmds.size()) {
    c.Say("...process line " + std::to_string(n) + " error: commands inconsistency.");
    return false;
  }
  // One consistent copy of the fields the executor changes, and one "now"
  // from the clock the executor uses.
  const TprocLineStatus st = line.Status();
  const double now = ProcNow();
  // falseSince marks the last time the conditions were false, so the difference is how long they
  // have held. While they are false, the time shown is 0.
  const double forDays = st.condsTrue ? now - st.falseSince : 0;
  // lastRun is 0 until the first run, and subtracting it would show the whole date as elapsed
  // time; hasRun prevents that.
  const double everyDays = st.hasRun ? now - st.lastRun : 0;

  std::string header;
  if (!line.id.empty()) header += " (ID:" + line.id + ")";
  header += st.enabled ? " [ENABLED -" : " [DISABLED -";
  header += st.condsTrue ? " CONDITIONS OK -" : " NO CONDITIONS -";
  if (st.hasRun) {
    header += " COMMANDS EXECUTED (" + std::to_string(st.runCount) + ") at " + StampText(st.lastRun) + "]";
  } else {
    header += " COMMANDS WAITING (" + std::to_string(st.runCount) + ")]";
  }
  const std::string title = "PROCESS LINE " + std::to_string(n) + header;
  c.Say("");
  c.Say(title + ":");
  c.Say(" -> " + prog.lines[n]);
  c.Say("CONDITIONS:");
  std::string forCfg, everyCfg;
  bool sawFor = false, sawEvery = false;
  for (size_t i = 0; i < line.conds.size(); ++i) {
    c.Say(" [" + std::to_string(i + 1) + "]: " + line.condText[i]);
    c.Say("   --->   " + ResolvedWords(line.conds[i], evaluate, true, forDays, everyDays, forCfg, everyCfg, sawFor,
                                        sawEvery));
    // words is null for a line without condition words, so the pointer is tested before the entry
    // is read.
    if (line.words && line.words->words[i].kind != CondWord::none) {
      c.Say("   --->   " + ConditionState(*line.words, i, now));
    }
    if (StartsWithNoCase(line.conds[i], "CMP")) {
      // Run raw, as the executor runs it: the condition is already resolved.
      c.Say("   --->   = " + RunQuiet(line.conds[i], true));
    }
  }
  c.Say("COMMANDS:");
  for (size_t i = 0; i < line.cmds.size(); ++i) {
    c.Say(" [" + std::to_string(i + 1) + "]: " + line.cmdText[i]);
    // With timing off these are never written; they only fill the reference parameters.
    std::string unusedF, unusedE;
    bool f = false, e = false;
    c.Say("   --->   " + ResolvedWords(line.cmds[i], evaluate, false, 0, 0, unusedF, unusedE, f, e));
  }
  c.Say(title);
  // The totals cover the whole line: with several FOR conditions the last period is shown, and
  // with none this prints "[FOR: s / ]".
  c.Say(" [FOR: " + (sawFor ? Seconds(forDays) : std::string()) + "s / " + forCfg + "] [EVERY: " +
        (sawEvery ? Seconds(everyDays) : std::string()) + "s / " + everyCfg + "]");
  c.Say("");
  return true;
}
}  // namespace

// Runs a silent eval or read command on the word and takes its output as the value. Output
// starting with "_ERR", in either case, means there is none: the result is false and value keeps
// what it held. REPORT uses this function too.
bool ResolveWord(const std::string& word, bool evaluate, std::string& value) {
  std::string r = RunQuiet((evaluate ? "eval fl=e " : "read fl=e ") + word);
  if (r.size() >= 4 && StartsWithNoCase(r, "_ERR")) return false;
  value = r;
  return true;
}

// Reads all parameters first, then turns identifiers into line numbers and reports the numbers one
// by one. A repeated LINE= or ID= replaces the earlier list.
std::string CmdProcTest(const Params& p) {
  Cmd c(p, kProcTestHelp);
  std::string lineList, idList;
  bool evaluate = false, skip = false;
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& prm = p[i];
    if (StartsWithNoCase(prm, "FL=")) {
      std::string fl = prm.substr(3);
      if (fl.find('?') != std::string::npos) return c.help;
      // A lower-case "e" wins when both letters are present, so FL=Ee turns echo off. With neither
      // letter, echo stays as it was.
      if (fl.find('e') != std::string::npos) {
        c.echo = false;
      } else if (fl.find('E') != std::string::npos) {
        c.echo = true;
      }
      continue;
    }
    if (UpperCase(prm) == "HELP") {
      c.execute = false;
      if (c.Echo()) OutLine(c.help);
      // Parameters after HELP are not read.
      break;
    }
    // Each long form must be tested before its one-letter form: LINE=5 also starts with "L" and
    // would otherwise give the list "INE=5".
    if (StartsWithNoCase(prm, "LINE=")) {
      lineList = prm.substr(5);
    } else if (StartsWithNoCase(prm, "L")) {
      lineList = prm.substr(1);
    } else if (StartsWithNoCase(prm, "ID=")) {
      idList = prm.substr(3);
    } else if (StartsWithNoCase(prm, "I")) {
      idList = prm.substr(1);
    } else if (StartsWithNoCase(prm, "MODE=")) {
      evaluate = EqualsNoCase(prm.substr(5), "E");
    } else if (StartsWithNoCase(prm, "M")) {
      evaluate = EqualsNoCase(prm.substr(1), "E");
    } else {
      c.BadParam(prm);
      // The loop goes on, so further bad parameters are passed to BadParam as well.
      skip = true;
    }
  }
  // The report is nothing but output, so with echo off there is no work to do.
  if (!c.execute || skip || !c.Echo()) return c.result;

  // Holding the shared pointer keeps this program alive until the report ends, even if another one
  // takes its place meanwhile.
  std::shared_ptr<TprocProgram> prog = gMainProc.Program();
  const size_t count = prog ? prog->lines.size() : 0;
  std::vector<std::string> numbers = SplitComma(lineList);
  std::vector<std::string> ids = SplitComma(idList);
  // One mark per identifier, so each takes only the first line that has it.
  std::vector<bool> used(ids.size(), false);
  for (size_t n = 1; n < count; ++n) {
    for (size_t k = 0; k < ids.size(); ++k) {
      if (!used[k] && !ids[k].empty() && ids[k] == prog->program[n].id) {
        numbers.push_back(std::to_string(n));
        used[k] = true;
      }
    }
  }
  for (const std::string& text : numbers) {
    long n;
    if (!WholeNumber(text, n)) {
      c.Say("");
      c.Say("...wrong process line pointer \"" + text + "\"");
      continue;
    }
    if (n < 1 || static_cast<size_t>(n) + 1 > count) {
      c.Say("");
      c.Say("...process line pointer out of range " + text);
      continue;
    }
    // A bad entry above only skips itself, but an inconsistent line ends the whole report.
    if (!ReportLine(c, *prog, static_cast<size_t>(n), evaluate)) break;
  }
  return c.result;
}
