// Text basics every layer uses: case, prefixes, blanks and words of the
// 8-bit command texts. Pure functions, safe on any thread; they depend on
// nothing else of the program.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// ASCII upper case; other bytes unchanged.
std::string UpperCase(std::string_view s);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Tabs become blanks, leading and trailing characters <= 32 go, and runs of
// blanks fold into one.
std::string CompactSpaces(std::string_view text);

// Position of the first element equal to `text` (case-sensitive), or -1.
int IndexOfText(const std::vector<std::string>& list, std::string_view text);

// Splits a compacted line at single blanks (at least one element).
std::vector<std::string> SplitWords(std::string_view line);
