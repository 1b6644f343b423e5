// The tokens of the expression language. The lexer works on the text in
// place and produces one token at a time; only string literals with doubled
// quotes and quoted identifiers are copied.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace expr {

enum class Tok : uint8_t {
  end,
  integer, floating, string, identifier,
  // keywords
  kwAnd, kwOr, kwXor, kwNot, kwMod, kwTrue, kwFalse, kwIf, kwCase,
  // delimiters
  lParen, rParen, star, plus, comma, minus, slash, lt, eq, gt, caret, le, ne, ge,
  unknown,  // a two-character operator the language does not know (">>")
};

// Printable name of a token kind (the token's own text is used in messages).
const char* TokName(Tok t);

// A lexical error: the message is one of the evaluator's error texts.
struct LexError {
  std::string message;
};

struct Token {
  Tok kind = Tok::end;
  uint32_t pos = 0;      // offset of the first character
  uint32_t len = 0;      // characters in the source
  int64_t i = 0;         // integer value
  double f = 0;          // float value
  std::string_view text; // string contents or identifier name (quotes removed); for a
                         // float read from a whole number of up to 2^64 - 1, its digits
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}
  // Reads the next token into `tok`; throws LexError.
  void Next(Token& tok);
  size_t Offset() const { return at_; }
  void Seek(size_t offset) { at_ = offset; }
  std::string_view Source() const { return src_; }

 private:
  void Number(Token& tok);
  void String(Token& tok);
  void Identifier(Token& tok);

  std::string_view src_;
  size_t at_ = 0;
  std::string scratch_;  // unescaped text when the source cannot be viewed directly
};

}  // namespace expr
