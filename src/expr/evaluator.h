// The expression evaluator. One call reads and evaluates one expression in
// a single pass over the text: there is no tree. Branches of if and case
// that are not taken are read for their syntax and types only, and an error
// of a built-in function is held until the whole text has been read, so a
// syntax or type error anywhere wins over it. Each call has its own state:
// calls on different threads share nothing.
#pragma once
#include <string>
#include <string_view>

#include "expr/value.h"

namespace expr {

struct Outcome {
  enum Kind : uint8_t {
    ok,     // `value` holds the result
    error,  // the evaluator reports `message` (syntax, names, types, "/" by zero)
    fault,  // a built-in function failed; the command ends without a message
  } kind = ok;
  Val value;
  std::string message;
};

// Nesting deeper than this is an error; each bracket, argument, sign or
// power level counts one or two.
constexpr int kMaxDepth = 512;

// A string longer than this is a built-in failure: nested stringreplace or
// concatenation could otherwise double a text at every level.
constexpr size_t kMaxTextValue = 1 << 20;

void Evaluate(std::string_view text, Outcome& out);

}  // namespace expr
