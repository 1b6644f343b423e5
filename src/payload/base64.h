// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, padding =).
#pragma once
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);

// Lenient decoder: characters outside the alphabet (line breaks, blanks, any
// junk) are skipped, decoding stops at the first '='; a trailing partial
// group of 2 or 3 characters yields its 1 or 2 bytes, a lone character none.
std::string Base64DecodeLenient(std::string_view text);
