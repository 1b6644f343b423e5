#include "process/compiled_line.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "dim/dim_change.h"
#include "dim/dim_commands.h"
#include "dim/dim_text.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "expr/commands.h"
#include "expr/compiled_eval.h"
#include "expr/value.h"
#include "interp/command_table.h"
#include "interp/dispatcher.h"
#include "interp/substitutions.h"
#include "platform/clock.h"
#include "process/main_proc.h"

namespace {
bool TextPathFromEnvironment() {
  const char* v = std::getenv("ZOLMA_PROC_TEXT_PATH");
  return v && v[0] == '1';
}
}  // namespace

std::atomic<bool> gProcTextPath{TextPathFromEnvironment()};

namespace {

// One side of a comparison or the expression of a PUT: a compiled EVAL line,
// or the line CMP/PUTVAL would dispatch (substitutions applied then).
struct EvalSide {
  std::shared_ptr<expr::CompiledEval> compiled;
  std::string line;  // "eval fl=e ..." as the command builds it

  void Run(expr::EvalResult& out) const {
    if (compiled) {
      expr::RunCompiledEval(*compiled, out);
      return;
    }
    out.text = Dispatch(line);
    out.isText = true;
  }
};

enum class CmpOp : uint8_t { none, eq, ne, lt, gt, le, ge };

struct CompiledCmp {
  bool formatError = false;  // fewer than five entries: "-1" without evaluating
  CmpOp op = CmpOp::none;
  EvalSide left, right;
};

struct CompiledCommand {
  enum Kind : uint8_t { put, write } kind = put;
  // PUT: the destination as the command reads it, resolved.
  std::string dest;
  TdimPtr destDim;
  std::vector<std::string> destParts;
  std::string destType;
  bool destAlwaysReads = false;  // an element of a data DIM that is not DT: reading it cannot fail
  int32_t destIndex = -1;        // the element, for a data DIM; -1 otherwise
  EvalSide value;
  // WRITE: the source (compacted) and what it names, and the flags.
  std::string source;
  TdimPtr srcDim;
  std::vector<std::string> srcParts;
  bool verbose = false, stringMode = false;
  std::string constant;  // WRITE without a destination or source: its result
  bool hasConstant = false;
};

}  // namespace

struct TcompiledLine {
  uint64_t dimGen = 0, tablesGen = 0;
  uint32_t uses = 0;   // passes that used it
  uint32_t pause = 0;  // passes left on the text path after a rebuild came too soon
  std::vector<std::unique_ptr<CompiledCmp>> conds;         // per condition; null: text path
  std::vector<std::unique_ptr<CompiledCommand>> commands;  // per command; null: text path
  bool Current() const { return dimGen == DimGeneration() && tablesGen == TablesGeneration(); }
};

namespace {

// The dispatched form of an inner EVAL line: what Dispatch(line) would run.
EvalSide MakeSide(const std::string& line) {
  EvalSide s;
  s.line = line;
  std::string rewritten = ApplySymbols(ApplySubstitutions(CompactSpaces(line)));
  s.compiled = expr::CompileEvalLine(rewritten);
  return s;
}

// The FL= letters of CMP and PUTVAL (TakeFlags in conditions.cpp): false
// when they ask for help or, with `hStops`, end the command.
bool TakeFlags(std::string_view fl, bool& echo, bool& verbose, bool hStops) {
  if (fl.find('?') != std::string_view::npos) return false;
  if (fl.find('e') != std::string_view::npos) echo = false;
  else if (fl.find('E') != std::string_view::npos) echo = true;
  if (fl.find_first_of("Vv") != std::string_view::npos) verbose = true;
  if (hStops && fl.find_first_of("Hh") != std::string_view::npos) return false;
  return true;
}

CmpOp OpOf(const std::string& w) {
  if (w == "=") return CmpOp::eq;
  if (w == "<>") return CmpOp::ne;
  if (w == "<") return CmpOp::lt;
  if (w == ">") return CmpOp::gt;
  if (w == "<=") return CmpOp::le;
  if (w == ">=") return CmpOp::ge;
  return CmpOp::none;
}

// CmdCmp's reading of a condition dispatched raw and quiet. Null when it
// would print (echo on) or show its help.
std::unique_ptr<CompiledCmp> CompileCmp(const std::string& text) {
  std::vector<std::string> p = SplitWords(CompactSpaces(text));
  if (FindHandler(UpperCase(p[0])) != CmdCmp) return nullptr;
  auto c = std::make_unique<CompiledCmp>();
  bool echo = true, verbose = false;
  size_t op = 0;
  std::vector<bool> blanked(p.size(), false);
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    if (StartsWithNoCase(w, "FL=")) {
      if (!TakeFlags(std::string_view(w).substr(3), echo, verbose, false)) return nullptr;
      blanked[i] = true;
      continue;
    }
    if (EqualsNoCase(w, "HELP")) return nullptr;
    if (!op && OpOf(w) != CmpOp::none) op = i;
  }
  // With echo off nothing is printed, verbose or not, and the inner lines
  // get "fl=e".
  if (echo) return nullptr;
  if (p.size() < 5) {
    c->formatError = true;
    return c;
  }
  if (op) blanked[op] = true;
  c->op = op ? OpOf(p[op]) : CmpOp::none;
  std::string left = "eval fl=e", right = left;
  bool second = false;
  for (size_t i = 1; i < p.size(); ++i) {
    if (blanked[i]) continue;
    const std::string& w = p[i];
    if (w == ",") {
      second = true;
      continue;
    }
    std::string& e = second ? right : left;
    e += ' ';
    e += w;
  }
  c->left = MakeSide(left);
  c->right = MakeSide(right);
  return c;
}

// The upper-cased, compacted address PUTVAL reads its destination with.
void ResolveDestination(CompiledCommand& c) {
  c.destDim = ResolveDimAddress(c.dest, c.destParts);
  if (!c.destDim) return;
  c.destType = c.destDim->dimType;
  int32_t index;
  if (IsDataKind(c.destDim->kind) && c.destParts.size() == 1 && ReadI32(c.destParts[0], index) && index >= 0 &&
      index < DimElementCount(*c.destDim)) {
    c.destIndex = index;
    c.destAlwaysReads = c.destDim->kind != dk_dt;
  }
}

// CmdPutVal's reading of its parameters.
std::unique_ptr<CompiledCommand> CompilePut(const std::vector<std::string>& p) {
  bool echo = true, verbose = false;
  std::string dest, expression;
  bool inString = false;
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& w = p[i];
    if (!inString && StartsWithNoCase(w, "FL=")) {
      if (!TakeFlags(std::string_view(w).substr(3), echo, verbose, true)) return nullptr;
      continue;
    }
    if (dest.empty()) {
      dest = w;
    } else {
      if (!expression.empty()) expression += ' ';
      expression += w;
      if (expr::HasOddQuotes(w)) inString = !inString;
    }
  }
  // Verbose makes the inner EVAL print; echo on prints the messages.
  if (echo || verbose || dest.empty() || expression.empty()) return nullptr;
  auto c = std::make_unique<CompiledCommand>();
  c->kind = CompiledCommand::put;
  c->dest = UpperCase(CompactSpaces(dest));
  ResolveDestination(*c);
  c->value = MakeSide("eval fl=e " + expression);
  return c;
}

// CmdDimWrite's reading of its parameters (the skeleton's Parse).
std::unique_ptr<CompiledCommand> CompileWrite(const std::vector<std::string>& p) {
  bool echo = true;
  std::string letters, dest, source;
  for (size_t i = 1; i < p.size(); ++i) {
    const std::string& prm = p[i];
    if (StartsWithNoCase(prm, "FL=")) {
      std::string fl = prm.substr(3);
      if (fl.find('?') != std::string::npos) return nullptr;
      if (fl.find('e') != std::string::npos) echo = false;
      else if (fl.find('E') != std::string::npos) echo = true;
      letters += fl;
      continue;
    }
    std::string up = UpperCase(prm);
    if (up == "HELP") return nullptr;
    if (dest.empty()) dest = up;
    else source += " " + prm;
  }
  if (echo) return nullptr;
  auto c = std::make_unique<CompiledCommand>();
  c->kind = CompiledCommand::write;
  c->verbose = letters.find_first_of("Vv") != std::string::npos;
  c->stringMode = letters.find_first_of("Ss") != std::string::npos;
  c->dest = dest;
  c->source = CompactSpaces(source);
  if (dest.empty() || c->source.empty()) {
    c->hasConstant = true;
    c->constant = "0";
    return c;
  }
  c->destDim = ResolveDimAddress(dest, c->destParts);
  if (c->destDim) c->srcDim = ResolveDimAddress(UpperCase(c->source), c->srcParts);
  return c;
}

// A process command as RunQuiet(text, raw) dispatches it.
std::unique_ptr<CompiledCommand> CompileCommand(const std::string& text) {
  bool raw = true;
  std::string joined;
  if (!QuietLine(text, raw, joined)) return nullptr;
  std::vector<std::string> p = SplitWords(CompactSpaces(joined));
  Handler h = FindHandler(UpperCase(p[0]));
  if (h == CmdPutVal) return CompilePut(p);
  if (h == CmdDimWrite) return CompileWrite(p);
  return nullptr;
}

std::unique_ptr<TcompiledLine> Compile(const TprocLine& line, uint64_t dimGen, uint64_t tablesGen) {
  auto c = std::make_unique<TcompiledLine>();
  c->dimGen = dimGen;
  c->tablesGen = tablesGen;
  for (const std::string& cond : line.conds) {
    bool cmp = StartsWithNoCase(cond, "CMP") && (cond.size() == 3 || cond[3] == ' ');
    c->conds.push_back(cmp ? CompileCmp(cond) : nullptr);
  }
  for (const std::string& cmd : line.cmds) c->commands.push_back(cmd.empty() ? nullptr : CompileCommand(cmd));
  return c;
}

// How CMP reads one side: as a number when its text reads as one.
bool SideNumber(expr::EvalResult& r, double& out) {
  if (!r.isText && (r.value.type == expr::Vt::integer || r.value.type == expr::Vt::boolean)) {
    // The text of an integer reads back as the nearest double, which is
    // what the conversion gives.
    out = r.value.type == expr::Vt::boolean ? (r.value.i ? -1.0 : 0.0) : static_cast<double>(r.value.i);
    return true;
  }
  return expr::ReadFloat(r.Text(), out);
}

bool Holds(CmpOp op, int order) {
  switch (op) {
    case CmpOp::eq: return order == 0;
    case CmpOp::ne: return order != 0;
    case CmpOp::lt: return order < 0;
    case CmpOp::gt: return order > 0;
    case CmpOp::le: return order <= 0;
    case CmpOp::ge: return order >= 0;
    default: return false;
  }
}

bool IsErr(expr::EvalResult& r) {
  if (!r.isText && r.value.type != expr::Vt::string) return false;
  return r.Text() == "_ERR_";
}

// CmdCmp's comparison: "1" true, "0" false, "-1" error.
bool RunCmp(const CompiledCmp& c) {
  if (c.formatError) return false;
  expr::EvalResult l, r;
  c.left.Run(l);
  c.right.Run(r);
  if (IsErr(l) || IsErr(r)) return false;
  if (c.op == CmpOp::none) return false;
  double a, b;
  bool numeric = SideNumber(l, a) && SideNumber(r, b);
  int order;
  if (numeric) {
    order = a < b ? -1 : a > b;
  } else {
    int k = l.Text().compare(r.Text());
    order = k < 0 ? -1 : k > 0;
  }
  return Holds(c.op, order);
}

const Cmd& QuietCmd() {
  static const Params kNone;
  static const std::string kNoHelp;
  static const Cmd quiet = [] {
    Cmd c(kNone, kNoHelp);
    c.echo = false;
    return c;
  }();
  return quiet;
}

template <typename T>
void Store(TdimH& dim, int32_t index, T x) {
  auto* a = AsArray<T>(&dim);
  std::lock_guard<DataMutex> lock(dim.dataMu);
  a->data[static_cast<size_t>(index)] = x;
}

// An integer result into a numeric element, as its text goes through
// DimWriteResolved: the integer rule of ParseValueText fills every field
// from the same number when the destination can hold it (a 64-bit or float
// element any 64-bit number, U32 up to 2^32 - 1, the narrower types a
// 32-bit number reduced to their width), and WriteDimElement stores the
// destination's own. False (nothing stored) for what takes the general way.
bool StoreInteger(TdimH& dim, int32_t index, int64_t i) {
  bool narrow = i < INT32_MIN || i > INT32_MAX;
  switch (dim.kind) {
    case dk_byte: if (narrow) return false; Store<uint8_t>(dim, index, static_cast<uint8_t>(i)); break;
    case dk_i16: if (narrow) return false; Store<int16_t>(dim, index, static_cast<int16_t>(i)); break;
    case dk_i32: if (narrow) return false; Store<int32_t>(dim, index, static_cast<int32_t>(i)); break;
    case dk_u16: if (narrow) return false; Store<uint16_t>(dim, index, static_cast<uint16_t>(i)); break;
    case dk_u32:
      if (i < INT32_MIN || i > static_cast<int64_t>(UINT32_MAX)) return false;
      Store<uint32_t>(dim, index, static_cast<uint32_t>(i));
      break;
    case dk_i64: Store<int64_t>(dim, index, i); break;
    case dk_u64: Store<uint64_t>(dim, index, static_cast<uint64_t>(i)); break;
    case dk_r32: Store<float>(dim, index, ToSingle(static_cast<double>(i))); break;
    case dk_r64:
    case dk_dt: Store<double>(dim, index, static_cast<double>(i)); break;
    default: return false;
  }
  NoteDimChange(dim, index);
  return true;
}

// CmdPutVal from the destination read on.
std::string RunPut(const CompiledCommand& c) {
  if (!c.destDim) return "_ERR_";
  if (!c.destAlwaysReads) {
    TdimVal current;
    if (!ReadDimElement(*c.destDim, c.destParts, current)) return "_ERR_";
  }
  expr::EvalResult r;
  c.value.Run(r);
  if (!r.isText && c.destIndex >= 0 &&
      (r.value.type == expr::Vt::integer || r.value.type == expr::Vt::boolean)) {
    int64_t i = r.value.type == expr::Vt::boolean ? (r.value.i ? -1 : 0) : r.value.i;
    if (StoreInteger(*c.destDim, c.destIndex, i)) return "0";
  }
  std::string value = r.Text();
  if (value == "_ERR_") return "_ERR_";
  bool loneQuote = c.destType == "STR" && CompactSpaces(value) == "'";  // stored as it is, as PUTVAL does
  if (value.empty() && c.destType == "STR") value = "'";
  std::string source = CompactSpaces(value);
  if (source.empty()) return "0";
  if (loneQuote) {
    TdimVal q;
    q.text = source;
    return WriteDimElement(*c.destDim, c.destParts, q) ? "0" : "_ERR_";
  }
  std::vector<std::string> srcParts;
  TdimPtr srcDim;
  // Only a text with a "." can name a DIM element.
  if (source.find('.') != std::string::npos) srcDim = ResolveDimAddress(UpperCase(source), srcParts);
  std::string written =
      DimWriteResolved(QuietCmd(), c.dest, c.destDim.get(), c.destParts, source, srcDim.get(), srcParts, false, false);
  return written == "0" ? "0" : "_ERR_";
}

std::string RunWrite(const CompiledCommand& c) {
  if (c.hasConstant) return c.constant;
  return DimWriteResolved(QuietCmd(), c.dest, c.destDim.get(), c.destParts, c.source, c.srcDim.get(), c.srcParts,
                          c.verbose, c.stringMode);
}

}  // namespace

TcompiledLine* CompiledFor(TprocLine& line) {
  if (gProcTextPath.load(std::memory_order_relaxed)) return nullptr;
  std::shared_ptr<TcompiledLine>& slot = line.compiled;
  if (slot && slot->pause > 0) {
    --slot->pause;
    return nullptr;
  }
  if (slot && slot->Current()) {
    ++slot->uses;
    return slot.get();
  }
  // A line whose DIMs or tables changed again within a few passes runs as
  // text for a while instead of being compiled at every pass.
  if (slot && slot->uses < 4) {
    slot->pause = 64;
    slot->uses = 4;
    return nullptr;
  }
  slot = Compile(line, DimGeneration(), TablesGeneration());
  slot->uses = 1;
  return slot.get();
}

bool CmpConditionHolds(TcompiledLine* compiled, size_t index, const std::string& text) {
  if (compiled && index < compiled->conds.size() && compiled->conds[index] && compiled->Current()) {
    try {
      return RunCmp(*compiled->conds[index]);
    } catch (...) {
      return false;
    }
  }
  return Dispatch(text, true, true) == "1";
}

std::string RunProcessCommand(TcompiledLine* compiled, size_t index, const std::string& text) {
  if (compiled && index < compiled->commands.size() && compiled->commands[index] && compiled->Current()) {
    const CompiledCommand& c = *compiled->commands[index];
    try {
      return c.kind == CompiledCommand::put ? RunPut(c) : RunWrite(c);
    } catch (...) {
      return "_ERR_";
    }
  }
  return RunQuiet(text, true);
}

bool CmpConditionInputs(const TcompiledLine* compiled, size_t index, std::vector<std::shared_ptr<TdimH>>& out) {
  if (!compiled || index >= compiled->conds.size() || !compiled->conds[index] || !compiled->Current()) return false;
  const CompiledCmp& c = *compiled->conds[index];
  if (c.formatError) return true;
  if (!c.left.compiled || !c.right.compiled) return false;
  return expr::CompiledEvalInputs(*c.left.compiled, out) && expr::CompiledEvalInputs(*c.right.compiled, out);
}
