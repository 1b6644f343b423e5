// Compression of payload lines: a zlib stream (RFC 1950) at level 9, carried
// as base64 text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Inflating more than this from one line counts as damaged data, so a small
// "zlib bomb" cannot exhaust memory.
constexpr size_t kMaxInflatedBytes = 1 << 20;

// base64(zlib stream of the bytes of `text`). Throws PayloadError on failure.
std::string CompressText(std::string_view text);

// "" for "". Otherwise lenient base64 decoding, inflating (header expected)
// and the line form: line ends (CR LF, LF, CR) become LF and a last line
// without one gets one. Throws PayloadError for damaged, incomplete or
// oversized data.
std::string DecompressText(std::string_view text);
