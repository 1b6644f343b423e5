// The ZEB packet format: start mark FA, last index, nibble count, command
// code, check nibble, source, destination, data, end mark F5. These helpers
// are shared by the encoder, the decoder and the bus simulator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "zeb/zeb_tables.h"

inline constexpr uint8_t kZebStart = 0xFA;
inline constexpr uint8_t kZebEnd = 0xF5;

struct ZebNibbleResult {
  bool computed = false;
  uint8_t value = 0;
};

// The check nibble of a packet whose byte 1 already holds its last index.
// Nothing is computed for a last index below 7, a nibble count below 4, or a
// packet shorter than its last index says.
ZebNibbleResult ZebCheckNibble(const uint8_t* p, size_t n);
inline ZebNibbleResult ZebCheckNibble(const ZebBytes& p) { return ZebCheckNibble(p.data(), p.size()); }

// The sum the extra checksum completes to 0 mod 256: command number + source
// (bit 7 dropped) + destination + every data byte from byte 7 to `dataEnd`
// (exclusive).
uint8_t ZebChecksumSum(const uint8_t* p, size_t dataEnd);

// Frames a packet built from a template or raw bytes: at check level 1 the
// extra checksum goes in (split over two nibbles when the nibble count is
// odd), then the last index and the check nibble are set. Packets shorter
// than 4 bytes are left alone.
void ZebFrame(ZebBytes& p, int checkLevel);

// "[FA-07-04-80-00-8F-8F-F5]"; "[]" for nothing.
std::string HexDump(const uint8_t* p, size_t n);
inline std::string HexDump(const ZebBytes& p) { return HexDump(p.data(), p.size()); }
