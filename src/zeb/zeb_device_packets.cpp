/*
 * Builds the packets that the bus interface and the devices would send. Status, key and counter
 * reports are written out byte by byte, while the device packets go through ZebDevicePacket, which
 * adds the header and end byte and frames them. Most configuration replies reuse the command
 * encoder: the value is encoded as a WRITE_ command, and AsDevicePacket then swaps in the device's
 * code and addresses and frames it again.
 */
#include "zeb/zeb_device_packets.h"

#include <string>

#include "zeb/zeb_encode.h"
#include "zeb/zeb_packet.h"

// Byte 1 is the packet size less one, and byte 4 is the complement of the status: 0x0B gives 0xF4.
ZebBytes ZebStatusPacket(uint8_t status, int node) {
  return {kZebStart, 0x06, status, 0x80, static_cast<uint8_t>(~status), static_cast<uint8_t>(node << 4), kZebEnd};
}

// Device and keys share one byte, so `keys` is masked to keep it out of the device nibble. Device
// 3 with K1 and K3 gives 0x35 and the complement 0xCA.
ZebBytes ZebKeyPressPacket(int dev, unsigned keys) {
  uint8_t s = static_cast<uint8_t>(dev << 4 | (keys & 7));
  return {kZebStart, 0x06, s, 0xDD, static_cast<uint8_t>(~s), 0x00, kZebEnd};
}

ZebBytes ZebErrorCountersPacket(const uint8_t counters[7]) {
  ZebBytes b = {kZebStart, 0x0E, 0x10, 0x85, 0x00, 0x0F, 0x0F};
  uint8_t x = 0;
  for (int i = 0; i < 7; ++i) {
    b.push_back(counters[i]);
    x ^= counters[i];
  }
  // The check byte is the XOR of the counters, so it can be filled in only after the loop.
  b[4] = x;
  b.push_back(kZebEnd);
  return b;
}

ZebBytes ZebDevicePacket(uint8_t code, int sender, uint8_t byte6, const ZebBytes& data, int nibbles,
                         int checkLevel) {
  ZebBytes b = {kZebStart, 0x00, static_cast<uint8_t>(nibbles), code, 0x00, static_cast<uint8_t>(sender << 4), byte6};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(kZebEnd);
  // Framing comes last, when the data and the end byte are in place.
  ZebFrame(b, checkLevel);
  return b;
}

ZebBytes ZebGetIoPacket(int sender, bool in, unsigned channels, int checkLevel) {
  // An input device with channels 5 gives 0xD0.
  uint8_t b6 = static_cast<uint8_t>((in ? 0x80 : 0x00) | (channels & 7) << 4);
  return ZebDevicePacket(0x04, sender, b6, {}, 4, checkLevel);
}

ZebBytes ZebGetSwPacket(int sender, unsigned sw, bool m1, bool m2, int checkLevel) {
  // The middle four switch bits go into byte 6, while SWP, SWX and the memories share the high
  // nibble of byte 7. Switches 0x23 give 0x10 and 0xC0.
  uint8_t b6 = static_cast<uint8_t>(((sw >> 1) & 0x0F) << 4);
  uint8_t b7 = static_cast<uint8_t>((sw & 1) << 7 | ((sw >> 5) & 1) << 6 | (m2 ? 0x20 : 0) | (m1 ? 0x10 : 0));
  return ZebDevicePacket(0x01, sender, b6, {b7}, 5, checkLevel);
}

namespace {
// Re-addresses a packet the encoder built as if the PC sent it.
ZebBytes AsDevicePacket(ZebBytes b, uint8_t code, int sender, int receiver, int checkLevel) {
  // An empty result of the encoder ends here too, before bytes 3 to 6 are touched.
  if (b.size() < 8) return {};
  b[3] = code;
  b[5] = static_cast<uint8_t>(sender << 4);
  b[6] = static_cast<uint8_t>(receiver << 4 | (b[6] & 0x0F));
  b[1] = 0;
  ZebFrame(b, checkLevel);
  return b;
}
}  // namespace

ZebBytes ZebConfigPacket(bool write, std::string_view key, std::string_view value, int sender, int receiver,
                         int checkLevel) {
  const uint8_t code = write ? 0x0B : 0x09;
  std::string k(key);
  std::string v(value);
  ZebEncodeEnv env;
  if (k == "NODE") {
    int n = ZebIndex(gZebNodeNames, v);
    if (n < 0) return {};
    // NODE is built directly because the encoder's WRITE_NODE does not write nodes 0 and 8.
    return ZebDevicePacket(code, sender, static_cast<uint8_t>(receiver << 4), {static_cast<uint8_t>(n)}, 6,
                           checkLevel);
  }
  if (k == "INFO") {
    // 21 characters spread over the nibble stream from the low nibble of byte 7.
    ZebBytes data(22, 0);
    // The high nibble is the INFO selector, so each character straddles two bytes: 'A' (0x41)
    // first gives 0x24, 0x10. Short values are padded with blanks and long ones cut at 21.
    data[0] = 0x20;
    for (size_t i = 0; i < 21; ++i) {
      uint8_t ch = i < v.size() ? static_cast<uint8_t>(v[i] == '.' ? '-' : v[i]) : ' ';
      data[i] = static_cast<uint8_t>(data[i] | (ch >> 4));
      data[i + 1] = static_cast<uint8_t>((ch & 0x0F) << 4);
    }
    return ZebDevicePacket(code, sender, static_cast<uint8_t>(receiver << 4), data, 47, checkLevel);
  }
  bool password = k == "ADMPWD" || k == "IO1PWD" || k == "IO2PWD" || k == "IO3PWD";
  std::string text = "WRITE_" + k + " " + std::string(gZebNodeNames[receiver]) + " " + v;
  if (password) {
    if (write) {
      text = "WRITE_" + k + " " + std::string(gZebNodeNames[receiver]) + " " + v;  // "pwd pwd" already
    } else {
      // EncodeWritePassword insists on two equal copies, so the single one is doubled here and the
      // second cut off below.
      text += " " + v;
    }
  }
  ZebBytes b = ZebEncodeText(text, env);
  if (b.empty()) return {};
  if (password && !write) {
    // A password reply carries one copy: 15 digits after the selector.
    b.resize(15);
    b[2] = 20;
    b.push_back(kZebEnd);
  }
  return AsDevicePacket(std::move(b), code, sender, receiver, checkLevel);
}
