#include <algorithm>

#include "zeb/zeb_decode.h"
#include "zeb/zeb_packet.h"

namespace {
constexpr size_t kMaxResidue = 50;
constexpr size_t kMinPacket = 7;
}  // namespace

// A packet ends at an end mark F5 at position i when some start j before it
// has FA, a last index below 128 with j + index = i, and at least 7 bytes,
// and the F5 is the last byte read or is followed by a new FA. Only starts
// inside the current (unfinished) packet are considered, so at most 127
// positions are searched per end mark. Bytes of the current packet before
// the accepted start are handed on as a piece of their own, which decodes
// as a bad packet, instead of spoiling the good one that follows them.
bool ZebCutPackets(ZebBytes& residue, const uint8_t* data, size_t n, std::vector<ZebBytes>& packets) {
  ZebBytes buf;
  buf.reserve(residue.size() + n);
  buf.insert(buf.end(), residue.begin(), residue.end());
  buf.insert(buf.end(), data, data + n);
  size_t cur = 0;  // start of the current packet in buf
  for (size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != kZebEnd) continue;
    if (i + 1 != buf.size() && buf[i + 1] != kZebStart) continue;
    if (i < cur + kMinPacket - 1) continue;
    size_t lowest = std::max(cur, i >= 127 ? i - 127 : size_t{0});
    for (size_t j = i - (kMinPacket - 1) + 1; j-- > lowest;) {
      if (buf[j] == kZebStart && buf[j + 1] < 128 && j + buf[j + 1] == i) {
        if (j > cur) packets.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(cur),
                                          buf.begin() + static_cast<std::ptrdiff_t>(j));
        packets.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(j),
                             buf.begin() + static_cast<std::ptrdiff_t>(i + 1));
        cur = i + 1;
        break;
      }
    }
  }
  residue.assign(buf.begin() + static_cast<std::ptrdiff_t>(cur), buf.end());
  if (residue.size() > kMaxResidue) {
    residue.clear();
    return true;
  }
  return false;
}

ZebMemImage::ZebMemImage() {
  for (int node = 0; node < kZebNodes; ++node) {
    rx[node][zd_io] = (node == 0 || node == 8) ? zt_interface : zt_unknown;
  }
}

void ZebMemImage::SetStatus(uint8_t s, uint8_t n, const std::string& text) {
  statusByte = s;
  fw = s & 7;
  txOk = (s >> 3) & 1;
  speed = (s >> 4) & 3;
  errors = (s >> 6) & 1;
  pkt = (s >> 7) & 1;
  node = n;
  statStr = text;
}

int ZebMemImage::CompanionU16Size(int n) {
  return u16[n].size() >= 33 ? static_cast<int>(u16[n].size()) : 0;
}

int ZebMemImage::CompanionStrSize(int n) {
  return str[n].size() >= 16 ? static_cast<int>(str[n].size()) : 0;
}
