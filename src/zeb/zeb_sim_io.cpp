/*
 * Answers I/O commands for a simulated device by reading and changing its ZebSimDevice state.
 * ZebSimIoCommand picks a branch from the selector in byte 7, then queues a reply, log lines or
 * both. Pins come in two layouts: d.pins has bit n for Pn, while the set, reset and write commands
 * carry a configuration word, so these are converted on the way in and out. Pin directions are
 * worked out from d.config again on each call that passes the opening check, so a changed setting
 * applies to the next command.
 */
#include "zeb/zeb_sim_io.h"

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "zeb/zeb_bus_model.h"
#include "zeb/zeb_device_packets.h"

namespace {

constexpr uint8_t kIoCode = 0x0C;

std::string PinName(int n) { return "P" + std::to_string(n); }

// Pin bits (bit n = Pn) from a configuration word and back.
unsigned PinsFromWord(unsigned word) {
  unsigned pins = 0;
  for (int n = 0; n < 10; ++n) {
    if (word & ZebPinConfigBit(n)) pins |= 1u << n;
  }
  return pins;
}
unsigned WordFromPins(unsigned pins) {
  unsigned word = 0;
  for (int n = 0; n < 10; ++n) {
    if (pins & (1u << n)) word |= ZebPinConfigBit(n);
  }
  return word;
}

std::string PinList(unsigned pins) {
  std::string s;
  for (int n = 0; n < 10; ++n) {
    if (pins & (1u << n)) s += (s.empty() ? "" : " ") + PinName(n);
  }
  return s.empty() ? "none" : s;
}

// The nibble count is 4 plus the nibbles of `data`: three bytes give 10, or 9 when the low nibble
// of the last one is not sent. The station's node goes into the high nibble of its byte.
ZebBytes Reply(const ZebSimDevice& d, int pc, const ZebBytes& data, int nibbles) {
  return ZebDevicePacket(kIoCode, d.node, static_cast<uint8_t>(pc << 4), data, nibbles, d.checkLevel);
}

// GET_D1: P3..P8 in bits 0..5 and P9 in bit 7 of byte 8, P0..P2 in bits
// 5..7 of byte 9 (of which only the high nibble is sent).
ZebBytes DigitalReply(const ZebSimDevice& d, int pc) {
  unsigned p = d.pins;
  // With P0, P3 and P9 on, p is 0x209, which gives b8 = 0x81 and b9 = 0x20.
  uint8_t b8 = static_cast<uint8_t>(((p >> 3) & 0x3F) | ((p >> 9) & 1) << 7);
  uint8_t b9 = static_cast<uint8_t>((p & 7) << 5);
  return Reply(d, pc, {0x21, b8, b9}, 9);
}

// GET_D2..GET_D4: the digital pins spread over the high nibbles of bytes 9,
// 11 and 13, three 12-bit analog values in bytes 8..13.
ZebBytes AnalogReply(const ZebSimDevice& d, int pc, int which) {
  static const int kFirstPin[] = {0, 4, 7};  // D2: PA0..PA2, D3: PA4..PA6, D4: PA7..PA9
  unsigned p = d.pins;
  ZebBytes data(7, 0);
  data[0] = static_cast<uint8_t>(0x22 + which);
  for (int k = 0; k < 3; ++k) {
    // The 12-bit mask leaves the high nibble of the second byte clear for the pin bits ORed in
    // below. A first value of 0x3A5 is stored as A5 03, and with P7 on that 03 becomes 13.
    unsigned a = d.analog[kFirstPin[which] + k] & 0x0FFF;
    data[1 + 2 * k] = static_cast<uint8_t>(a & 0xFF);
    data[2 + 2 * k] = static_cast<uint8_t>(a >> 8);
  }
  data[2] |= static_cast<uint8_t>(((p >> 7) & 1) << 4 | ((p >> 8) & 1) << 5 | ((p >> 9) & 1) << 7);  // b9
  data[4] |= static_cast<uint8_t>(((p >> 3) & 0x0F) << 4);                                         // b11
  data[6] |= static_cast<uint8_t>((p & 7) << 5);                                                    // b13
  return Reply(d, pc, data, 18);
}

}  // namespace

// The layout has gaps at bits 5 to 7 and 14, hence the three cases: P2 gives 0x0010, P3 gives
// 0x0100 and P9 gives 0x8000.
unsigned ZebPinConfigBit(int pin) { return pin <= 2 ? 1u << (2 + pin) : pin <= 8 ? 1u << (5 + pin) : 1u << 15; }

// Setting words have the form P3DI, P3AI or P3DR, in capitals or small letters. An AI pin gets its
// digital bit as well, which keeps it out of the outputs. Bits are only added, so a pin named
// twice keeps the bits of both words, and words of another form are skipped.
void ZebSimPinWords(const ZebSimDevice& d, unsigned& digital, unsigned& analog, unsigned& reverse) {
  digital = analog = reverse = 0;
  auto words = [&](const char* key) {
    auto it = d.config.find(key);
    // A missing setting yields no words; without PCONF all ten pins therefore count as outputs.
    return it == d.config.end() ? std::vector<std::string>() : SplitWords(CompactSpaces(UpperCase(it->second)));
  };
  for (const std::string& w : words("PCONF")) {
    if (w.size() != 4 || w[0] != 'P' || w[1] < '0' || w[1] > '9') continue;
    unsigned bit = ZebPinConfigBit(w[1] - '0');
    if (w.compare(2, 2, "DI") == 0) digital |= bit;
    if (w.compare(2, 2, "AI") == 0) digital |= bit, analog |= bit;
  }
  for (const std::string& w : words("DORCONF")) {
    if (w.size() == 4 && w[0] == 'P' && w[1] >= '0' && w[1] <= '9' && w.compare(2, 2, "DR") == 0)
      reverse |= ZebPinConfigBit(w[1] - '0');
  }
}

// True means the command was recognised, not that a reply was queued: SET_PWM, WRITE_PAR and
// WRITE_DATA only change state and log.
bool ZebSimIoCommand(ZebSimDevice& d, const ZebBytes& p, int pc, std::vector<ZebBytes>& replies,
                     std::vector<std::string>& log) {
  // Nine bytes are the least that can hold the selector at index 7 and an end mark after it.
  if (p.size() < 9 || p[3] != kIoCode) return false;
  const std::string dev = std::string(gZebNodeNames[d.node]);
  const uint8_t sel = p[7];
  // Bytes are read only where the command carries them; a shorter packet
  // (a command of another shape) is not one of these.
  auto byte = [&](size_t i) -> int { return i + 1 < p.size() ? p[i] : -1; };
  unsigned digital, analog, reverse;
  ZebSimPinWords(d, digital, analog, reverse);
  const unsigned outputs = ~PinsFromWord(digital) & 0x3FF;  // pins configured as digital outputs

  if (sel <= 0x05) {  // PUT_D0 .. PUT_D5
    if (sel == 0x00) {
      replies.push_back(Reply(d, pc,
                              {0x20, static_cast<uint8_t>(digital & 0xFF), static_cast<uint8_t>(digital >> 8),
                               static_cast<uint8_t>(analog & 0xFF), static_cast<uint8_t>(analog >> 8), 0, 0, 0, 0},
                              22));
    } else if (sel == 0x05) {
      replies.push_back(Reply(
          d, pc, {0x25, 0, 0, static_cast<uint8_t>(reverse & 0xFF), static_cast<uint8_t>(reverse >> 8), 0, 0, 0, 0},
          22));
    } else if (sel == 0x01) {
      replies.push_back(DigitalReply(d, pc));
    } else {
      replies.push_back(AnalogReply(d, pc, sel - 0x02));
    }
    return true;
  }
  if (sel == 0x30) {  // PUT_PWM
    ZebBytes data = {0x40};
    data.insert(data.end(), d.pwm, d.pwm + 6);
    replies.push_back(Reply(d, pc, data, 18));
    return true;
  }
  // The low bits of the selector choose the channels: 0x55 sets channels 1 and 3 from bytes 8, 9
  // and 12, 13. All six bytes must be present even if one channel is chosen.
  if ((sel & 0xF0) == 0x50 && byte(13) >= 0) {  // SET_PWM
    for (int ch = 0; ch < 3; ++ch) {
      if (!(sel & (1u << ch))) continue;
      d.pwm[2 * ch] = p[8 + 2 * ch];
      d.pwm[2 * ch + 1] = p[9 + 2 * ch];
      log.push_back(dev + " PWM" + std::to_string(ch + 1) + " duty " + std::to_string(d.pwm[2 * ch]) + " period " +
                    std::to_string(d.pwm[2 * ch + 1]));
    }
    return true;
  }
  if (sel == 0x90 && byte(8) >= 0) {  // PUT_PAR
    int n = p[8];
    // A byte can go up to 255, so this check keeps the index within the 112 parameters.
    if (n > 111) {
      log.push_back(dev + " has no parameter " + std::to_string(n));
      return true;
    }
    replies.push_back(Reply(d, pc, {0xA0, static_cast<uint8_t>(n), d.params[n]}, 10));
    return true;
  }
  if (sel == 0xB0 && byte(9) >= 0) {  // WRITE_PAR
    int n = p[8];
    if (n > 111) {
      log.push_back(dev + " has no parameter " + std::to_string(n));
      return true;
    }
    d.params[n] = p[9];
    log.push_back(dev + " PAR" + std::to_string(n) + " := " + std::to_string(p[9]));
    return true;
  }
  if ((sel & 0xF0) == 0x60) {  // PUT_DATA (6 nibbles) or PUT_DATAS (7)
    int id = sel & 0x0F;
    ZebBytes data = {static_cast<uint8_t>(0x70 | id)};
    data.insert(data.end(), d.data[id], d.data[id] + 16);
    // Only the nibble count tells the two commands apart. Check level 1 adds 2 to it for the
    // checksum, so a count of 9 there means 7.
    bool text = (p[2] - (d.checkLevel == 1 ? 2 : 0)) == 7;
    if (text) data.push_back(0);
    replies.push_back(Reply(d, pc, data, text ? 39 : 38));
    return true;
  }
  // Byte 23 is the last of the sixteen data bytes, so a packet that is too short leaves the block
  // untouched.
  if ((sel & 0xF0) == 0x80 && byte(23) >= 0) {  // WRITE_DATA, WRITE_DATAS
    int id = sel & 0x0F;
    for (int k = 0; k < 16; ++k) d.data[id][k] = p[8 + k];
    log.push_back(dev + " data block " + std::to_string(id) + " written");
    return true;
  }
  if ((sel == 0xD0 || sel == 0xE0 || sel == 0xF0) && byte(9) >= 0) {  // SETP, RESETP, WRITEP
    // The word arrives low byte first, and bits that belong to no pin are dropped in the
    // conversion.
    unsigned named = PinsFromWord(p[8] | unsigned(p[9]) << 8);
    unsigned acted;
    if (sel == 0xD0) {
      acted = named & outputs;
      d.pins |= acted;
    } else if (sel == 0xE0) {
      acted = named & outputs;
      d.pins &= ~acted;
    } else {
      // Inputs keep their state and outputs take exactly the named pins. With outputs 0x00F, pins
      // 0x015 and named 0x022, the pins become 0x012 and `acted` is 0x002.
      d.pins = (d.pins & ~outputs) | (named & outputs);
      acted = d.pins & outputs;
    }
    if (named & ~outputs) log.push_back(dev + " pins not configured as outputs left alone: " + PinList(named & ~outputs));
    log.push_back(dev + " output pins on: " + PinList(d.pins & outputs));
    // The device confirms with the same command carrying the pins it set,
    // cleared or (WRITEP) now holds on.
    unsigned w = WordFromPins(acted);
    replies.push_back(Reply(d, pc, {sel, static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)}, 10));
    return true;
  }
  return false;
}
