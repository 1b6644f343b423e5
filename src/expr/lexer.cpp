#include "expr/lexer.h"

#include <cstring>

#include "expr/value.h"

namespace expr {

namespace {
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDelimiter(char c) {
  switch (c) {
    case '(': case ')': case '*': case '+': case ',': case '-': case '/':
    case '<': case '=': case '>': case '^':
      return true;
    default:
      return false;
  }
}
bool IsEnd(char c) { return IsSeparator(c) || IsDelimiter(c); }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct Keyword {
  const char* word;
  Tok tok;
};
const Keyword kKeywords[] = {
    {"and", Tok::kwAnd}, {"or", Tok::kwOr},     {"xor", Tok::kwXor},     {"not", Tok::kwNot}, {"mod", Tok::kwMod},
    {"true", Tok::kwTrue}, {"false", Tok::kwFalse}, {"if", Tok::kwIf}, {"case", Tok::kwCase},
};

Tok KeywordOf(std::string_view w) {
  if (w.size() < 2 || w.size() > 5) return Tok::identifier;
  for (const Keyword& k : kKeywords) {
    size_t n = std::strlen(k.word);
    if (n != w.size()) continue;
    size_t j = 0;
    while (j < n && Lower(w[j]) == k.word[j]) ++j;
    if (j == n) return k.tok;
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
  tok.len = 1;
  if (at_ >= src_.size()) {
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

void Lexer::Number(Token& tok) {
  size_t start = at_;
  char c = src_[at_];
  int base = 10;
  if (c == '$') base = 16;
  else if (c == '&') base = 8;
  else if (c == '%') base = 2;
  if (base != 10) ++at_;
  for (; at_ < src_.size(); ++at_) {
    char ch = src_[at_];
    if (IsEnd(ch)) {
      // A sign right after the exponent letter belongs to the number.
      if (base == 10 && (ch == '+' || ch == '-') && at_ > start + 1 &&
          (src_[at_ - 1] == 'e' || src_[at_ - 1] == 'E'))
        continue;
      break;
    }
    bool ok;
    if (base == 16) ok = IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    else if (base == 8) ok = ch >= '0' && ch <= '7';
    else if (base == 2) ok = ch == '0' || ch == '1';
    else ok = IsDigit(ch) || ch == '.' || ((ch == 'e' || ch == 'E') && at_ > start);
    if (!ok) throw LexError{"Unexpected character in number : " + std::string(1, ch)};
  }
  std::string_view t = src_.substr(start, at_ - start);
  tok.len = static_cast<uint32_t>(t.size());
  if (ReadInt64(t, tok.i) && (base != 10 || t.find_first_of(".eE") == std::string_view::npos)) {
    tok.kind = Tok::integer;
    return;
  }
  if (base == 10 && ReadFloat(t, tok.f)) {
    tok.kind = Tok::floating;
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
  if (!doubled) {
    tok.text = body;
    return;
  }
  scratch_.clear();
  for (size_t i = 0; i < body.size(); ++i) {
    scratch_ += body[i];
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
      size_t close = src_.find('"', at_ + 1);
      if (close == std::string_view::npos)
        throw LexError{"Unterminated quoted identifier: " + std::string(src_.substr(start))};
      quoted = true;
      at_ = close + 1;
      continue;
    }
    if (!IsLetter(ch) && !IsDigit(ch) && ch != '_' && ch != '.')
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
  tok.kind = Tok::identifier;
}

}  // namespace expr
