// Reading the fields of a mode text (KMOD=).
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Splits at every "_"; empty fields count ("" gives one empty field).
std::vector<std::string> SplitMode(std::string_view mode);

// A salt-length field: a whole number; a text that is not one counts as 10,
// and values below 10 become 10.
size_t SaltLengthField(std::string_view field);

// An extra-passes field: a whole number; not a number counts as 0; limited
// to 0..15.
int PassesField(std::string_view field);
