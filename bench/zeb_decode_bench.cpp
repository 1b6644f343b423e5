// Decoding received ZEB packets: packets per second decoded and stored on one
// core, against the wire rate of a 115200-baud bus (about 1,600 seven-byte
// packets per second).
#include <benchmark/benchmark.h>

#include "interp/dispatcher.h"
#include "zeb/zeb_decode.h"
#include "zeb/zeb_device_packets.h"
#include "zeb/zeb_dim.h"

namespace {

// A bus's everyday traffic: status, key presses, switch replies, one
// configuration reply.
std::vector<ZebBytes> Traffic() {
  return {ZebStatusPacket(0xB9, 0),
          ZebKeyPressPacket(1, 5),
          ZebGetIoPacket(9, false, 5, 0),
          ZebGetIoPacket(1, true, 2, 0),
          ZebGetSwPacket(9, 3, false, false, 0),
          ZebConfigPacket(false, "INFO", "Corvantix.CV.DI1.V14", 1, 0, 0),
          ZebStatusPacket(0xB9, 0),
          ZebGetIoPacket(10, false, 1, 0)};
}

void BM_DecodeIntoDim(benchmark::State& state) {
  Dispatch("dimnew fl=e n=benchbus t=zeb", true);
  std::vector<ZebBytes> packets = Traffic();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZebDecode("BENCHBUS", packets[i], true));
    i = (i + 1) % packets.size();
  }
  state.SetItemsProcessed(state.iterations());
  Dispatch("dimdel fl=e n=benchbus", true);
}
BENCHMARK(BM_DecodeIntoDim);

void BM_DecodeIntoImage(benchmark::State& state) {
  ZebMemImage image;
  std::vector<ZebBytes> packets = Traffic();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZebDecodePacket(packets[i], &image, true));
    i = (i + 1) % packets.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeIntoImage);

// What one receive cycle does: cut a read of 64 packets, decode and store each.
void BM_CutAndDecodeIntoDim(benchmark::State& state) {
  Dispatch("dimnew fl=e n=benchbus t=zeb", true);
  std::vector<ZebBytes> packets = Traffic();
  ZebBytes stream;
  for (int k = 0; k < 8; ++k) {
    for (const ZebBytes& p : packets) stream.insert(stream.end(), p.begin(), p.end());
  }
  ZebBytes residue;
  std::vector<ZebBytes> cut;
  for (auto _ : state) {
    cut.clear();
    ZebCutPackets(residue, stream.data(), stream.size(), cut);
    for (const ZebBytes& p : cut) benchmark::DoNotOptimize(ZebDecode("BENCHBUS", p, true));
  }
  state.SetItemsProcessed(state.iterations() * 64);
  Dispatch("dimdel fl=e n=benchbus", true);
}
BENCHMARK(BM_CutAndDecodeIntoDim);

}  // namespace
