// HAVAL (Zheng, Pieprzyk, Seberry, AUSCRYPT '92) with 5 passes and a 256-bit
// fingerprint, the variant the cipher/hash method names "HAVAL".
#pragma once
#include <string>
#include <string_view>

// The 32-byte digest of `data`.
std::string Haval256Pass5(std::string_view data);
