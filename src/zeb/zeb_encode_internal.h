// Pieces of the encoder shared by its two source files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "zeb/zeb_encode.h"

namespace zeb_enc {

// Thrown by an argument encoding to say "nothing is sent".
struct ArgError {};

using Words = std::vector<std::string>;

// The packet under construction: bounds-checked access to the data bytes
// (never the end mark).
class Packet {
 public:
  explicit Packet(ZebBytes& b) : b_(b) {}
  uint8_t& operator[](size_t i) {
    if (i + 1 >= b_.size()) throw ArgError{};
    return b_[i];
  }
  void OrLo(size_t i, unsigned v) { (*this)[i] = static_cast<uint8_t>((*this)[i] | (v & 0x0F)); }
  void OrHi(size_t i, unsigned v) { (*this)[i] = static_cast<uint8_t>((*this)[i] | ((v & 0x0F) << 4)); }

 private:
  ZebBytes& b_;
};

long long IntArg(std::string_view s, long long lo, long long hi);
int NodeArg(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);

// WRITE_CMD14 / WRITE_CMD58: the program words w[2..].
void EncodePrograms(Packet& p, const Words& w);

}  // namespace zeb_enc
