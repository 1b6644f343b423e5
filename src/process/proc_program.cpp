/*
 * Turns the text of a loaded process list into a runnable program in two passes.
 * RewriteProcessLines works on text alone: it splits a line at ";" into conditions and one last
 * field of commands, splits that field at "|", adds the silent flags and drops a line that has an
 * empty or "0" field. BuildProgram then gives each kept line to BuildProcLine, which splits it
 * again, resolves it and resets its run state. Both passes keep the header as element 0, so a line
 * number is also an index.
 */
#include "process/proc_program.h"

#include <cmath>

#include "expr/value.h"
#include "interp/command.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"
#include "platform/clock.h"
#include "process/line_conds.h"

namespace {
// Empty parts are kept, and even empty text gives one part, so callers may use back() unchecked:
// "a;;b" gives "a", "" and "b".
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

std::string Join(const std::vector<std::string>& parts, char sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

// Every "FL=" word of the line gets a lower-case "e": its "E"s turn into
// "e", or one is inserted after "FL=". Words inside a quoted string are
// data, not flags.
std::string SilenceFlagWords(const std::string& line) {
  std::vector<std::string> words = SplitAt(line, ' ');
  bool inString = false;
  for (std::string& w : words) {
    // The state before the word decides: in SAY "a FL=E b" the word "a opens the string, so FL=E
    // is left alone.
    bool quoted = inString;
    if (expr::HasOddQuotes(w)) inString = !inString;
    if (quoted || !StartsWithNoCase(w, "FL=")) continue;
    if (w.find_first_of("Ee") != std::string::npos) {
      for (char& ch : w) {
        if (ch == 'E') ch = 'e';
      }
    } else {
      // Index 3 is just past "FL=", so FL=l becomes FL=el.
      w.insert(3, "e");
    }
  }
  return Join(words, ' ');
}

std::string RewriteCondition(const std::string& field) {
  std::string c = CompactSpaces(field);
  if (StartsWithNoCase(c, "CMP ")) return "CMP FL=e " + c.substr(4);
  // Periods are not checked here; BuildProcLine turns an invalid FOR or EVERY into "0".
  if (StartsWithNoCase(c, "EVERY ") || StartsWithNoCase(c, "FOR ") || StartsWithNoCase(c, "ID=") || c == "1") return c;
  TcondWord word;
  if (ParseConditionWord(c, word)) return c;
  return "0";
}

std::string RewriteCommand(const std::string& part) {
  std::string c = CompactSpaces(part);
  if (c.empty()) return c;
  std::vector<std::string> words = SplitWords(c);
  bool sawFlags = false;
  bool inString = false;
  for (std::string& w : words) {
    bool quoted = inString;
    if (expr::HasOddQuotes(w)) inString = !inString;
    if (!quoted && StartsWithNoCase(w, "FL=")) {
      w += 'e';
      sawFlags = true;
    }
  }
  // The flag is glued to the first word, so WAIT 5 becomes WAIT FL=e 5. The early return for an
  // empty command keeps words[0] valid.
  if (!sawFlags) words[0] += " FL=e";
  return Join(words, ' ');
}
}  // namespace

std::vector<std::string> RewriteProcessLines(const std::vector<std::string>& loaded) {
  std::vector<std::string> kept;
  if (loaded.empty()) return kept;
  kept.push_back(loaded[0]);
  for (size_t i = 1; i < loaded.size(); ++i) {
    std::string line = SilenceFlagWords(CompactSpaces(loaded[i]));
    std::vector<std::string> fields;
    if (line.find(';') == std::string::npos) {
      // Without a ";" there is no condition; the "0" field makes the validity check below drop the
      // line.
      fields = {"0", ""};
    } else {
      fields = SplitAt(line, ';');
    }
    for (size_t f = 0; f + 1 < fields.size(); ++f) fields[f] = RewriteCondition(fields[f]);
    std::vector<std::string> cmds = SplitAt(fields.back(), '|');
    for (std::string& c : cmds) c = RewriteCommand(c);
    fields.back() = Join(cmds, '|');
    bool valid = true;
    for (const std::string& f : fields) {
      if (f.empty() || f == "0") valid = false;
    }
    if (valid) kept.push_back(Join(fields, ';'));
  }
  return kept;
}

void BuildProcLine(const std::string& line, double now, TprocLine& out) {
  std::vector<std::string> fields = SplitAt(line, ';');
  out.cmds = SplitAt(fields.back(), '|');
  fields.pop_back();
  out.conds = std::move(fields);
  out.id.clear();
  // The ID field is taken out before the copies below, so conds, condText and words share indexes
  // that start at the first condition.
  if (!out.conds.empty() && StartsWithNoCase(out.conds[0], "ID=")) {
    out.id = out.conds[0].substr(3);
    out.conds.erase(out.conds.begin());
  }
  out.forTime = 0;
  out.everyTime = 0;
  for (std::string& c : out.conds) {
    double* target = nullptr;
    size_t skip = 0;
    if (StartsWithNoCase(c, "EVERY ")) {
      target = &out.everyTime;
      skip = 6;
    } else if (StartsWithNoCase(c, "FOR ")) {
      target = &out.forTime;
      skip = 4;
    }
    if (!target) continue;
    double d = ParseDuration(std::string_view(c).substr(skip));
    if (d < 0) {
      // condText is copied after this loop, so an invalid period is also reported as "0".
      c = "0";
    } else {
      *target = d;
    }
  }
  out.condText = out.conds;
  out.cmdText = out.cmds;
  for (std::string& c : out.conds) c = ApplySymbols(ApplySubstitutions(c));
  for (std::string& c : out.cmds) c = ApplySymbols(ApplySubstitutions(c));
  // The condition words with state, read from the resolved text (symbols
  // may name the values); one that no longer reads after resolving never
  // holds, as an invalid FOR.
  out.words.reset();
  // The words table is made at the first condition word and stays null for a line without one, so
  // readers must test the pointer. Once made, it has one entry per condition.
  for (size_t i = 0; i < out.conds.size(); ++i) {
    if (!LooksLikeConditionWord(out.condText[i])) continue;
    if (!out.words) {
      out.words = std::make_shared<TlineConds>();
      out.words->words.resize(out.conds.size());
    }
    if (!ParseConditionWord(out.conds[i], out.words->words[i])) {
      out.words->words[i] = TcondWord();
      out.conds[i] = "0";
    }
  }
  out.falseSince.store(now);
  out.lastRun.store(0);
  // On the monotonic clock: false since now, and last run as long ago as
  // date-time 0 is from now.
  int64_t mono = MonotonicMs();
  out.falseSinceMs.store(mono);
  // now counts days: a value of 2.5 puts the last run 216,000,000 ms before mono.
  out.lastRunMs.store(mono - std::llround(now * 86400000.0));
  out.runCount.store(0);
  out.enabled.store(true);
  out.condsTrue.store(false);
  out.hasRun.store(false);
}

std::shared_ptr<TprocProgram> BuildProgram(const std::vector<std::string>& kept, double now) {
  auto prog = std::make_shared<TprocProgram>(kept.size());
  prog->lines = kept;
  // The header is built too, only to keep program[n] and lines[n] on the same line.
  for (size_t i = 0; i < kept.size(); ++i) BuildProcLine(kept[i], now, prog->program[i]);
  return prog;
}
