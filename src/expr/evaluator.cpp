/*
 * Computes while it reads, by recursive descent: each grammar level fills a value in place, folds
 * the operands to its right into it and leaves the next unread token in tok_. The levels bind
 * tighter from L1 (and, or, xor) down to L7 (brackets and primaries). Failures take two ways: Fail
 * throws and ends the reading at once, while Late records the failure and lets the checks go on.
 * Types are therefore worked out even where values are not, which are computed where Live() holds.
 * The chosen value of a case is read twice, by moving the lexer back.
 */
#include "expr/evaluator.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "expr/builtins.h"
#include "expr/lexer.h"
#include "expr/value_ops.h"

namespace expr {

namespace {

// Thrown by Fail from any depth of the grammar and caught in Run, so no level has to pass an error
// upwards.
struct SyntaxError {
  std::string message;
};

// One bit per type, so that a set of allowed types is a plain mask for Allow.
constexpr unsigned Bit(Vt t) { return 1u << static_cast<unsigned>(t); }
constexpr unsigned kBool = Bit(Vt::boolean), kInt = Bit(Vt::integer), kFloat = Bit(Vt::floating),
                   kDate = Bit(Vt::dateTime), kStr = Bit(Vt::string);

std::string AllowedNames(unsigned mask) {
  std::string r;
  for (Vt t : {Vt::boolean, Vt::integer, Vt::floating, Vt::dateTime, Vt::string}) {
    if (!(mask & Bit(t))) continue;
    if (!r.empty()) r += ", ";
    r += TypeName(t);
  }
  return r;
}

class Parser {
 public:
  explicit Parser(std::string_view src) : lex_(src), src_(src) {}

  void Run(Outcome& out) {
    try {
      Advance();
      if (tok_.kind == Tok::end) Fail("Cannot evaluate: empty expression");
      // Copied because tok_ is overwritten as L1 reads on; the check for a lone big number below
      // needs the kind, text and extent of the first token.
      Token first = tok_;
      L1(out.value);
      if (tok_.kind != Tok::end)
        Fail("Badly terminated expression. Found token at position " + Pos(tok_) + " : " + TokText(tok_));
      // An expression that is one whole number beyond the signed range
      // (an unsigned 64-bit value passing through PUTVAL or DIMOP) gives
      // back its own digits, which its float would round.
      if (first.kind == Tok::floating && !first.text.empty() && first.pos == 0 && first.len == src_.size()) {
        // The token must span the whole source, so 18446744073709551615 keeps its digits here, but
        // the same number with a sign, a blank or an operator beside it does not.
        out.value.constant = true;
        out.value.s.assign(first.text);
      }
      // The one negative Integer whose digits alone are no Integer: the
      // value text of an I64 element holding the smallest number.
      if (late_ == Outcome::ok && src_ == "-9223372036854775808") {
        // The lexer reads the digits without their sign, so L5 has negated a Float by now; type
        // and value are both replaced. Only this exact spelling matches.
        out.value.type = Vt::integer;
        out.value.i = std::numeric_limits<int64_t>::min();
      }
      // Reached only when the whole text was read without a throw, which is how a syntax or type
      // error wins over a recorded one. out.value has been written to in any case, so kind must be
      // looked at first.
      out.kind = late_;
      if (late_ != Outcome::ok) out.message = std::move(lateMessage_);
    } catch (const SyntaxError& e) {
      out.kind = Outcome::error;
      out.message = e.message;
    } catch (const LexError& e) {
      out.kind = Outcome::error;
      out.message = e.message;
    }
  }

 private:
  // ---- helpers ----
  bool Live() const { return skip_ == 0 && late_ == Outcome::ok; }
  void Advance() { lex_.Next(tok_); }
  [[noreturn]] void Fail(std::string message) { throw SyntaxError{std::move(message)}; }
  static std::string Pos(const Token& t) { return std::to_string(t.pos + 1); }
  std::string TokText(const Token& t) const {
    if (t.kind == Tok::end) return TokName(Tok::end);
    return std::string(src_.substr(t.pos, t.len));
  }
  std::string Text(const Val& v) const {
    if (v.to <= v.from || v.to > src_.size()) return std::string();
    return std::string(src_.substr(v.from, v.to - v.from));
  }
  uint32_t TokEnd() const { return tok_.pos + tok_.len; }
  // A failure while computing: kept until the whole text has been read.
  void Late(Outcome::Kind kind, std::string message = std::string()) {
    // The first failure wins; a later one must not replace its kind or message.
    if (late_ != Outcome::ok) return;
    late_ = kind;
    lateMessage_ = std::move(message);
  }
  void Enter() {
    // Bounds the recursion and so the stack. L1 and L5 each enter once, so a bracket costs two:
    // the outermost pair takes 2, 255 nested brackets reach 512 and pass, one more fails. A throw
    // leaves depth_ raised, which is harmless as the parser is not used again.
    if (++depth_ > kMaxDepth) Fail("Expression nested too deeply at position " + Pos(tok_));
  }
  void Leave() { --depth_; }
  // After a binary operator: its right operand must follow.
  void RightOperand(const Token& op) {
    if (tok_.kind == Tok::end) Fail("No right operand for binary operation " + TokText(op));
  }
  // Fails on the type alone, so an operand in a skipped branch is refused just like a computed
  // one.
  void Allow(const Val& v, unsigned mask) {
    if (!(mask & Bit(v.type)))
      Fail(std::string("Node type (") + TypeName(v.type) + ") not in allowed types (" + AllowedNames(mask) +
           ") for expression: " + Text(v));
  }
  // Compares types exactly. Operators that accept mixed operands must call Match first.
  void Same(const Val& l, const Val& r) {
    if (l.type != r.type)
      Fail(std::string("Type mismatch: ") + TypeName(l.type) + "<>" + TypeName(r.type) + " for expressions \"" +
           Text(l) + "\" and \"" + Text(r) + "\".");
  }
  void Expect(Tok kind, const char* what) {
    if (tok_.kind != kind) Fail(std::string(what) + Pos(tok_) + ", but got " + TokText(tok_));
    Advance();
  }
  // Infinity and NaN never become a value: 1e308 * 10.0 or (-8.0) ^ 0.5 records a fault and leaves
  // v.f as it was.
  void Finite(Val& v, double d) {
    if (std::isfinite(d)) v.f = d;
    else Late(Outcome::fault);
  }

  // ---- grammar ----

  // L1 := [not] L2 { (and | or | xor) L2 }
  void L1(Val& v) {
    Enter();
    if (tok_.kind == Tok::kwNot) {
      Token op = tok_;
      Advance();
      if (tok_.kind == Tok::end) Fail("No operand for unary operation not");
      // The operand is a whole comparison, so not a = b means not (a = b). The word is accepted
      // only at the start of an L1, so a second operand needs brackets: a and (not b).
      L2(v);
      if (v.type == Vt::boolean) {
        v.i = !v.i;
      } else if (v.type == Vt::integer) {
        // On an Integer all bits are flipped: not 5 gives -6.
        v.i = ~v.i;
      } else {
        Fail(std::string("Cannot perform \"not\" on expression of type ") + TypeName(v.type) + ": " + Text(v));
      }
      v.from = op.pos;
      v.constant = false;
    } else {
      L2(v);
    }
    // The three operators share one level and run from left to right. Both sides are read and
    // computed; nothing is cut short when the left side already decides the result.
    while (tok_.kind == Tok::kwAnd || tok_.kind == Tok::kwOr || tok_.kind == Tok::kwXor) {
      Token op = tok_;
      Advance();
      RightOperand(op);
      Val r;
      L2(r);
      Allow(v, kBool | kInt);
      Allow(r, kBool | kInt);
      Same(v, r);
      // No Live() test is needed, since bit operations cannot fail. A Boolean is 0 or 1 in v.i, so
      // the same code serves both types.
      if (op.kind == Tok::kwAnd) v.i &= r.i;
      else if (op.kind == Tok::kwOr) v.i |= r.i;
      else v.i ^= r.i;
      v.to = r.to;
      v.constant = false;
    }
    Leave();
  }

  // L2 := L3 [ (= | <> | < | > | <= | >=) L3 ]
  void L2(Val& v) {
    L3(v);
    Tok k = tok_.kind;
    // At most one comparison per level: in 1 < 2 < 3 the second < is left unread and ends up as a
    // badly terminated expression in Run.
    if (k != Tok::eq && k != Tok::ne && k != Tok::lt && k != Tok::gt && k != Tok::le && k != Tok::ge) return;
    Token op = tok_;
    Advance();
    RightOperand(op);
    Val r;
    L3(r);
    Match(v, r);
    // Booleans can be tested for equality only; they have no order here.
    if (k != Tok::eq && k != Tok::ne) {
      Allow(v, kInt | kFloat | kDate | kStr);
      Allow(r, kInt | kFloat | kDate | kStr);
    }
    Same(v, r);
    bool res = false;
    if (Live()) {
      switch (k) {
        case Tok::eq: res = Equal(v, r); break;
        case Tok::ne: res = !Equal(v, r); break;
        case Tok::lt: res = Order(v, r) < 0; break;
        case Tok::gt: res = Order(v, r) > 0; break;
        case Tok::le: res = Order(v, r) <= 0; break;
        default: res = Order(v, r) >= 0; break;
      }
    }
    // Set even when nothing was compared, so that the levels above can check a skipped comparison
    // as a Boolean.
    v.type = Vt::boolean;
    v.i = res;
    v.to = r.to;
    v.constant = false;
  }

  // L3 := L4 { (+ | -) L4 }
  void L3(Val& v) {
    L4(v);
    // v collects the result, which makes the level left-associative: 10 - 3 - 2 is (10 - 3) - 2 =
    // 5.
    while (tok_.kind == Tok::plus || tok_.kind == Tok::minus) {
      Token op = tok_;
      Advance();
      RightOperand(op);
      Val r;
      L4(r);
      Match(v, r);
      bool plus = op.kind == Tok::plus;
      // Strings can be joined but not subtracted. Date values are added and subtracted in v.f,
      // like Floats.
      unsigned mask = kInt | kFloat | kDate | (plus ? kStr : 0u);
      Allow(v, mask);
      Allow(r, mask);
      Same(v, r);
      if (Live()) {
        if (v.type == Vt::integer) {
          // An Integer result beyond 64 bits fails like a Float one beyond
          // the double range: never a wrapped-around number.
          if (plus ? __builtin_add_overflow(v.i, r.i, &v.i) : __builtin_sub_overflow(v.i, r.i, &v.i))
            Late(Outcome::fault);
        } else if (v.type == Vt::string) {
          // The size is tested before appending, so the oversized text is never built.
          if (v.s.size() + r.s.size() > kMaxTextValue) Late(Outcome::fault);
          else v.s += r.s;
        } else {
          Finite(v, plus ? v.f + r.f : v.f - r.f);
        }
      }
      v.to = r.to;
      v.constant = false;
    }
  }

  // L4 := L5 { (* | / | mod) L5 }
  void L4(Val& v) {
    L5(v);
    while (tok_.kind == Tok::star || tok_.kind == Tok::slash || tok_.kind == Tok::kwMod) {
      Token op = tok_;
      Advance();
      RightOperand(op);
      Val r;
      L5(r);
      if (op.kind == Tok::kwMod) {
        Allow(v, kInt);
        Allow(r, kInt);
        if (Live()) {
          // The smallest Integer % -1 overflows in C++ and can trap, though its remainder is
          // simply 0, hence the separate case. The sign follows the left operand: -7 mod 3 is -1.
          // A zero divisor is a fault without message, unlike for "/".
          if (r.i == 0) Late(Outcome::fault);
          else v.i = r.i == -1 ? 0 : v.i % r.i;
        }
      } else {
        Match(v, r);
        Allow(v, kInt | kFloat);
        Allow(r, kInt | kFloat);
        Same(v, r);
        if (op.kind == Tok::star) {
          if (Live()) {
            if (v.type == Vt::integer) {
              if (__builtin_mul_overflow(v.i, r.i, &v.i)) Late(Outcome::fault);
            } else {
              Finite(v, v.f * r.f);
            }
          }
        } else {
          // Remembered now, because v.type becomes Float below while the operands and the message
          // still depend on the original type.
          bool integers = v.type == Vt::integer;
          if (Live()) {
            double a = integers ? static_cast<double>(v.i) : v.f;
            double b = integers ? static_cast<double>(r.i) : r.f;
            if (b == 0) Late(Outcome::error, integers ? "Integer division by zero" : "Float division by zero");
            else Finite(v, a / b);
          }
          // Division gives a Float even for two Integers, 7 / 2 being 3.5, and does so in skipped
          // text too.
          v.type = Vt::floating;
        }
      }
      v.to = r.to;
      v.constant = false;
    }
  }

  // L5 := [+ | -] L6
  void L5(Val& v) {
    Enter();
    if (tok_.kind == Tok::plus || tok_.kind == Tok::minus) {
      Token op = tok_;
      Advance();
      if (tok_.kind == Tok::end) Fail("No operand for unary operation " + TokText(op));
      // The sign applies to a complete power: -2 ^ 2 is -(2 ^ 2) = -4. Only one sign is read, so a
      // second one reaches Primary and fails there.
      L6(v);
      if (op.kind == Tok::minus) {
        if (v.type == Vt::integer) {
          // Only the smallest Integer has no negative counterpart. The subtraction stands first in
          // the condition because it also stores the result.
          if (__builtin_sub_overflow(int64_t{0}, v.i, &v.i) && Live()) Late(Outcome::fault);
        } else if (v.type == Vt::floating) {
          v.f = -v.f;
        } else {
          Fail(std::string("Cannot negate expression of type ") + TypeName(v.type) + " : " + Text(v));
        }
      }
      // The constant flag is left as it is, so -1 still counts as a constant and can be a case
      // label.
      v.from = op.pos;
    } else {
      L6(v);
    }
    Leave();
  }

  // L6 := L7 { ^ L5 }   (right-associative: the right operand is read by L5)
  void L6(Val& v) {
    L7(v);
    while (tok_.kind == Tok::caret) {
      Token op = tok_;
      Advance();
      RightOperand(op);
      Val r;
      // L5 takes the sign and all powers that follow: 2 ^ 3 ^ 2 reads 3 ^ 2 = 9 first and gives
      // 512, and 2 ^ -1 works. No caret can be left afterwards, so the loop body runs at most
      // once.
      L5(r);
      Match(v, r);
      Allow(v, kInt | kFloat);
      Allow(r, kInt | kFloat);
      Same(v, r);
      if (Live()) {
        double a = v.type == Vt::integer ? static_cast<double>(v.i) : v.f;
        double b = r.type == Vt::integer ? static_cast<double>(r.i) : r.f;
        Finite(v, std::pow(a, b));
      }
      // A power is a Float even for two Integers: 2 ^ 3 gives 8 as a Float.
      v.type = Vt::floating;
      v.to = r.to;
      v.constant = false;
    }
  }

  // L7 := "(" L1 ")" | primary
  void L7(Val& v) {
    if (tok_.kind != Tok::lParen) {
      Primary(v);
      return;
    }
    uint32_t from = tok_.pos;
    Advance();
    L1(v);
    // Must be taken before Expect moves on to the next token. The span then includes both
    // brackets, so messages quote the operand as written.
    uint32_t to = TokEnd();
    Expect(Tok::rParen, "Expected ) bracket at position ");
    v.from = from;
    v.to = to;
  }

  // primary := number | string | true | false | name | name "(" args ")" | if(...) | case(...)
  void Primary(Val& v) {
    // The span starts as this one token; calls, brackets and operators widen it later. It is what
    // Text cuts out of the source for messages.
    v.from = tok_.pos;
    v.to = TokEnd();
    v.constant = true;
    switch (tok_.kind) {
      case Tok::integer:
        v.type = Vt::integer;
        v.i = tok_.i;
        Advance();
        return;
      case Tok::floating:
        v.type = Vt::floating;
        v.f = tok_.f;
        Advance();
        return;
      case Tok::string:
        v.type = Vt::string;
        // Copied, since the token text may lie in a buffer of the lexer that a later token
        // overwrites.
        v.s.assign(tok_.text);
        Advance();
        return;
      case Tok::kwTrue:
      case Tok::kwFalse:
        v.type = Vt::boolean;
        v.i = tok_.kind == Tok::kwTrue;
        Advance();
        return;
      case Tok::identifier: {
        v.constant = false;
        const Builtin* b = FindBuiltin(tok_.text);
        if (!b) Fail("Unknown identifier: " + std::string(tok_.text));
        Call(*b, v);
        return;
      }
      case Tok::kwIf:
        v.constant = false;
        If(v);
        return;
      case Tok::kwCase:
        v.constant = false;
        Case(v);
        return;
      case Tok::end:
        // Fail does not return, so none of the failing cases below falls through.
        Fail("Unexpected end of expression");
      case Tok::star: case Tok::slash: case Tok::kwMod: case Tok::caret:
      case Tok::kwAnd: case Tok::kwOr: case Tok::kwXor:
      case Tok::eq: case Tok::ne: case Tok::lt: case Tok::gt: case Tok::le: case Tok::ge:
        Fail("No left operand for binary operation " + TokText(tok_));
      case Tok::plus: case Tok::minus:
        Fail("No operand for unary operation " + TokText(tok_));
      default:
        Fail("Unknown token at pos " + Pos(tok_) + " : " + TokText(tok_));
    }
  }

  // b.args holds one letter per parameter, so its length is the exact argument count. A function
  // without parameters takes no brackets at all. The array sets the limit: no entry may declare
  // more than seven.
  void Call(const Builtin& b, Val& v) {
    size_t n = std::strlen(b.args);
    Advance();
    Val a[7];
    if (n > 0) {
      Expect(Tok::lParen, "Expected ( bracket at position ");
      for (size_t k = 0; k < n; ++k) {
        // Tested before reading the argument, so a call that ends too early reports its count and
        // not an unexpected token.
        if (tok_.kind == Tok::rParen) ArgCount(b.name);
        L1(a[k]);
        Vt want = ArgType(b.args[k]);
        if (!Convert(a[k], want))
          Fail("Invalid type for argument " + std::to_string(k + 1) + ": Expected " + TypeName(want) + ", got " +
               TypeName(a[k].type));
        if (k + 1 < n) Comma(b.name);
      }
      if (tok_.kind == Tok::comma) ArgCount(b.name);
      v.to = TokEnd();
      Expect(Tok::rParen, "Expected ) bracket at position ");
    }
    v.type = b.result;
    // The function runs only when live. Its refusal and an overlong string result are recorded the
    // same way, and the reading continues.
    if (Live() && (!b.fn(a, v, env_) || (v.type == Vt::string && v.s.size() > kMaxTextValue))) Late(Outcome::fault);
  }

  [[noreturn]] void ArgCount(const char* name) { Fail(std::string("Invalid argument count for function ") + name); }
  void Comma(const char* name) {
    if (tok_.kind == Tok::rParen) ArgCount(name);
    if (tok_.kind != Tok::comma) Fail("Expected comma (,) at position " + Pos(tok_) + ", but got " + TokText(tok_));
    Advance();
  }

  // if(condition, a, b): only the branch taken is computed.
  void If(Val& v) {
    Advance();
    Expect(Tok::lParen, "Expected ( bracket at position ");
    Val c;
    L1(c);
    if (c.type != Vt::boolean) Fail("First argument to IF must be of type boolean: " + Text(c));
    // If the text around is not live, first and second are both false and both branches are
    // skipped. Otherwise exactly one is computed: if(false, 1 mod 0, 2) gives 2 without a fault.
    bool live = Live();
    bool first = live && c.i != 0;
    bool second = live && c.i == 0;
    Comma("if");
    Val a, b;
    if (!first) ++skip_;
    L1(a);
    if (!first) --skip_;
    Comma("if");
    if (!second) ++skip_;
    L1(b);
    if (!second) --skip_;
    if (tok_.kind == Tok::comma) ArgCount("if");
    v.to = TokEnd();
    Expect(Tok::rParen, "Expected ) bracket at position ");
    // Done for both branches whatever the condition was, so the type of the result never depends
    // on data.
    Match(a, b);
    Same(a, b);
    v.type = a.type;
    if (first) Take(v, a);
    else if (second) Take(v, b);
  }

  // Moves only the value: the caller sets the type, and the span of v stays. The swap leaves from
  // with the old string of v, so from must not be used afterwards.
  static void Take(Val& v, Val& from) {
    v.i = from.i;
    v.f = from.f;
    v.s.swap(from.s);
  }

  // case(tag, default, label1, value1, ...): labels are constants of the
  // tag's type; only the value chosen is computed (read again, live).
  void Case(Val& v) {
    // In case(2, 0, 1, 10, 2, 20) chosenPos first points at the default 0, label 1 does not match,
    // label 2 does, and chosenPos moves to 20, which is then read again for its value.
    Advance();
    Expect(Tok::lParen, "Expected ( bracket at position ");
    Val tag;
    L1(tag);
    bool live = Live();
    int argc = 1;
    size_t chosenPos = 0;
    bool chosen = false, matchedLabel = false;
    Val def;
    Vt valueType = Vt::integer;
    while (tok_.kind == Tok::comma) {
      Advance();
      ++argc;
      // argc counts the tag as 1 and the default as 2, so arguments 3 and 4 form pair 1, and 5 and
      // 6 pair 2. Odd ones are labels.
      int pair = (argc - 1) / 2;
      if (argc >= 3 && argc % 2 == 1) {
        Val lab;
        L1(lab);
        if (!lab.constant)
          Fail("Case label " + std::to_string(pair) + " \"" + Text(lab) + "\" is not a constant expression");
        if (!Convert(lab, tag.type))
          Fail("Case label " + std::to_string(pair) + " \"" + Text(lab) + "\" needs type " + TypeName(tag.type) +
               ", but has type " + TypeName(lab.type));
        // Holds until the value after this label has been read. Once a value is chosen no label
        // matches, so the first of two equal labels wins.
        matchedLabel = live && !chosen && Equal(lab, tag);
        continue;
      }
      size_t pos = tok_.pos;
      Val val;
      // Whether this value is wanted or not, it is only checked now; its start is enough to
      // compute it later.
      ++skip_;
      L1(val);
      --skip_;
      if (argc == 2) {
        // The default fixes the type of the result, and its position stands unless a label
        // matches.
        valueType = val.type;
        chosenPos = pos;
        continue;
      }
      if (!Convert(val, valueType))
        Fail("Case value " + std::to_string(pair) + " \"" + Text(val) + "\" needs type " + TypeName(valueType) +
             ", but has type " + TypeName(val.type));
      if (matchedLabel) {
        chosen = true;
        matchedLabel = false;
        chosenPos = pos;
      }
    }
    if (tok_.kind != Tok::rParen && tok_.kind != Tok::end)
      Fail("Expected ) bracket at position " + Pos(tok_) + ", but got " + TokText(tok_));
    if (argc < 4) Fail("Case statement needs to have at least 4 arguments");
    if (argc % 2 != 0) Fail("Case statement needs to have an even number of arguments");
    if (tok_.kind != Tok::rParen) Fail("Expected ) bracket at position " + Pos(tok_) + ", but got " + TokText(tok_));
    v.to = TokEnd();
    v.type = valueType;
    size_t resume = lex_.Offset();  // just after ")"
    if (Live()) {
      // Read the chosen value again, this time computing it.
      lex_.Seek(chosenPos);
      // Loads the first token of the value, as L1 expects. L1 stops at the comma or bracket behind
      // it, and the second Seek then returns to the end of the whole case.
      Advance();
      Val r;
      L1(r);
      // r is a fresh value, so the conversion made in the first reading has to be repeated.
      Convert(r, valueType);
      Take(v, r);
      lex_.Seek(resume);
    }
    Advance();
  }

  Lexer lex_;
  std::string_view src_;
  // The one token of look-ahead: read from the lexer but not yet consumed. Every level starts with
  // its first token here.
  Token tok_;
  int depth_ = 0;
  int skip_ = 0;  // > 0 while reading what is not computed
  Outcome::Kind late_ = Outcome::ok;
  std::string lateMessage_;
  Env env_;
};

}  // namespace

// text is viewed, not copied, and must outlive the call. A new parser each time matters, because a
// throw can leave its counters raised.
void Evaluate(std::string_view text, Outcome& out) {
  out.kind = Outcome::ok;
  out.message.clear();
  Parser p(text);
  p.Run(out);
}

}  // namespace expr
