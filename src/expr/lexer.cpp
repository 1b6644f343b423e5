/*
 * Cuts the text into tokens on demand: Next skips separators, notes where the token starts and
 * hands over to String, Number or Identifier by its first character, each of which leaves at_ just
 * behind the token. Token text is a view of the source where possible and otherwise of scratch_,
 * which the next such token overwrites, so callers copy what they keep. Offsets count from 0,
 * while messages count from 1. Text that forms no token throws a LexError.
 */
#include "expr/lexer.h"

#include <cstring>

#include "expr/value.h"

namespace expr {

namespace {
// Character classes, one table lookup per character.
enum : uint8_t { kSep = 1, kDelim = 2, kDigit = 4, kLetter = 8, kIdent = 16 };
// Filled at compile time. Bytes not listed have class 0, so they cannot start or continue a plain
// name and are accepted only within quotes.
struct CharTable {
  uint8_t c[256] = {};
  constexpr CharTable() {
    for (unsigned char ch : {' ', '\t', '\n', '\r'}) c[ch] = kSep;
    for (unsigned char ch : {'(', ')', '*', '+', ',', '-', '/', '<', '=', '>', '^'}) c[ch] = kDelim;
    for (int ch = '0'; ch <= '9'; ++ch) c[ch] = kDigit | kIdent;
    for (int ch = 'A'; ch <= 'Z'; ++ch) c[ch] = kLetter | kIdent;
    for (int ch = 'a'; ch <= 'z'; ++ch) c[ch] = kLetter | kIdent;
    c[static_cast<unsigned char>('_')] = kIdent;
    // Underscore and point may continue a name but not start one, since they lack kLetter.
    c[static_cast<unsigned char>('.')] = kIdent;
  }
};
constexpr CharTable kChars;
// The cast matters: where char is signed, a byte above 127 would give a negative index.
inline uint8_t Class(char c) { return kChars.c[static_cast<unsigned char>(c)]; }
inline bool IsSeparator(char c) { return Class(c) & kSep; }
inline bool IsEnd(char c) { return Class(c) & (kSep | kDelim); }
inline bool IsLetter(char c) { return Class(c) & kLetter; }
inline bool IsDigit(char c) { return Class(c) & kDigit; }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// kw must be lower case and as long as w; KeywordOf makes sure of the length by its switch.
bool Is(std::string_view w, const char* kw) {
  for (size_t j = 0; j < w.size(); ++j)
    if (Lower(w[j]) != kw[j]) return false;
  return true;
}

Tok KeywordOf(std::string_view w) {
  switch (w.size()) {
    case 2:
      if (Is(w, "or")) return Tok::kwOr;
      if (Is(w, "if")) return Tok::kwIf;
      break;
    case 3:
      if (Is(w, "and")) return Tok::kwAnd;
      if (Is(w, "xor")) return Tok::kwXor;
      if (Is(w, "not")) return Tok::kwNot;
      if (Is(w, "mod")) return Tok::kwMod;
      break;
    case 4:
      if (Is(w, "true")) return Tok::kwTrue;
      if (Is(w, "case")) return Tok::kwCase;
      break;
    case 5:
      if (Is(w, "false")) return Tok::kwFalse;
      break;
    default:
      break;
  }
  return Tok::identifier;
}

std::string Pos(size_t offset) { return std::to_string(offset + 1); }
}  // namespace

const char* TokName(Tok t) {
  switch (t) {
    case Tok::end: return "end of expression";
    case Tok::integer: return "integer";
    case Tok::floating: return "float";
    case Tok::string: return "string";
    case Tok::identifier: return "identifier";
    default: return "operator";
  }
}

void Lexer::Next(Token& tok) {
  while (at_ < src_.size() && IsSeparator(src_[at_])) ++at_;
  tok.pos = static_cast<uint32_t>(at_);
  // Right for all one-character operators; longer tokens set their own length.
  tok.len = 1;
  if (at_ >= src_.size()) {
    // at_ stays put, so further calls give the end token again.
    tok.kind = Tok::end;
    tok.len = 0;
    return;
  }
  char c = src_[at_];
  switch (c) {
    case '(': tok.kind = Tok::lParen; ++at_; return;
    case ')': tok.kind = Tok::rParen; ++at_; return;
    case '*': tok.kind = Tok::star; ++at_; return;
    case '+': tok.kind = Tok::plus; ++at_; return;
    case ',': tok.kind = Tok::comma; ++at_; return;
    case '-': tok.kind = Tok::minus; ++at_; return;
    case '/': tok.kind = Tok::slash; ++at_; return;
    case '=': tok.kind = Tok::eq; ++at_; return;
    case '^': tok.kind = Tok::caret; ++at_; return;
    case '<':
    case '>': {
      // A zero stands in at the end of the text, so that a final "<" or ">" is read as an operator
      // of its own.
      char d = at_ + 1 < src_.size() ? src_[at_ + 1] : '\0';
      if (d == '=' || d == '>') {
        tok.len = 2;
        at_ += 2;
        if (c == '<') tok.kind = d == '=' ? Tok::le : Tok::ne;
        else tok.kind = d == '=' ? Tok::ge : Tok::unknown;
        return;
      }
      tok.kind = c == '<' ? Tok::lt : Tok::gt;
      ++at_;
      return;
    }
    case '\'':
      String(tok);
      return;
    default:
      break;
  }
  if (IsDigit(c) || c == '$' || c == '&' || c == '%') {
    Number(tok);
    return;
  }
  if (IsLetter(c) || c == '"') {
    Identifier(tok);
    return;
  }
  throw LexError{"Unknown character at pos " + Pos(at_) + ": \"" + std::string(1, c) + "\""};
}

namespace {
// Decimal digits of a number from 0 to 2^64 - 1.
bool IsUnsigned64Digits(std::string_view t) {
  if (t.empty() || t.size() > 20) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  // The limit has 20 digits, and digit strings of equal length sort like their numbers, so
  // comparing text avoids any overflow.
  return t.size() < 20 || t <= std::string_view("18446744073709551615");
}
}  // namespace

void Lexer::Number(Token& tok) {
  // Must be cleared, as the evaluator takes a non-empty text on a Float to be the kept digits of a
  // large whole number.
  tok.text = std::string_view();
  size_t start = at_;
  char c = src_[at_];
  if (IsDigit(c)) {
    // Plain decimal integers of up to 18 digits need no general reading.
    uint64_t v = 0;
    size_t k = at_;
    while (k < src_.size() && k - start < 18 && IsDigit(src_[k])) v = v * 10 + static_cast<uint64_t>(src_[k++] - '0');
    // Eighteen digits stay below 2^63, so v cannot overflow. If a point, an exponent, a further
    // digit or an 18-digit number with text behind it follows, at_ has not moved and the general
    // reading starts over.
    if (k == src_.size() || (IsEnd(src_[k]) && !(k - start == 18))) {
      tok.kind = Tok::integer;
      tok.i = static_cast<int64_t>(v);
      tok.len = static_cast<uint32_t>(k - start);
      at_ = k;
      return;
    }
  }
  int base = 10;
  if (c == '$') base = 16;
  else if (c == '&') base = 8;
  else if (c == '%') base = 2;
  // Steps over the base sign only; the text taken below still begins with it.
  if (base != 10) ++at_;
  for (; at_ < src_.size(); ++at_) {
    char ch = src_[at_];
    if (IsEnd(ch)) {
      // A sign right after the exponent letter belongs to the number.
      if (base == 10 && (ch == '+' || ch == '-') && at_ > start + 1 &&
          (src_[at_ - 1] == 'e' || src_[at_ - 1] == 'E'))
        continue;
      // In "1e+5" the plus belongs to the number, but in "$1e+5" e is a hex digit, so the number
      // ends there and a sum follows.
      break;
    }
    bool ok;
    if (base == 16) ok = IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    else if (base == 8) ok = ch >= '0' && ch <= '7';
    else if (base == 2) ok = ch == '0' || ch == '1';
    else ok = IsDigit(ch) || ch == '.' || ((ch == 'e' || ch == 'E') && at_ > start);
    // Checks single characters only. Whether they form a number, as "1.2.3" does not, is decided
    // after the loop.
    if (!ok) throw LexError{"Unexpected character in number : " + std::string(1, ch)};
  }
  std::string_view t = src_.substr(start, at_ - start);
  tok.len = static_cast<uint32_t>(t.size());
  // A point or exponent makes a decimal number a Float even when it is whole, as in 1e3. In hex, e
  // is a digit, so the test is for base 10 alone.
  if (ReadInt64(t, tok.i) && (base != 10 || t.find_first_of(".eE") == std::string_view::npos)) {
    tok.kind = Tok::integer;
    return;
  }
  // A decimal number too large for an Integer becomes a Float; in the other bases it is an error.
  if (base == 10 && ReadFloat(t, tok.f)) {
    tok.kind = Tok::floating;
    // A whole number past the signed 64-bit range that an unsigned 64-bit
    // element still holds keeps its digits: a float would round them.
    if (IsUnsigned64Digits(t)) tok.text = t;
    return;
  }
  if (base == 10 && t.find_first_of("eE") != std::string_view::npos)
    throw LexError{std::string(t) + " is not a valid floating-point value"};
  throw LexError{"Invalid numerical value : " + std::string(t)};
}

void Lexer::String(Token& tok) {
  size_t start = at_++;
  size_t from = at_;
  bool doubled = false;
  for (;;) {
    if (at_ >= src_.size()) throw LexError{"Unterminated string"};
    if (src_[at_] == '\'') {
      // Two quotes in a row stand for one and do not end the string: 'it''s' is read as it's.
      if (at_ + 1 < src_.size() && src_[at_ + 1] == '\'') {
        doubled = true;
        at_ += 2;
        continue;
      }
      break;
    }
    ++at_;
  }
  std::string_view body = src_.substr(from, at_ - from);
  ++at_;
  tok.kind = Tok::string;
  tok.len = static_cast<uint32_t>(at_ - start);
  // Without doubled quotes the source already holds the exact text, and no copy is made.
  if (!doubled) {
    tok.text = body;
    return;
  }
  scratch_.clear();
  for (size_t i = 0; i < body.size(); ++i) {
    scratch_ += body[i];
    // Quotes in the body come in pairs only, so after copying one its partner can be skipped
    // unseen.
    if (body[i] == '\'') ++i;
  }
  tok.text = scratch_;
}

void Lexer::Identifier(Token& tok) {
  size_t start = at_;
  bool quoted = false;
  while (at_ < src_.size() && !IsEnd(src_[at_])) {
    char ch = src_[at_];
    if (ch == '"') {
      // Jumps straight to the closing quote, so a quoted part may hold blanks, operators or any
      // other byte. Quoted and plain parts can be mixed in one name.
      size_t close = src_.find('"', at_ + 1);
      if (close == std::string_view::npos)
        throw LexError{"Unterminated quoted identifier: " + std::string(src_.substr(start))};
      quoted = true;
      at_ = close + 1;
      continue;
    }
    if (!(Class(ch) & kIdent))
      throw LexError{"Unknown character at pos " + Pos(at_) + ": \"" + std::string(1, ch) + "\""};
    ++at_;
  }
  std::string_view raw = src_.substr(start, at_ - start);
  tok.len = static_cast<uint32_t>(raw.size());
  if (!quoted) {
    tok.text = raw;
    tok.kind = KeywordOf(raw);
    return;
  }
  scratch_.clear();
  for (char ch : raw)
    if (ch != '"') scratch_ += ch;
  tok.text = scratch_;
  // A name with quotes is never looked up as a keyword, so "if" in double quotes is an ordinary
  // identifier.
  tok.kind = Tok::identifier;
}

}  // namespace expr
