/*
 * Builds and recognises framed packets: framing fills in length, end mark and checksum, and
 * cutting walks a byte stream and slices out whole frames. The cutter uses the checksum only to
 * decide whether an unfinished packet is worth waiting for. No state is held here; the caller owns
 * the residue and passes it back with the next bytes.
 */
#include "rku/rku_packet.h"

#include <algorithm>

uint8_t RkuChecksum(const uint8_t* p, size_t n) {
  if (n < 3) return 0;
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (i != 2) sum += p[i];
  }
  return static_cast<uint8_t>((256 - sum % 256) % 256);
}

void RkuFrame(RkuBytes& p) {
  if (p.size() <= 5) return;
  // Set before the end mark is added, so that it counts only the bytes ahead of it; the checksum
  // comes last because it covers this byte.
  p[1] = static_cast<uint8_t>(p.size());
  p.push_back(kRkuEnd);
  p[2] = RkuChecksum(p);
}

RkuBytes RkuReplyPacket(uint8_t node, const std::string& payload) {
  RkuBytes p = {kRkuStart, 0, 0, node};
  for (size_t i = 0; i < kRkuReplyPayload; ++i) p.push_back(i < payload.size() ? static_cast<uint8_t>(payload[i]) : 0);
  RkuFrame(p);
  return p;
}

RkuRecord RkuMakeRecord(const std::string& bytesRead) {
  RkuRecord r{};
  size_t n = std::min(bytesRead.size(), kRkuReplySize);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(bytesRead[i]);
  r[kRkuReplySize] = static_cast<uint8_t>(n);
  return r;
}

namespace {
bool WholePacketAfter(const RkuBytes& b, size_t from) {
  for (size_t pos = from; pos + 1 < b.size(); ++pos) {
    size_t len = static_cast<size_t>(b[pos + 1]) + 1;
    if (b[pos] != kRkuStart || len < 6 || b.size() - pos < len) continue;
    RkuBytes p(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
    if (RkuChecksumOk(p)) return true;
  }
  return false;
}
}  // namespace

std::vector<RkuBytes> RkuCutPackets(RkuBytes& residue, const uint8_t* data, size_t n) {
  residue.insert(residue.end(), data, data + n);
  std::vector<RkuBytes> packets;
  size_t pos = 0;
  while (pos < residue.size()) {
    if (residue[pos] != kRkuStart) {
      ++pos;
      continue;
    }
    if (residue.size() - pos < 2) break;  // the length byte has not come yet
    size_t len = static_cast<size_t>(residue[pos + 1]) + 1;
    if (len < 6) {
      ++pos;
      continue;
    }
    if (residue.size() - pos < len) {
      // Wait for the rest, unless a whole packet with a right checksum
      // follows: then this start mark was a stray byte.
      if (!WholePacketAfter(residue, pos + 1)) break;
      ++pos;
      continue;
    }
    if (residue[pos + len - 1] != kRkuEnd) {
      // Only the start mark is passed over, not the claimed length, so a packet beginning inside
      // that stretch is still found.
      ++pos;
      continue;
    }
    packets.emplace_back(residue.begin() + static_cast<long>(pos), residue.begin() + static_cast<long>(pos + len));
    pos += len;
  }
  residue.erase(residue.begin(), residue.begin() + static_cast<long>(pos));
  if (residue.size() > kRkuMaxPacket) residue.erase(residue.begin(), residue.end() - kRkuMaxPacket);
  return packets;
}

bool RkuChecksumOk(const RkuBytes& p) {
  return p.size() >= 6 && p[0] == kRkuStart && p.back() == kRkuEnd && p[1] == p.size() - 1 &&
         p[2] == RkuChecksum(p);
}
