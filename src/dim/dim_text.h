// Text forms of numbers and date-times shared by the DIM store, the
// expressions and the protocols. Pure functions: safe on any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Float text: general form, at most 15 significant digits, no trailing
// zeros, "." separator; exponent form ("1E15", "1.5E-7") when the decimal
// exponent is below -4 or at least 15. "NAN", "INF", "-INF" for the
// non-finite values.
std::string FloatText(double v);
// An R32 printed from its exact stored value (0.1f -> 0.100000001490116).
inline std::string FloatTextR32(float v) { return FloatText(static_cast<double>(v)); }

// "$" is not included: exactly `digits` upper-case hexadecimal digits of the
// low-order bits of `bits`.
std::string HexDigits(uint64_t bits, int digits);

// Input date-time "YYYY.MM.DD.hh.nn.ss.zzz": seven decimal numbers separated
// by "." (year 1 to 4 digits, milliseconds 1 to 3, the others 1 or 2). False
// when the text does not fit or names no valid date and time.
bool ParseInputDateTime(std::string_view text, double& dt);

// Number readers with the program's literal rules: optional sign, decimal
// digits, or "$" and hexadecimal digits (a hexadecimal text fills the
// width's bit pattern: "$FFFFFFFF" is -1 as a signed 32-bit number). No
// blanks, no other characters. False when the text is not such a number or
// does not fit.
bool ReadI32(std::string_view s, int32_t& out);
bool ReadI64(std::string_view s, int64_t& out);
bool ReadU32(std::string_view s, uint32_t& out);
bool ReadU64(std::string_view s, uint64_t& out);
// A decimal float: [sign] digits [. digits] [(e|E) [sign] digits], at least
// one mantissa digit, finite result.
bool ReadFloat(std::string_view s, double& out);

// Trunc(x) as a 64-bit integer; infinite and out-of-range values saturate,
// NaN gives 0.
int64_t TruncToI64(double x);
// x rounded to single precision; magnitudes beyond the single range give
// the infinity of that sign.
float ToSingle(double x);

// A string literal of the expression language: the text between single
// quotes, every quote inside doubled ("don't" -> "'don''t'"), so that EVAL
// reads back exactly the text.
std::string QuotedText(std::string_view text);
