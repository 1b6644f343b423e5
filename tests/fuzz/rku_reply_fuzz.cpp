// The reply decoder on arbitrary records and destinations. The first byte
// steers: bit 0 frames the record (start mark, length, end mark, count and
// checksum made right, so the decode rows are reached), bits 1-4 pick a
// destination DIM of some type, bit 5 takes the destination text from the
// input's tail instead. The board model's request parser gets the payload
// too. Nothing may crash or read outside its buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dim/registry.h"
#include "rku/rku_board.h"
#include "rku/rku_packet.h"
#include "rku/rku_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    for (auto [name, type, n] : std::initializer_list<std::tuple<const char*, const char*, int>>{
             {"FUFU", "I16", 200}, {"B", "BYTE", 20}, {"U", "U16", 20}, {"S", "STR", 3}, {"R", "R32", 11},
             {"L", "U64", 1}, {"T", "DT", 30}, {"Z", "ZEB", 0}}) {
      AddDim(NewDimRecord(name, type, n));
    }
    ready = true;
  }
  if (size == 0) return 0;
  static const char* const kDest[] = {"",       "FUFU.0", "FUFU.190", "FUFU.199", "B.3",  "B.19", "U.0", "S.0",
                                      "S.2",    "R.0",    "L.0",      "T.0",      "Z.0",  "NOPE.1", "FUFU.-1", "B"};
  uint8_t flags = data[0];
  std::vector<uint8_t> record(data + 1, data + size);
  std::string dest = kDest[(flags >> 1) & 15];
  if (flags & 32) {
    dest.clear();
    if (record.size() > kRkuRecordSize) {
      dest.assign(record.begin() + kRkuRecordSize, record.end());
      record.resize(kRkuRecordSize);
    }
  }
  if ((flags & 1) && record.size() >= kRkuRecordSize) {
    record.resize(kRkuRecordSize);
    record[0] = kRkuStart;
    record[1] = 24;
    record[24] = kRkuEnd;
    record[25] = 25;
    record[2] = RkuChecksum(record.data(), kRkuReplySize);
  }
  RkuReplyText(record.data(), record.size(), dest);
  if (record.size() > 5) {
    RkuBoard board;
    std::vector<std::string> log;
    RkuBoardExecute(board, std::string(record.begin() + 4, record.end() - 1), log);
  }
  return 0;
}
