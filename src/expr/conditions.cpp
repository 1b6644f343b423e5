// PUTVAL, CMP and IF: commands that build EVAL, CMP and branch lines and
// run them through the dispatcher. PUTVAL hands its result to DIMWRITE's
// conversion directly (a value is data, never parameters).
#include "dim/dim_commands.h"
#include "dim/dim_value.h"
#include "expr/commands.h"
#include "expr/dim_access.h"
#include "expr/value.h"
#include "interp/dispatcher.h"

namespace {
const std::string kPutHelp = MakeHelp("PUTVAL/PUT",
    "PUTVAL [FL=flags] destination expression ...\n"
    "Evaluates the expression (as EVAL does) and writes the result into the\n"
    "destination DIM element, converted to the element's type as DIMWRITE does.\n"
    "Examples: PUT BUBU.3 BUBU.0 + BUBU.99   PUT ZAZA.0 ''   PUT T.0 NOWUTC\n"
    "Returns \"0\" when stored, else \"_ERR_\". FL=V verbose; FL=H help (cancels).");
const std::string kCmpHelp = MakeHelp("CMP",
    "CMP [FL=flags] operator expression1 , expression2\n"
    "Evaluates both expressions and compares the results with the operator\n"
    "(= <> < > <= >=, a word of its own, anywhere on the line): as numbers when\n"
    "both read as numbers, else as texts. The \",\" must stand alone.\n"
    "Returns \"1\" true, \"0\" false, \"-1\" error. FL=V verbose.\n"
    "Examples: CMP > TANK.0 , 30   CMP = BUS.UP.A1.K1 , 1   CMP = NAMES.0 , 'hall'");
const std::string kIfHelp = MakeHelp("IF",
    "IF [FL=flags] CMP ... THEN command ... ELSE command ...\n"
    "Runs the CMP; on \"1\" runs the THEN command, on \"0\" the ELSE command\n"
    "(either may be left out). FL= words in the three parts follow IF's echo.\n"
    "Returns the result of the command run, or of the CMP, or \"-1\".\n"
    "Example: IF CMP > T.0 , 30 THEN printline warm ELSE printline cold");

// FL= handling shared by PUTVAL and CMP: "?" (help text), "e"/"E", "V"/"v"
// verbose on, and, when `hStops`, "H"/"h" (help, cancel, end of scan).
enum class FlagStep { next, help, stop };
// "?" is tested before anything else, so a help request returns with c and `verbose` unchanged.
// Small "e" wins over "E" when a word holds both. Letters add up in c.letters over several FL=
// words, and `verbose` is only ever switched on here, so the caller must start it at false.
FlagStep TakeFlags(Cmd& c, std::string_view fl, bool& verbose, bool hStops) {
  if (fl.find('?') != std::string_view::npos) return FlagStep::help;
  if (fl.find('e') != std::string_view::npos) c.echo = false;
  else if (fl.find('E') != std::string_view::npos) c.echo = true;
  c.letters.append(fl);
  if (fl.find_first_of("Vv") != std::string_view::npos) verbose = true;
  // CMP passes hStops as false: for it "H" is merely one more recorded letter, and its help comes
  // from the word HELP instead.
  if (hStops && fl.find_first_of("Hh") != std::string_view::npos) {
    c.execute = false;
    c.Say(c.help);
    return FlagStep::stop;
  }
  return FlagStep::next;
}

bool IsCmpOperator(const std::string& w) {
  return w == "=" || w == ">" || w == "<" || w == ">=" || w == "<=" || w == "<>";
}

// Compares texts by character codes, a prefix being smaller.
int CompareText(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  // std::string::compare promises only a sign, so the result is brought to -1, 0 or 1, the same
  // scale CmdCmp uses for numbers.
  return c < 0 ? -1 : c > 0;
}

// `op` must have passed IsCmpOperator: any other text would fall through to the last line and be
// judged as ">=". CmdCmp calls this only after an operator was found.
bool Holds(const std::string& op, int order) {
  if (op == "=") return order == 0;
  if (op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == ">") return order > 0;
  if (op == "<=") return order <= 0;
  return order >= 0;  // ">="
}

// IF's echo applied to the FL= words of one of its lines.
std::string AdjustFlags(const std::string& line, bool echo) {
  if (line.empty()) return line;
  std::vector<std::string> words = SplitWords(line);
  std::string out;
  out.reserve(line.size() + 2);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& w = words[i];
    if (StartsWithNoCase(w, "FL=")) {
      // Position 3 is the first letter after "FL=". With echo off, "FL=V" becomes "FL=eV" and
      // "FL=EV" becomes "FL=eV". A line without an FL= word gets none added, so the command run
      // keeps its own default.
      if (w.find_first_of("eE", 3) == std::string::npos) {
        w.insert(3, 1, echo ? 'E' : 'e');
      } else {
        for (size_t k = 3; k < w.size(); ++k) {
          if (echo && w[k] == 'e') w[k] = 'E';
          else if (!echo && w[k] == 'E') w[k] = 'e';
        }
      }
    }
    if (i) out += ' ';
    out += w;
  }
  return out;
}

std::string WithoutKeyword(const std::string& section) {
  std::string s = CompactSpaces(section);
  // THEN and ELSE both have four letters, so five characters cover the keyword and its blank:
  // "THEN printline warm" gives "printline warm". A keyword standing alone, or a section never
  // opened, gives an empty text, which CmdIf takes as "no command".
  return s.size() > 5 ? s.substr(5) : std::string();
}
// Stores a single quote character into the STR element at `address`:
// DIMWRITE's "0", or "3" when the write fails.
std::string StoreLoneQuote(const std::string& address) {
  TdimVal q;
  q.text = "'";
  return WriteDimValue(address, q) ? "0" : "3";
}
}  // namespace

// Collects the words, reads the destination, evaluates the expression by dispatching an EVAL line,
// then stores the value. The steps stay in this order so that a bad address ends the command
// before the expression is evaluated.
std::string CmdPutVal(const Params& p) {
  Cmd c(p, kPutHelp);
  bool verbose = false;
  std::string dest, expression;
  bool inString = false;  // inside a string literal of the expression FL= words are text
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    if (!inString && StartsWithNoCase(w, "FL=")) {
      FlagStep s = TakeFlags(c, std::string_view(w).substr(3), verbose, true);
      if (s == FlagStep::help) return c.help;
      if (s == FlagStep::stop) break;
      continue;
    }
    // The first word that is not a flag is the destination. It takes no part in the quote count,
    // which follows the expression alone.
    if (dest.empty()) {
      dest = w;
    } else {
      if (!expression.empty()) expression += ' ';
      expression += w;
      // A word with an odd number of quotes opens or closes a literal. In PUT T.0 'a FL=V b' the
      // word 'a opens it, so FL=V is stored as text, and b' closes it again.
      if (expr::HasOddQuotes(w)) inString = !inString;
    }
  }
  // From here on each early return reports failure; the result turns to "0" only after a
  // successful write. FL=H also ends here with "_ERR_", since it clears c.execute.
  c.result = "_ERR_";
  if (!c.execute || dest.empty() || expression.empty()) return c.result;
  std::string address = UpperCase(CompactSpaces(dest));
  std::string current, type;
  // Reading first proves that the address exists and brings the type, which decides below how
  // quotes and empty values are stored. The current text serves the verbose echo.
  if (!expr::ReadDestination(address, current, type)) {
    c.Say("...destination DIM address error");
    return c.result;
  }
  if (verbose) {
    c.Say("..." + dest + " = \"" + current + "\"");
    c.Say("...expr = \"" + expression + "\"");
  }
  // The flag is put first and spelled out either way, so EVAL prints its own steps in verbose mode
  // and stays quiet otherwise.
  std::string line = verbose ? "eval fl=V " : "eval fl=e ";
  line += expression;
  std::string value = Dispatch(line);
  if (verbose) c.Say("...result = \"" + value + "\"");
  if (value == "_ERR_") {
    c.Say("...expression error");
    return c.result;
  }
  // A value that is a quote character itself is stored as one: DIMWRITE
  // would read a lone quote as "empty the string".
  bool loneQuote = type == "STR" && CompactSpaces(value) == "'";
  if (value.empty() && type == "STR") value = "'";
  // Straight into DIMWRITE's conversion: a value is data, so words such as
  // HELP or FL=E in it must not become DIMWRITE's parameters.
  Cmd quiet = c;
  // Echo is switched off in a copy, so c can still print the verbose lines that follow.
  quiet.echo = false;
  std::string written = loneQuote ? StoreLoneQuote(address) : DimWriteText(quiet, address, value, false, false);
  if (written == "0") c.result = "0";
  if (verbose) {
    if (written == "0") c.Say("..." + dest + " = \"" + value + "\"");
    else if (written == "1") c.Say("...error: destination DIM is not valid [" + dest + "]");
    else if (written == "2") c.Say("...error: an SRC value conversion error occurred");
    else if (written == "3") c.Say("...error: a write error occurred");
  }
  return c.result;
}

// Works in two passes: the first finds the flags and the operator, the second shares out the
// remaining words between two EVAL lines. CMP > TANK.0 , 30 becomes "eval fl=e TANK.0" and "eval
// fl=e 30".
std::string CmdCmp(const Params& p) {
  Cmd c(p, kCmpHelp);
  bool verbose = false;
  // Index 0 is the command word itself, which the loops skip, so it is free to mean "no operator".
  size_t op = 0;  // index of the operator word, 0 when none
  uint64_t blanked = 0;  // FL= words among the first 64 parameters
  std::vector<size_t> moreBlanked;
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    if (StartsWithNoCase(w, "FL=")) {
      if (TakeFlags(c, std::string_view(w).substr(3), verbose, false) == FlagStep::help) return c.help;
      // One bit per index holds for 0 to 63; a shift by 64 or more would be undefined, so later
      // indexes go into the vector.
      if (i < 64) blanked |= uint64_t(1) << i;
      else moreBlanked.push_back(i);
      continue;
    }
    if (EqualsNoCase(w, "HELP")) {
      c.execute = false;
      c.Say(c.help);
      break;
    }
    // The first operator word wins and later ones stay in the expressions: in CMP = A.0 > 5 , 1
    // the "=" compares and "A.0 > 5" is evaluated as the left side.
    if (!op && IsCmpOperator(w)) op = i;
  }
  if (!c.execute) return c.result;
  // The shortest complete line has five words: CMP, the operator, an expression, the comma and
  // another expression.
  if (p.size() < 5) {
    c.Say("...CMP format error");
    return "-1";
  }
  auto isBlanked = [&](size_t i) {
    if (i == op) return true;
    if (i < 64) return ((blanked >> i) & 1u) != 0;
    for (size_t b : moreBlanked)
      if (b == i) return true;
    return false;
  };
  bool echoInner = verbose && c.Echo();
  std::string left = echoInner ? "eval fl=E" : "eval fl=e";
  std::string right = left;
  bool second = false;
  for (size_t i = 1; i < p.size(); ++i) {
    if (isBlanked(i)) continue;
    const std::string& w = p[i];
    // Only a comma that is a whole word separates, so the one in power(2,3) stays in its
    // expression; further lone commas are dropped. Without a separator the right line carries no
    // expression, EVAL answers "_ERR_" and the comparison ends as "-1".
    if (w == ",") {
      if (second) continue;
      second = true;
      continue;
    }
    std::string& e = second ? right : left;
    e += ' ';
    e += w;
  }
  // Both sides are evaluated even when the left one fails, so the verbose error line can show both
  // results.
  std::string l = Dispatch(left);
  std::string r = Dispatch(right);
  if (l == "_ERR_" || r == "_ERR_") {
    if (verbose) c.Say("...CMP eval. error: Exp1=" + l + " Exp2=" + r);
    return "-1";
  }
  double a, b;
  // `b` is read only if `a` was, and both are used only when `numeric` is true. "10" against "9"
  // gives order 1 as numbers, where texts would give -1, because the character "1" comes before
  // "9".
  bool numeric = expr::ReadFloat(l, a) && expr::ReadFloat(r, b);
  std::string opText = op ? p[op] : std::string();
  std::string result = "-1";
  // With no operator on the line the result stays "-1", although both expressions were evaluated.
  if (op) {
    int order = numeric ? (a < b ? -1 : a > b) : CompareText(l, r);
    result = Holds(opText, order) ? "1" : "0";
  }
  if (verbose) {
    c.Say(std::string("...CMP[") + (numeric ? "N" : "S") + "] \"" + l + "\" " + opText + " \"" + r + "\" = " + result);
  } else {
    c.Say(result);
  }
  return result;
}

std::string CmdIf(const Params& p) {
  Cmd c(p, kIfHelp);
  // The enumerators double as indexes into `parts`, so their order and the array size belong
  // together. parts[none] stays empty.
  enum Section { none, cond, then, otherwise } open = none;
  std::string parts[4];
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    // HELP cancels wherever it stands, also inside the THEN or ELSE command.
    if (EqualsNoCase(w, "HELP")) {
      c.execute = false;
      c.Say(c.help);
      break;
    }
    // Sections open from CMP on: a THEN or ELSE before it is an ignored word.
    if (EqualsNoCase(w, "CMP")) open = cond;
    else if (open != none && EqualsNoCase(w, "THEN")) open = then;
    else if (open != none && EqualsNoCase(w, "ELSE")) open = otherwise;
    if (open == none) {
      if (StartsWithNoCase(w, "FL=")) {
        std::string_view fl = std::string_view(w).substr(3);
        if (fl.find('?') != std::string_view::npos) return c.help;
        if (fl.find('e') != std::string_view::npos) c.echo = false;
        else if (fl.find('E') != std::string_view::npos) c.echo = true;
        c.letters.append(fl);
      }
      continue;
    }
    // The keyword is kept as the first word of its section. CMP needs it, as that section is
    // dispatched as a command line; WithoutKeyword takes it off the other two.
    std::string& s = parts[open];
    if (!s.empty()) s += ' ';
    s += w;
  }
  if (!c.execute) return c.result;
  std::string condition = AdjustFlags(CompactSpaces(parts[cond]), c.echo);
  std::string first = AdjustFlags(WithoutKeyword(parts[then]), c.echo);
  std::string second = AdjustFlags(WithoutKeyword(parts[otherwise]), c.echo);
  c.Say(" IF " + condition);
  c.Say(" THEN " + first);
  c.Say(" ELSE " + second);
  c.result = "-1";
  // The blank demands at least one word after CMP. Without a condition, or when CMP answers
  // neither "1" nor "0", no command runs and "-1" stands.
  if (StartsWithNoCase(condition, "CMP ")) {
    std::string r = Dispatch(condition);
    // A missing command passes the CMP's own answer on, so IF CMP ... without THEN and ELSE
    // returns "1" or "0".
    if (r == "1") c.result = first.empty() ? r : Dispatch(first);
    else if (r == "0") c.result = second.empty() ? r : Dispatch(second);
  }
  return c.result;
}
