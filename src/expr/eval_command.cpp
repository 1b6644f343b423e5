// EVAL: builds the expression from its words (DIM addresses replaced by
// their values, date-time words by their numbers) and evaluates it.
#include <stdexcept>

#include "expr/commands.h"
#include "expr/dim_access.h"
#include "expr/evaluator.h"
#include "expr/value.h"
#include "interp/dispatcher.h"
#include "interp/output.h"

namespace {
const std::string kEvalHelp = MakeHelp("EVAL",
    "EVAL [FL=flags] expression ...\n"
    "Evaluates an expression and returns its value (\"_ERR_\" on error).\n"
    "Numbers: 12, 1.5, 2E3, $FF (hex), &17 (octal), %101 (binary); strings 'a''b';\n"
    "true, false. Operators, loosest first: not and or xor; = <> < > <= >=;\n"
    "+ -; * / mod; sign; ^. Functions: if(c,a,b), case(tag,default,l1,v1,...),\n"
    "length copy delete pos lowercase uppercase stringreplace comparetext,\n"
    "date time now dayofweek extractyear..extractmsec encodedate encodetime\n"
    "encodedatetime shortdayname longdayname shortmonthname longmonthname,\n"
    "pi cos sin arctan abs sqr sqrt exp ln log frac int round trunc power,\n"
    "shl shr IFS IFF IFD IFI, inttostr strtoint strtointdef floattostr strtofloat\n"
    "strtofloatdef booltostr strtobool strtobooldef datetostr timetostr strtodate\n"
    "strtotime strtodatetime (and ...def), formatfloat formatdatetime;\n"
    "names NOWUTC, NOWR, NOWUTCR.\n"
    "A word that is a DIM address (NAME.3, NAME.3>QS) is replaced by its value;\n"
    "\"NAME.3 gives the address itself as a string; <D>YYYY.MM.DD.hh.nn.ss.zzz and\n"
    "YYYY.MM.DD.hh.nn.ss.zzz.D give the date-time as a number.\n"
    "Addresses must stand apart from operators: NAME.0 * 2, not NAME.0*2.\n"
    "FL=V verbose; FL=H help (cancels). The word HELP is part of the expression.\n"
    "Examples: EVAL T.0 * 2 + 1   EVAL uppercase('ok')   EVAL formatfloat('0.00',pi)");

// Thrown when a built-in function fails: the dispatcher ends the command
// with "_ERR_" and prints nothing.
struct BuiltinFailure : std::runtime_error {
  BuiltinFailure() : std::runtime_error("built-in function failed") {}
};

bool EndsWithDateMark(const std::string& w) {
  size_t n = w.size();
  // The length test guards w[n - 2]. Only the ending is judged here; whether the rest is a
  // date-time is left to ReadInputDateTime.
  return n >= 2 && w[n - 2] == '.' && (w[n - 1] == 'D' || w[n - 1] == 'd');
}

// Tries a word as a DIM address, then as a date-time, and otherwise appends it as typed. With 21
// in T.0 the word T.0 adds " 21". Each way out puts a blank in front, which CompactAfterLead
// relies on. `scratch` is a buffer lent by the caller to be reused between words.
void AppendWord(std::string& expr, const std::string& w, std::string& scratch) {
  if (w.size() >= 2 && w[0] == '"') {
    std::string_view rest = std::string_view(w).substr(1);
    // The element has to be readable even though only its address is wanted. If it is not, the
    // word keeps its double quote and goes through the tests below.
    if (expr::DimWordValue(rest, scratch)) {
      expr += " '";
      expr += rest;
      expr += '\'';
      return;
    }
  } else if (expr::DimWordValue(w, scratch)) {
    expr += ' ';
    expr += scratch;
    return;
  }
  double dt;
  if (StartsWithNoCase(w, "<D>") && expr::ReadInputDateTime(std::string_view(w).substr(3), dt)) {
    expr += ' ';
    expr::AppendFloatText(expr, dt);
    return;
  }
  if (EndsWithDateMark(w) && expr::ReadInputDateTime(std::string_view(w).substr(0, w.size() - 2), dt)) {
    expr += ' ';
    expr::AppendFloatText(expr, dt);
    return;
  }
  expr += ' ';
  expr += w;
}

// True when `s` is already what CompactSpaces would make of it after its
// leading blank.
bool CompactAfterLead(const std::string& s) {
  if (s.size() < 2) return false;
  if (static_cast<unsigned char>(s[1]) <= 32 || static_cast<unsigned char>(s.back()) <= 32) return false;
  // The bound keeps s[k + 1] inside the text; the last character was already tested above. For "
  // 21 * 2" the answer is true and the caller just drops the leading blank, while two blanks in a
  // row send it through CompactSpaces.
  for (size_t k = 1; k + 1 < s.size(); ++k) {
    if (s[k] == '\t' || (s[k] == ' ' && s[k + 1] == ' ')) return false;
  }
  return true;
}
}  // namespace

std::string CmdEval(const Params& p) {
  Cmd c(p, kEvalHelp);
  // Set before the words are read, so FL=H, an empty expression and an evaluation error all end in
  // "_ERR_". PUTVAL, CMP and DIMOP recognise a failed EVAL by this text.
  c.result = "_ERR_";
  bool verbose = false;
  std::string expression;
  expression.reserve(64);
  std::string scratch;
  bool inString = false;  // inside a string literal FL= words are text
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    if (!inString && StartsWithNoCase(w, "FL=")) {
      std::string_view fl = std::string_view(w).substr(3);
      if (fl.find('?') != std::string_view::npos) return c.help;
      if (fl.find('e') != std::string_view::npos) c.echo = false;
      else if (fl.find('E') != std::string_view::npos) c.echo = true;
      c.letters.append(fl);
      if (fl.find_first_of("Vv") != std::string_view::npos) verbose = true;
      if (fl.find_first_of("Hh") != std::string_view::npos) {
        c.execute = false;
        c.Say(c.help);
        break;
      }
      continue;
    }
    AppendWord(expression, w, scratch);
    // The count uses the word as typed, not the value put in its place, so quotes in a DIM string
    // cannot change how later FL= words are read.
    if (expr::HasOddQuotes(w)) inString = !inString;
  }
  if (!expression.empty()) {
    if (CompactAfterLead(expression)) expression.erase(0, 1);
    else expression = CompactSpaces(expression);
  }
  if (c.execute && !expression.empty()) {
    if (verbose) c.Say("...eval. expr.: \"" + expression + "\"");
    expr::Outcome out;
    expr::Evaluate(expression, out);
    // The two failures differ: a fault leaves by exception and skips the echo below, while an
    // error prints its message and returns "_ERR_" in the normal way.
    if (out.kind == expr::Outcome::fault) throw BuiltinFailure();
    if (out.kind == expr::Outcome::error) c.Say("...eval. error: " + out.message);
    else c.result = expr::ResultText(out.value);
  }
  if (verbose) c.SayText("...eval. result: ");
  c.Say(c.result);
  return c.result;
}
