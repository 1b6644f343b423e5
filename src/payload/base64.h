// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, padding =, no line breaks)
// and the two decoders the payload formats use.
#pragma once
#include <optional>
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);

// Lenient decoder (base64 links, the "_xx_yy" method, decompression): every
// character outside the alphabet - "=", blanks, line ends, zero bytes, any
// junk - is skipped. Each four alphabet characters give three bytes; a
// trailing group of three or two gives two or one byte, a lone one none.
// Never fails.
std::string Base64DecodeLenient(std::string_view text);

// Group decoder of the cipher/hash method: the text is read in groups of four
// characters and whatever follows the last complete group is ignored. Each
// group gives three bytes, two when it ends in "=", one when it ends in "==".
// Any character outside the alphabet, or "=" in the first two places of a
// group, makes the whole text undecodable (nullopt), so a damaged line is
// refused instead of deciphered into garbage.
std::optional<std::string> Base64DecodeGroups(std::string_view text);
