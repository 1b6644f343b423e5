// The RKU packet frame, shared by the client (encoder, reply decoder) and the
// board simulator: start mark FA, length, checksum, node, payload, end mark F5.
// Byte 1 holds the number of bytes before the end mark; the checksum byte
// makes every byte but the end mark add up to 0 modulo 256.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using RkuBytes = std::vector<uint8_t>;

inline constexpr uint8_t kRkuStart = 0xFA;
inline constexpr uint8_t kRkuEnd = 0xF5;
// A reply is always 25 bytes: 4 header bytes, 20 payload bytes, end mark.
inline constexpr size_t kRkuReplySize = 25;
inline constexpr size_t kRkuReplyPayload = 20;
// The reply record: the bytes read (zero-filled to 25) and their count.
inline constexpr size_t kRkuRecordSize = 26;
using RkuRecord = std::array<uint8_t, kRkuRecordSize>;
// The longest packet: byte 1 (its length less one) must fit in a byte.
inline constexpr size_t kRkuMaxPacket = 256;

// The checksum of a packet of `n` bytes (end mark included): 256 less the sum
// of bytes 0 to n-2 without byte 2, modulo 256. 0 for packets under 3 bytes.
uint8_t RkuChecksum(const uint8_t* p, size_t n);
inline uint8_t RkuChecksum(const RkuBytes& p) { return RkuChecksum(p.data(), p.size()); }

// Frames a packet of start mark, anything in bytes 1 and 2, node and payload:
// byte 1 := its length, then the end mark is appended and byte 2 set to the
// checksum. Packets of 5 bytes or fewer are left alone (they are never sent).
void RkuFrame(RkuBytes& p);

// A reply packet for `node` carrying `payload` (cut or zero-filled to 20 bytes).
RkuBytes RkuReplyPacket(uint8_t node, const std::string& payload);

// The record of what a read returned: up to 25 bytes, zero-filled, count in
// byte 25.
RkuRecord RkuMakeRecord(const std::string& bytesRead);

// Cuts a byte stream into framed packets: bytes before a start mark are
// skipped; a start mark whose length byte points at no end mark is skipped
// too. `residue` keeps the start of an unfinished packet across calls (at
// most one packet's worth). Packets are returned whole, checksum unchecked.
std::vector<RkuBytes> RkuCutPackets(RkuBytes& residue, const uint8_t* data, size_t n);

// True when a framed packet's checksum is right.
bool RkuChecksumOk(const RkuBytes& p);
