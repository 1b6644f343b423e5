// Turning received ZEB packets into text lines and bus-image values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zeb/zeb_tables.h"

// What the decoder reads and writes of one bus: the RX event, the
// passwords, the interface status and the companion DIMs of CV-IO1 devices.
// The receivers use the ZEB DIM's implementation; tests, the fuzz target,
// the benchmark and the simulator use ZebMemImage.
class ZebBusImage {
 public:
  virtual ~ZebBusImage() = default;
  virtual int CheckLevel() = 0;
  virtual uint8_t RxByte(int node, int data) = 0;
  virtual void SetRxByte(int node, int data, uint8_t v) = 0;
  virtual void SetPassword(int index, const std::string& digits) = 0;
  // A status packet: the raw status byte, the interface node index and the
  // status text ("D0 19200b/s Pkt NOerrors TxOk Firmware:1").
  virtual void SetStatus(uint8_t status, uint8_t node, const std::string& text) = 0;
  // Sets the bus's last-update time to now.
  virtual void Touch() = 0;
  // The companion DIMs of `node`: the U16 one (0 when it is absent, of
  // another type or shorter than 33 elements) and the STR one (0 when
  // absent, of another type or shorter than 16 elements). Element indexes
  // beyond the size are never asked for.
  virtual int CompanionU16Size(int node) = 0;
  virtual uint16_t CompanionU16(int node, int element) = 0;
  virtual void SetCompanionU16(int node, int element, uint16_t v) = 0;
  virtual void TouchCompanionU16(int node) = 0;
  virtual int CompanionStrSize(int node) = 0;
  virtual void SetCompanionStr(int node, int element, const std::string& v) = 0;
  virtual void TouchCompanionStr(int node) = 0;
};

// Decodes one packet into its text. With `store` the decoded values go into
// `image`. A null image gives "ERR: wrong DIM name or type". Never reads
// outside [p, p + n).
std::string ZebDecodePacket(const uint8_t* p, size_t n, ZebBusImage* image, bool store);
inline std::string ZebDecodePacket(const ZebBytes& p, ZebBusImage* image, bool store) {
  return ZebDecodePacket(p.data(), p.size(), image, store);
}

// A bus image in memory with optional companion arrays.
class ZebMemImage : public ZebBusImage {
 public:
  ZebMemImage();
  int CheckLevel() override { return checkLevel; }
  uint8_t RxByte(int node, int data) override { return rx[node][data]; }
  void SetRxByte(int node, int data, uint8_t v) override { rx[node][data] = v; }
  void SetPassword(int index, const std::string& digits) override { passwords[index] = digits; }
  void SetStatus(uint8_t status, uint8_t node, const std::string& text) override;
  void Touch() override { ++touches; }
  int CompanionU16Size(int node) override;
  uint16_t CompanionU16(int node, int element) override { return u16[node][element]; }
  void SetCompanionU16(int node, int element, uint16_t v) override { u16[node][element] = v; }
  void TouchCompanionU16(int) override { ++u16Touches; }
  int CompanionStrSize(int node) override;
  void SetCompanionStr(int node, int element, const std::string& v) override { str[node][element] = v; }
  void TouchCompanionStr(int) override { ++strTouches; }

  int checkLevel = 0;
  uint8_t rx[kZebNodes][kZebData] = {};
  std::string passwords[kZebPasswords];
  uint8_t statusByte = 0, fw = 0, txOk = 0, speed = 0, errors = 0, pkt = 0, node = 0;
  std::string statStr;
  int touches = 0, u16Touches = 0, strTouches = 0;
  std::vector<uint16_t> u16[kZebNodes];   // companion U16 per node (empty: none)
  std::vector<std::string> str[kZebNodes];  // companion STR per node (empty: none)
};

// The status text of a status byte and node index, as the STAT write and the
// status packet make it.
std::string ZebStatusText(uint8_t status, uint8_t node);

// Cuts received bytes into packets. `residue` holds the bytes of an
// unfinished packet from the previous read and is updated. Each accepted
// packet (and any stray bytes found before one) is appended to `packets`.
// True when the residue grew beyond 50 bytes and was discarded.
bool ZebCutPackets(ZebBytes& residue, const uint8_t* data, size_t n, std::vector<ZebBytes>& packets);

// The symbolic display of a received line: words replaced by the names the
// symbol table gives them in the section of ZEB DIM `dimName`.
std::string ZebSymbolText(const std::string& dimName, const std::string& line);
