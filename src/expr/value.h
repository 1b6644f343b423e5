// Values of the expression language and their result texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace expr {

enum class Vt : uint8_t { boolean, integer, floating, dateTime, string };

// "rtBoolean", "rtInteger", ... as the error messages name the types.
const char* TypeName(Vt t);

// One value during evaluation. Only the field of its type is meaningful:
// `i` for Boolean (0/1) and Integer, `f` for Float and DateTime, `s` for
// String. `from`/`to` are the source span (for messages); `constant` marks a
// literal (possibly signed), which case labels require. A constant Float
// with `s` set is a whole number beyond the signed 64-bit range whose
// result text is those digits.
struct Val {
  Vt type = Vt::integer;
  bool constant = false;
  uint32_t from = 0, to = 0;
  int64_t i = 0;
  double f = 0;
  std::string s;
};

// The result text of EVAL: Boolean "-1"/"0", Integer decimal, Float the
// float text (or the digits of a constant as above), DateTime the stamp, String as is.
std::string ResultText(const Val& v);

// General form with at most 15 significant digits, no trailing zeros;
// exponent form ("1E15", "1.5E-7") when the decimal exponent is below -4 or
// at least 15.
std::string FloatText(double d);
// Appends the float text to `out` (no temporary string).
void AppendFloatText(std::string& out, double d);

// Strict decimal readers: optional sign, digits, optional fraction and
// exponent; no blanks. IntText also accepts $hex, &octal, %binary and 0x.
// True when `word` holds an odd number of single quotes: read left to right
// over the words of a line, such a word opens or closes a string literal
// (a doubled quote inside a literal counts twice and changes nothing).
bool HasOddQuotes(std::string_view word);

bool ReadInt64(std::string_view s, int64_t& out);
bool ReadFloat(std::string_view s, double& out);

}  // namespace expr
