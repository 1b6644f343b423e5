/*
 * Runs the lines of a list as commands, one after the other. CmdMacro parses its words, has
 * LoadList deliver the lines, reserves a nesting level, hands the lines to Dispatch and then gives
 * the level back. The level counter is shared by all threads, so nested macros and macros running
 * side by side draw on the same limit. When output is to be silent, SilenceLine first rewrites
 * each line so that its flags carry the letter e.
 */
#include "interp/macro.h"

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "interp/lists.h"

// Levels reserved at the moment. CmdMacro raises it only through a compare-and-exchange against
// the limit, and each successful reservation must be matched by one release.
std::atomic<int32_t> gMacroNest{0};
// The limit that CmdMacro reads once per call. The help text below states 5 as fixed words, so a
// new default has to be changed there as well.
std::atomic<int32_t> gMacroNestMax{5};

namespace {
const std::string kMacroHelp = MakeHelp("MACRO",
    "MACRO FILE=name | RAM=base64 [LIST] [FL=e|E|V|v|?] [HELP]\n"
    "Runs the command lines of a list file (entry lines \\\\\\command) one after\n"
    "the other. Macros may call macros up to 5 levels deep. The line _MACROEND\n"
    "ends the macro. LIST loads the macro without running it (with FL=V its\n"
    "lines are shown). FL=V shows every line before it runs. zolma.ini is run\n"
    "this way at start-up.\n"
    "Example: MACRO FILE=setup.txt   (a file of lines such as \\\\\\dimnew n=T t=I32)");
}  // namespace

// Makes sure the line carries a lower-case e among its FL= letters and keeps the other letters:
// "FL=EV" becomes "FL=eV", "FL=V" becomes "FL=eV", and "dimnew n=T" becomes "dimnew fl=e n=T". The
// line must hold at least one word, because the flag is attached to the first.
std::string SilenceLine(const std::string& line) {
  std::vector<std::string> words = SplitWords(line);
  bool sawFlags = false;
  for (std::string& w : words) {
    if (!StartsWithNoCase(w, "FL=")) continue;
    sawFlags = true;
    bool hasE = false;
    for (size_t i = 3; i < w.size(); ++i) {
      if (w[i] == 'E' || w[i] == 'e') hasE = true;
    }
    if (hasE) {
      // Starts at 3 to pass over "FL=". An upper-case E is turned into e, so no E remains beside
      // it.
      for (size_t i = 3; i < w.size(); ++i) {
        if (w[i] == 'E') w[i] = 'e';
      }
    } else {
      w.insert(3, "e");
    }
  }
  if (!sawFlags) words[0] += " fl=e";
  std::string r;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) r += ' ';
    r += words[i];
  }
  return r;
}

std::string CmdMacro(const Params& p) {
  Cmd c(p, kMacroHelp);
  std::string source;
  bool listOnly = false;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (up.rfind("FILE=", 0) == 0 || up.rfind("RAM=", 0) == 0) {
          // The first source wins; later FILE= or RAM= words are accepted but ignored. The
          // original spelling is stored, not the upper-case form, because Base64 data and file
          // names on this platform depend on case.
          if (source.empty()) source = prm;
          return true;
        }
        if (up == "LIST") {
          listOnly = true;
          return true;
        }
        return false;
      }))
    return c.result;
  if (!c.execute) return c.result;
  bool verbose = c.HasLetter('V') || c.HasLetter('v');
  bool isRam = StartsWithNoCase(source, "RAM=");
  if (isRam) {
    c.Say("...loading macro RAM data ...");
  } else {
    // Without a source word the name stays empty, LoadList recognises no prefix and returns an
    // empty string, and the call ends with the load error below.
    std::string name = StartsWithNoCase(source, "FILE=") ? source.substr(5) : "";
    c.Say("...loading macro file " + CurrentDirJoin(name) + " ...");
  }
  // The header is requested so that a list without entries is not taken for a load error. It
  // occupies index 0 of the lines, which is why the run loop starts at 1.
  std::string text = LoadList(source, true);
  if (text.empty()) {
    c.Say("...load error.");
    return "";
  }
  c.Say("...loaded.");
  std::vector<std::string> lines = SplitLineBreaks(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  int32_t nestMax = gMacroNestMax.load();
  if (listOnly && verbose && c.Echo()) {

    c.Say("[current macro nest = " + std::to_string(gMacroNest.load()) + "/" + std::to_string(nestMax) + "]");
    for (size_t i = 0; i < lines.size(); ++i) {
      c.Say("Macro cmd line " + std::to_string(i) + ": " + CompactSpaces(lines[i]));
    }
    c.Say("");
  }
  // Reserve a nesting level atomically, so macros on two threads count together.
  int32_t nest = gMacroNest.load();
  bool reserved = false;
  while (nest < nestMax) {
    // On failure compare_exchange_weak loads the current value into nest, so the loop tests the
    // limit again with fresh data. With a limit of 5, a macro that finds 4 moves the counter to 5,
    // and the next one finds 5 and is skipped.
    if (gMacroNest.compare_exchange_weak(nest, nest + 1)) {
      reserved = true;
      break;
    }
  }
  if (!reserved) {
    int32_t cur = gMacroNest.load();
    if (cur > nestMax) gMacroNest.store(nestMax);
    if (verbose) {
      c.Say(" !!! current macro nest " + std::to_string(gMacroNest.load()) + " >= " + std::to_string(nestMax) + " !!!");
      c.Say(" !!! macro skipped !!!");
    }
    return "";
  }
  // LIST passes through the reservation as well, so it has to return its level before leaving.
  if (listOnly) {
    gMacroNest.fetch_sub(1);
    return "";
  }
  bool silent = !HasFlag(cvf_echo) || !c.echo;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Skips result lines, which LoadList marks with a leading ">", and lines too short to be a
    // command.
    if (lines[i].size() < 2 || lines[i][0] == '>') continue;
    std::string line = CompactSpaces(lines[i]);
    if (UpperCase(line) == "_MACROEND") {
      if (verbose) c.Say(std::to_string(i) + "> " + line + " ...");
      break;
    }
    // Comes after the _MACROEND test, which needs the unchanged line, and before the message, so
    // FL=V shows the line as it is dispatched.
    if (silent) line = SilenceLine(line);
    if (verbose) c.Say(std::to_string(i) + "> " + line + " ...");
    // The level stays reserved while the command runs, so a macro started from this line counts
    // one deeper. The loop does not look at the outcome and goes on with the next line.
    Dispatch(line, silent, false);
  }
  int32_t cur = gMacroNest.load();
  // Releases the level without letting the counter fall below zero. That matters if the counter
  // was set back to a lower limit while macros were running, as more releases than counted levels
  // can then follow.
  while (cur > 0 && !gMacroNest.compare_exchange_weak(cur, cur - 1)) {
  }
  return "";
}
