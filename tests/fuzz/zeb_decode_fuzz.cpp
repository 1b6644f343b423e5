// Cutter and decoder on arbitrary bytes: the input is split into reads at
// the positions its first byte chooses, every piece is decoded at check
// levels 0 and 1 with companion DIMs present, and nothing may read outside
// its buffer or crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zeb/zeb_decode.h"
#include "zeb/zeb_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static ZebMemImage* images[2] = {nullptr, nullptr};
  if (!images[0]) {
    for (int l = 0; l < 2; ++l) {
      images[l] = new ZebMemImage();
      images[l]->checkLevel = l;
      for (int n = 0; n < kZebNodes; ++n) {
        images[l]->u16[n].assign(n % 2 ? 300 : 40, 0);
        images[l]->str[n].assign(16, "");
      }
    }
  }
  const size_t chunk = 1 + data[0] % 64;
  ZebBytes residue;
  std::vector<ZebBytes> packets;
  for (size_t pos = 1; pos < size; pos += chunk) {
    size_t n = std::min(chunk, size - pos);
    ZebCutPackets(residue, data + pos, n, packets);
  }
  for (const ZebBytes& p : packets) {
    for (ZebMemImage* im : images) {
      // Devices of every type, so every row's type tests are reached.
      im->rx[p.size() > 5 ? p[5] >> 4 : 0][zd_io] = static_cast<uint8_t>(p.size() % 5);
      ZebDecodePacket(p.data(), p.size(), im, true);
    }
  }
  // The whole input as one packet, and as an encoder text.
  for (ZebMemImage* im : images) ZebDecodePacket(data + 1, size - 1, im, true);
  ZebEncodeText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), ZebEncodeEnv{});
  return 0;
}
