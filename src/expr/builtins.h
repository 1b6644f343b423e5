// The built-in functions and variables of the expression language. A
// function without arguments is written without parentheses, so the added
// variables (NOWUTC, NOWR, NOWUTCR) are functions of no argument here too.
#pragma once
#include <string_view>

#include "expr/value.h"

namespace expr {

// What one evaluation knows about the world: the clock is read once, when
// the first name needs it, so every use inside one evaluation agrees.
struct Env {
  double NowLocal();
  double NowUtc();

 private:
  bool haveLocal_ = false, haveUtc_ = false;
  double local_ = 0, utc_ = 0;
};

// Returns false when the function fails (a text that is not a number, a bad
// date, a result that is not a finite number): the command then ends with
// "_ERR_" and no message. `a` holds the converted arguments; `r.type` is set
// by the caller.
using BuiltinFn = bool (*)(Val* a, Val& r, Env& env);

struct Builtin {
  const char* name;  // lower case
  Vt result;
  const char* args;  // one letter per argument: B I F D S
  BuiltinFn fn;
};

// Case-insensitive lookup; nullptr when no such name.
const Builtin* FindBuiltin(std::string_view name);

// Type of an argument letter.
Vt ArgType(char letter);

// Texts of dates and numbers used by the conversion functions.
bool FormatFloatPattern(std::string_view pattern, double v, std::string& out);
bool FormatDateTimePattern(std::string_view pattern, double dt, std::string& out);

}  // namespace expr
