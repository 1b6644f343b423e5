#include "expr/compiled_eval.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "dim/dim_text.h"
#include "dim/registry.h"
#include "expr/builtins.h"
#include "expr/commands.h"
#include "expr/dim_access.h"
#include "expr/evaluator.h"
#include "expr/lexer.h"
#include "expr/value_ops.h"
#include "interp/command_table.h"
#include "interp/dispatcher.h"

namespace expr {

namespace {

enum class Op : uint8_t {
  constant, hole, notOp, andOp, orOp, xorOp, eq, ne, lt, gt, le, ge, add, sub, mul, div, mod, neg, pow, call,
};

struct Node {
  Op op = Op::constant;
  uint32_t a = 0, b = 0;         // children; constant/hole index; call: first argument slot, count
  const Builtin* fn = nullptr;  // call
};

// One DIM word of the expression.
struct Hole {
  TdimPtr dim;
  int32_t index = 0;
  bool quote = false;   // NAME.i>Q: the value between single quotes
  bool signOk = false;  // a signed number may fill it (a sign there reads as a sign of the number)
};

}  // namespace

struct CompiledEval {
  std::string line;  // the dispatched line, for values the tree does not take
  std::vector<Node> nodes;
  std::vector<uint32_t> args;  // argument node indexes of calls
  std::vector<Val> constants;
  std::vector<Hole> holes;
  uint32_t root = 0;
  // A line without DIM words that names an unknown identifier: the
  // evaluator rejects it whatever happens, the result is always "_ERR_".
  bool alwaysError = false;
  // Scratch of the thread running it.
  std::vector<Val> holeVals;
  std::string text;
};

namespace {

constexpr int kMaxCompiledDepth = 200;

struct CompileFail {};
// An identifier that is no built-in, where the evaluator reads a value: it
// ends every evaluation of the line with an error.
struct UnknownName {};

constexpr unsigned Bit(Vt t) { return 1u << static_cast<unsigned>(t); }
constexpr unsigned kBool = Bit(Vt::boolean), kInt = Bit(Vt::integer), kFloat = Bit(Vt::floating),
                   kDate = Bit(Vt::dateTime), kStr = Bit(Vt::string);

// A token of the template: the expression with "0" in every hole.
struct Tk {
  Tok kind = Tok::end;
  int32_t hole = -1;
  int64_t i = 0;
  double f = 0;
  std::string text;
};

// The grammar of the evaluator (evaluator.cpp), rule by rule, building nodes
// instead of computing. Whatever the evaluator would reject whatever the
// values, and the functions if and case, end the compilation.
class TreeBuilder {
 public:
  TreeBuilder(const std::vector<Tk>& toks, CompiledEval& out) : t_(toks), out_(out) {}

  uint32_t Run() {
    if (Cur().kind == Tok::end) throw CompileFail{};
    uint32_t n = L1();
    if (Cur().kind != Tok::end) throw CompileFail{};
    return n;
  }

 private:
  const Tk& Cur() const { return t_[at_]; }
  void Advance() {
    if (at_ + 1 < t_.size()) ++at_;
  }
  void Enter() {
    if (++depth_ > kMaxCompiledDepth) throw CompileFail{};
  }
  void Leave() { --depth_; }
  void RightOperand() {
    if (Cur().kind == Tok::end) throw CompileFail{};
  }
  uint32_t Add(Op op, uint32_t a = 0, uint32_t b = 0) {
    out_.nodes.push_back(Node{op, a, b, nullptr});
    return static_cast<uint32_t>(out_.nodes.size() - 1);
  }

  // L1 := [not] L2 { (and | or | xor) L2 }
  uint32_t L1() {
    Enter();
    uint32_t v;
    if (Cur().kind == Tok::kwNot) {
      Advance();
      if (Cur().kind == Tok::end) throw CompileFail{};
      v = Add(Op::notOp, L2());
    } else {
      v = L2();
    }
    while (Cur().kind == Tok::kwAnd || Cur().kind == Tok::kwOr || Cur().kind == Tok::kwXor) {
      Op op = Cur().kind == Tok::kwAnd ? Op::andOp : Cur().kind == Tok::kwOr ? Op::orOp : Op::xorOp;
      Advance();
      RightOperand();
      uint32_t r = L2();
      v = Add(op, v, r);
    }
    Leave();
    return v;
  }

  // L2 := L3 [ (= | <> | < | > | <= | >=) L3 ]
  uint32_t L2() {
    uint32_t v = L3();
    Op op;
    switch (Cur().kind) {
      case Tok::eq: op = Op::eq; break;
      case Tok::ne: op = Op::ne; break;
      case Tok::lt: op = Op::lt; break;
      case Tok::gt: op = Op::gt; break;
      case Tok::le: op = Op::le; break;
      case Tok::ge: op = Op::ge; break;
      default: return v;
    }
    Advance();
    RightOperand();
    uint32_t r = L3();
    return Add(op, v, r);
  }

  // L3 := L4 { (+ | -) L4 }
  uint32_t L3() {
    uint32_t v = L4();
    while (Cur().kind == Tok::plus || Cur().kind == Tok::minus) {
      Op op = Cur().kind == Tok::plus ? Op::add : Op::sub;
      Advance();
      RightOperand();
      uint32_t r = L4();
      v = Add(op, v, r);
    }
    return v;
  }

  // L4 := L5 { (* | / | mod) L5 }
  uint32_t L4() {
    uint32_t v = L5();
    while (Cur().kind == Tok::star || Cur().kind == Tok::slash || Cur().kind == Tok::kwMod) {
      Op op = Cur().kind == Tok::star ? Op::mul : Cur().kind == Tok::slash ? Op::div : Op::mod;
      Advance();
      RightOperand();
      uint32_t r = L5();
      v = Add(op, v, r);
    }
    return v;
  }

  // L5 := [+ | -] L6. A hole met here (no sign before it) may take a signed
  // number: its sign is read by this rule as the text path reads it, unless
  // a "^" follows, which would bind the number before the sign.
  uint32_t L5() {
    Enter();
    uint32_t v;
    if (Cur().kind == Tok::plus || Cur().kind == Tok::minus) {
      bool minus = Cur().kind == Tok::minus;
      Advance();
      if (Cur().kind == Tok::end) throw CompileFail{};
      v = L6();
      if (minus) v = Add(Op::neg, v);
    } else {
      size_t start = at_;
      v = L6();
      if (t_[start].hole >= 0 && start + 1 < t_.size() && t_[start + 1].kind != Tok::caret) {
        out_.holes[static_cast<size_t>(t_[start].hole)].signOk = true;
      }
    }
    Leave();
    return v;
  }

  // L6 := L7 { ^ L5 }
  uint32_t L6() {
    uint32_t v = L7();
    while (Cur().kind == Tok::caret) {
      Advance();
      RightOperand();
      uint32_t r = L5();
      v = Add(Op::pow, v, r);
    }
    return v;
  }

  // L7 := "(" L1 ")" | primary
  uint32_t L7() {
    if (Cur().kind != Tok::lParen) return Primary();
    Advance();
    uint32_t v = L1();
    Expect(Tok::rParen);
    return v;
  }

  void Expect(Tok kind) {
    if (Cur().kind != kind) throw CompileFail{};
    Advance();
  }

  uint32_t Constant(Val v) {
    out_.constants.push_back(std::move(v));
    return Add(Op::constant, static_cast<uint32_t>(out_.constants.size() - 1));
  }

  uint32_t Primary() {
    const Tk& k = Cur();
    if (k.hole >= 0) {
      uint32_t n = Add(Op::hole, static_cast<uint32_t>(k.hole));
      Advance();
      return n;
    }
    Val v;
    v.constant = true;
    switch (k.kind) {
      case Tok::integer:
        v.type = Vt::integer;
        v.i = k.i;
        Advance();
        return Constant(std::move(v));
      case Tok::floating:
        v.type = Vt::floating;
        v.f = k.f;
        Advance();
        return Constant(std::move(v));
      case Tok::string:
        v.type = Vt::string;
        v.s = k.text;
        Advance();
        return Constant(std::move(v));
      case Tok::kwTrue:
      case Tok::kwFalse:
        v.type = Vt::boolean;
        v.i = k.kind == Tok::kwTrue;
        Advance();
        return Constant(std::move(v));
      case Tok::identifier: {
        const Builtin* b = FindBuiltin(k.text);
        if (!b) throw UnknownName{};
        return Call(*b);
      }
      default:
        throw CompileFail{};  // if, case, a missing operand, an unknown token
    }
  }

  uint32_t Call(const Builtin& b) {
    size_t n = std::strlen(b.args);
    Advance();
    std::vector<uint32_t> argNodes;
    if (n > 0) {
      Expect(Tok::lParen);
      for (size_t k = 0; k < n; ++k) {
        if (Cur().kind == Tok::rParen) throw CompileFail{};
        argNodes.push_back(L1());
        if (k + 1 < n) {
          if (Cur().kind != Tok::comma) throw CompileFail{};
          Advance();
        }
      }
      if (Cur().kind == Tok::comma) throw CompileFail{};
      Expect(Tok::rParen);
    }
    uint32_t first = static_cast<uint32_t>(out_.args.size());
    out_.args.insert(out_.args.end(), argNodes.begin(), argNodes.end());
    uint32_t node = Add(Op::call, first, static_cast<uint32_t>(n));
    out_.nodes[node].fn = &b;
    return node;
  }

  const std::vector<Tk>& t_;
  CompiledEval& out_;
  size_t at_ = 0;
  int depth_ = 0;
};

// ---- evaluation: the evaluator's rules on values; any error ends it ----

struct EvalError {};

class Runner {
 public:
  explicit Runner(CompiledEval& c) : c_(c) {}

  void Eval(uint32_t n, Val& v) {
    const Node& node = c_.nodes[n];
    switch (node.op) {
      case Op::constant: Copy(v, c_.constants[node.a]); return;
      case Op::hole: Copy(v, c_.holeVals[node.a]); return;
      case Op::notOp:
        Eval(node.a, v);
        if (v.type == Vt::boolean) v.i = !v.i;
        else if (v.type == Vt::integer) v.i = ~v.i;
        else throw EvalError{};
        return;
      case Op::andOp:
      case Op::orOp:
      case Op::xorOp: {
        Val r;
        Eval(node.a, v);
        Eval(node.b, r);
        Allow(v, kBool | kInt);
        Allow(r, kBool | kInt);
        Same(v, r);
        if (node.op == Op::andOp) v.i &= r.i;
        else if (node.op == Op::orOp) v.i |= r.i;
        else v.i ^= r.i;
        return;
      }
      case Op::eq: case Op::ne: case Op::lt: case Op::gt: case Op::le: case Op::ge: {
        Val r;
        Eval(node.a, v);
        Eval(node.b, r);
        Match(v, r);
        if (node.op != Op::eq && node.op != Op::ne) {
          Allow(v, kInt | kFloat | kDate | kStr);
          Allow(r, kInt | kFloat | kDate | kStr);
        }
        Same(v, r);
        bool res;
        switch (node.op) {
          case Op::eq: res = Equal(v, r); break;
          case Op::ne: res = !Equal(v, r); break;
          case Op::lt: res = Order(v, r) < 0; break;
          case Op::gt: res = Order(v, r) > 0; break;
          case Op::le: res = Order(v, r) <= 0; break;
          default: res = Order(v, r) >= 0; break;
        }
        v.type = Vt::boolean;
        v.i = res;
        return;
      }
      case Op::add:
      case Op::sub: {
        Val r;
        Eval(node.a, v);
        Eval(node.b, r);
        Match(v, r);
        bool plus = node.op == Op::add;
        unsigned mask = kInt | kFloat | kDate | (plus ? kStr : 0u);
        Allow(v, mask);
        Allow(r, mask);
        Same(v, r);
        if (v.type == Vt::integer) {
          if (plus ? __builtin_add_overflow(v.i, r.i, &v.i) : __builtin_sub_overflow(v.i, r.i, &v.i))
            throw EvalError{};
        } else if (v.type == Vt::string) {
          if (v.s.size() + r.s.size() > kMaxTextValue) throw EvalError{};
          v.s += r.s;
        } else {
          Finite(v, plus ? v.f + r.f : v.f - r.f);
        }
        return;
      }
      case Op::mod: {
        Val r;
        Eval(node.a, v);
        Eval(node.b, r);
        Allow(v, kInt);
        Allow(r, kInt);
        if (r.i == 0) throw EvalError{};
        v.i = r.i == -1 ? 0 : v.i % r.i;
        return;
      }
      case Op::mul:
      case Op::div: {
        Val r;
        Eval(node.a, v);
        Eval(node.b, r);
        Match(v, r);
        Allow(v, kInt | kFloat);
        Allow(r, kInt | kFloat);
        Same(v, r);
        if (node.op == Op::mul) {
          if (v.type == Vt::integer) {
            if (__builtin_mul_overflow(v.i, r.i, &v.i)) throw EvalError{};
          } else {
            Finite(v, v.f * r.f);
          }
          return;
        }
        bool integers = v.type == Vt::integer;
        double a = integers ? static_cast<double>(v.i) : v.f;
        double b = integers ? static_cast<double>(r.i) : r.f;
        if (b == 0) throw EvalError{};
        Finite(v, a / b);
        v.type = Vt::floating;
        return;
      }
      case Op::neg:
        Eval(node.a, v);
        if (v.type == Vt::integer) {
          if (__builtin_sub_overflow(int64_t{0}, v.i, &v.i)) throw EvalError{};
        } else if (v.type == Vt::floating) {
          v.f = -v.f;
        } else {
          throw EvalError{};
        }
        return;
      case Op::pow: {
        Val r;
        Eval(node.a, v);
        Eval(node.b, r);
        Match(v, r);
        Allow(v, kInt | kFloat);
        Allow(r, kInt | kFloat);
        Same(v, r);
        double a = v.type == Vt::integer ? static_cast<double>(v.i) : v.f;
        double b = r.type == Vt::integer ? static_cast<double>(r.i) : r.f;
        Finite(v, std::pow(a, b));
        v.type = Vt::floating;
        return;
      }
      case Op::call: {
        const Builtin& b = *node.fn;
        Val a[7];
        for (uint32_t k = 0; k < node.b; ++k) {
          Eval(c_.args[node.a + k], a[k]);
          if (!Convert(a[k], ArgType(b.args[k]))) throw EvalError{};
        }
        Val fresh;
        fresh.type = b.result;
        if (!b.fn(a, fresh, env_) || (fresh.type == Vt::string && fresh.s.size() > kMaxTextValue)) throw EvalError{};
        Copy(v, fresh);
        return;
      }
    }
  }

 private:
  static void Copy(Val& to, const Val& from) {
    to.type = from.type;
    to.i = from.i;
    to.f = from.f;
    if (from.type == Vt::string || !to.s.empty()) to.s = from.s;
  }
  static void Allow(const Val& v, unsigned mask) {
    if (!(mask & Bit(v.type))) throw EvalError{};
  }
  static void Same(const Val& l, const Val& r) {
    if (l.type != r.type) throw EvalError{};
  }
  static void Finite(Val& v, double d) {
    if (!std::isfinite(d)) throw EvalError{};
    v.f = d;
  }

  CompiledEval& c_;
  Env env_;
};

bool EndsWithDateMark(const std::string& w) {
  size_t n = w.size();
  return n >= 2 && w[n - 2] == '.' && (w[n - 1] == 'D' || w[n - 1] == 'd');
}

// "0" ... "9999" as DimWordValue reads element indexes.
bool SmallIndex(std::string_view s, int32_t& out) {
  if (s.empty() || s.size() > 4) return false;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// One word of the expression as CmdEval's AppendWord sees it: a hole (true
// with `hole` filled), or a fixed text in `text`. CompileFail for the words
// whose reading depends on more than an element value.
bool ClassifyWord(const std::string& w, Hole& hole, std::string& text) {
  if (w.find('"') != std::string::npos) throw CompileFail{};
  // DimWordValue's reading of the word.
  size_t gt = std::string::npos, dot = std::string::npos;
  int gts = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '.' && dot == std::string::npos) dot = i;
    if (w[i] == '>' && gts++ == 0) gt = i;
  }
  bool maybeDim = dot != std::string::npos && dot != 0;
  std::string_view address = w, typeId;
  if (maybeDim && gts == 1) {
    address = std::string_view(w).substr(0, gt);
    typeId = std::string_view(w).substr(gt + 1);
    if (dot > gt) maybeDim = false;
  }
  if (maybeDim) {
    if (TdimPtr dim = FindDim(address.substr(0, dot))) {
      bool quote = typeId.size() == 1 && (typeId[0] == 'Q' || typeId[0] == 'q');
      int32_t index;
      if (!((typeId.empty() || quote) && IsDataKind(dim->kind) && SmallIndex(address.substr(dot + 1), index)))
        throw CompileFail{};  // system data, ZEB addresses, type ids: read by the general path
      if (index >= DimElementCount(*dim)) {
        text = w;  // no such element: the word stays as it is
        return false;
      }
      hole.dim = std::move(dim);
      hole.index = index;
      hole.quote = quote;
      return true;
    }
  }
  double dt;
  text.clear();
  if (StartsWithNoCase(w, "<D>") && ReadInputDateTime(std::string_view(w).substr(3), dt)) {
    AppendFloatText(text, dt);
  } else if (EndsWithDateMark(w) && ReadInputDateTime(std::string_view(w).substr(0, w.size() - 2), dt)) {
    AppendFloatText(text, dt);
  } else {
    text = w;
  }
  return false;
}

// Reads a value text as the single literal it must be to fill a hole.
bool LiteralOf(std::string_view s, bool signOk, Val& v) {
  if (s.empty()) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= 32) return false;  // blanks would be compacted and split
  }
  try {
    Lexer lex(s);
    Token t;
    lex.Next(t);
    int sign = 0;
    if (t.kind == Tok::minus || t.kind == Tok::plus) {
      if (!signOk) return false;
      sign = t.kind == Tok::minus ? -1 : 1;
      lex.Next(t);
      if (t.kind != Tok::integer && t.kind != Tok::floating) return false;
    }
    switch (t.kind) {
      case Tok::integer:
        v.type = Vt::integer;
        v.i = sign < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(t.i)) : t.i;
        break;
      case Tok::floating:
        if (!t.text.empty()) return false;  // a whole number beyond 64 signed bits: its digits count
        v.type = Vt::floating;
        v.f = sign < 0 ? -t.f : t.f;
        break;
      case Tok::string:
        v.type = Vt::string;
        v.s.assign(t.text);
        break;
      case Tok::kwTrue:
      case Tok::kwFalse:
        v.type = Vt::boolean;
        v.i = t.kind == Tok::kwTrue;
        break;
      default:
        return false;
    }
    lex.Next(t);
    return t.kind == Tok::end;
  } catch (const LexError&) {
    return false;
  }
}

template <typename T>
bool ReadInteger(TdimH& dim, int32_t index, int64_t& out) {
  auto* arr = AsArray<T>(&dim);
  std::lock_guard<DataMutex> lock(dim.dataMu);
  out = static_cast<int64_t>(arr->data[static_cast<size_t>(index)]);
  return true;
}

// Fills the hole's value; false when the value needs the text path.
bool FillHole(const Hole& h, Val& v, std::string& scratch) {
  TdimH& dim = *h.dim;
  if (!h.quote) {
    int64_t x = 0;
    bool direct = true;
    switch (dim.kind) {
      case dk_byte: ReadInteger<uint8_t>(dim, h.index, x); break;
      case dk_i16: ReadInteger<int16_t>(dim, h.index, x); break;
      case dk_i32: ReadInteger<int32_t>(dim, h.index, x); break;
      case dk_u16: ReadInteger<uint16_t>(dim, h.index, x); break;
      case dk_u32: ReadInteger<uint32_t>(dim, h.index, x); break;
      case dk_i64:
        ReadInteger<int64_t>(dim, h.index, x);
        direct = x != std::numeric_limits<int64_t>::min();  // its digits read as a float
        break;
      default: direct = false; break;
    }
    if (direct) {
      if (x < 0 && !h.signOk) return false;
      v.type = Vt::integer;
      v.i = x;
      return true;
    }
  }
  scratch.clear();
  if (!DataElementText(dim, h.index, scratch)) return false;
  if (h.quote) scratch = QuotedText(scratch);
  return LiteralOf(scratch, h.signOk, v);
}

thread_local CompiledEvalCounts tCounts;

}  // namespace

const std::string& EvalResult::Text() {
  if (!isText) {
    text = ResultText(value);
    isText = true;
  }
  return text;
}

CompiledEvalCounts& ThreadEvalCounts() { return tCounts; }

std::shared_ptr<CompiledEval> CompileEvalLine(std::string_view line) {
  std::vector<std::string> p = SplitWords(line);
  if (FindHandler(UpperCase(p[0])) != CmdEval) return nullptr;
  auto c = std::make_shared<CompiledEval>();
  c->line = std::string(line);
  try {
    // CmdEval's reading of its parameters: flags outside strings, the rest
    // are the expression's words.
    bool echo = true;
    bool inString = false;
    std::string tmpl;
    std::vector<size_t> holeAt;
    for (size_t i = 1; i < p.size(); ++i) {
      const std::string& w = p[i];
      if (!inString && StartsWithNoCase(w, "FL=")) {
        std::string_view fl = std::string_view(w).substr(3);
        if (fl.find_first_of("?VvHh") != std::string_view::npos) return nullptr;
        if (fl.find('e') != std::string_view::npos) echo = false;
        else if (fl.find('E') != std::string_view::npos) echo = true;
        continue;
      }
      Hole h;
      std::string text;
      tmpl += ' ';
      if (ClassifyWord(w, h, text)) {
        holeAt.push_back(tmpl.size());
        c->holes.push_back(std::move(h));
        tmpl += '0';
      } else {
        tmpl += text;
      }
      if (HasOddQuotes(w)) inString = !inString;
    }
    if (echo || tmpl.empty()) return nullptr;  // it would print, or it is an empty expression
    // The template's tokens, the holes marked.
    std::vector<Tk> toks;
    Lexer lex(tmpl);
    size_t nextHole = 0;
    for (;;) {
      Token t;
      lex.Next(t);
      Tk k;
      k.kind = t.kind;
      k.i = t.i;
      k.f = t.f;
      k.text.assign(t.text);
      if (t.kind == Tok::floating && !t.text.empty()) throw CompileFail{};  // digits the text path keeps
      if (nextHole < holeAt.size() && t.pos > holeAt[nextHole]) throw CompileFail{};  // a hole inside a string
      if (nextHole < holeAt.size() && t.pos == holeAt[nextHole]) {
        if (t.kind != Tok::integer || t.len != 1) throw CompileFail{};
        k.hole = static_cast<int32_t>(nextHole++);
      }
      toks.push_back(std::move(k));
      if (t.kind == Tok::end) break;
    }
    if (nextHole != holeAt.size()) throw CompileFail{};
    TreeBuilder builder(toks, *c);
    c->root = builder.Run();
  } catch (const CompileFail&) {
    return nullptr;
  } catch (const LexError&) {
    return nullptr;
  } catch (const UnknownName&) {
    // A word naming a DIM that does not exist stays in the text as an
    // identifier. Without DIM words the text is fixed, the evaluator meets
    // the name wherever the grammar leads and fails: "_ERR_" until the
    // registry changes (the callers' generation check). With DIM words a
    // value text could change the reading; the text path decides.
    if (!c->holes.empty()) return nullptr;
    c->nodes.clear();
    c->args.clear();
    c->constants.clear();
    c->alwaysError = true;
    return c;
  }
  c->holeVals.resize(c->holes.size());
  return c;
}

bool CompiledEvalInputs(const CompiledEval& c, std::vector<std::shared_ptr<TdimH>>& out) {
  for (const Node& n : c.nodes) {
    if (n.op == Op::call) return false;
  }
  for (const Hole& h : c.holes) out.push_back(h.dim);
  return true;
}

void RunCompiledEval(CompiledEval& c, EvalResult& out) {
  out.isText = false;
  if (c.alwaysError) {
    ++tCounts.direct;
    out.text = "_ERR_";
    out.isText = true;
    return;
  }
  try {
    bool direct = true;
    for (size_t k = 0; k < c.holes.size() && direct; ++k) direct = FillHole(c.holes[k], c.holeVals[k], c.text);
    if (direct) {
      ++tCounts.direct;
      Runner run(c);
      run.Eval(c.root, out.value);
      return;
    }
    ++tCounts.dispatched;
    out.text = Dispatch(c.line, false, true);
    out.isText = true;
  } catch (const EvalError&) {
    out.text = "_ERR_";
    out.isText = true;
  } catch (...) {
    out.text = "_ERR_";
    out.isText = true;
  }
}

}  // namespace expr
