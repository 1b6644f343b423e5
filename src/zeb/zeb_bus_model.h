// A ZEB bus as the PC sees it through the bus interface: the interface
// itself and a set of input (CV-DI1), output (CV-DO1) and I/O (CV-IO1)
// devices. It answers the PC's packets as the devices do and makes the
// packets of key presses and input changes. The bus simulator (tools/zebsim)
// drives it; it has no I/O of its own and is used from one thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zeb/zeb_decode.h"

struct ZebSimDevice {
  int node = 0;
  char kind = 'O';         // 'I' input, 'O' output, 'X' I/O device
  unsigned outputs = 0;    // output channels: O1 = 1, O2 = 2, O3 = 4
  unsigned inputs = 0;     // input channels: I1 = 1, I2 = 2, I3 = 4
  unsigned switches = 0;   // SWP 1, SW1 2, SW2 4, SW4 8, SWN 16, SWX 32
  bool m1 = false, m2 = false;
  bool confMode = false;
  int checkLevel = 0;      // the device's own check level (SET_CRC)
  std::map<std::string, std::string> config;  // key -> value as a GET_ reply shows it
  // Input devices: the watch, set by SYNC: seconds since Sunday 00:00:00 at
  // the moment `watchSet`.
  long watchBase = 0;
  std::chrono::steady_clock::time_point watchSet = std::chrono::steady_clock::now();
  // I/O devices (CV-IO1):
  unsigned pins = 0;              // digital pin levels, bit n = Pn
  uint16_t analog[10] = {};       // 12-bit analog readings of P0..P9
  uint8_t pwm[6] = {};            // duty cycle and period of PWM1..PWM3
  uint8_t params[112] = {};       // PAR0..PAR111
  uint8_t data[16][16] = {};      // data blocks 0..15
};

class ZebBusModel {
 public:
  explicit ZebBusModel(int checkLevel = 0);

  // Adds a device at node `node` (a name of A1..A7, B1..B7) of kind "DI",
  // "DO" or "IO". False when the node or kind is not valid or taken.
  bool AddDevice(const std::string& node, const std::string& kind);
  ZebSimDevice* Device(int node);
  const std::map<int, ZebSimDevice>& Devices() const { return devices_; }

  // A packet the PC sent. Returns what the bus interface forwards to the PC
  // in answer; `log` receives a line for everything worth telling.
  std::vector<ZebBytes> FromPc(const ZebBytes& packet, std::vector<std::string>& log);

  // A control line ("key A1 13", "input A1 2 on", "sw A1 5", "pin A7 3 on",
  // "analog A7 3 1234", "node D8", "crc 1", "status", "show", "help").
  // Returns the packets it causes.
  std::vector<ZebBytes> Control(const std::string& line, std::vector<std::string>& log);

  // The interface sends its status continuously while it is at node D0.
  bool Talking() const { return interfaceNode_ == 0; }
  ZebBytes StatusPacket() const;

  // The text the PC will decode from a packet put on the bus.
  std::string Describe(const ZebBytes& packet);

  // The check level of new devices and of the interface's view of the bus;
  // each device keeps its own once SET_CRC changed it.
  int CheckLevel() const { return checkLevel_; }

 private:
  std::vector<ZebBytes> FromPcInterface(const ZebBytes& p, std::vector<std::string>& log);
  std::vector<ZebBytes> FromPcDevice(const ZebBytes& p, std::vector<std::string>& log);
  std::string Normalized(const ZebSimDevice& d, const std::string& key, const std::string& value);
  std::string OutputsText(const ZebSimDevice& d) const;
  ZebBytes GetIo(const ZebSimDevice& d) const;
  ZebBytes GetWatch(const ZebSimDevice& d, int pc) const;
  // Moves device `from` to node `to` (WRITE_NODE); false when `to` is taken
  // or not a device node.
  bool MoveDevice(int from, int to);

  int checkLevel_;
  int interfaceNode_ = 0;
  bool pktMode_ = true;
  int speed_ = 3;
  uint8_t counters_[7] = {};
  std::map<int, ZebSimDevice> devices_;
  ZebMemImage image_;  // device types as the PC learns them, for decoding
};
