/*
 * Turns packets from the PC and typed control lines into changes of simulated device state, and
 * returns the packets that result plus log lines. FromPc checks the frame and passes it on:
 * interface commands are switched on their code, device commands are decoded to text and handled
 * by keyword. Control makes the changes that come from outside the bus, such as key presses or pin
 * levels. Both work on devices_ and on image_, whose device types and check level steer the
 * decoder, so adding or moving a device has to update both.
 */
#include "zeb/zeb_bus_model.h"

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "zeb/zeb_device_packets.h"
#include "zeb/zeb_encode.h"
#include "zeb/zeb_packet.h"
#include "zeb/zeb_sim_io.h"

namespace {

// The mask keeps the index within 0..15 whatever number the caller passes.
std::string NodeName(int n) { return std::string(gZebNodeNames[n & 15]); }

// Data words of a decoded reply or command ("T S KEYWORD R data...").
std::string DataWords(const std::vector<std::string>& w, size_t from) {
  // Callers pass 4 to get the data alone and 2 to keep the keyword for a log line. A start at or
  // past the end gives an empty string.
  std::string s;
  for (size_t i = from; i < w.size(); ++i) {
    if (!s.empty()) s += ' ';
    s += w[i];
  }
  return s;
}

// These keys are handled apart from other settings: a write carries the value twice, and the
// confirmation repeats it twice as well.
const char* const kPasswords[] = {"ADMPWD", "IO1PWD", "IO2PWD", "IO3PWD"};
// AddDevice pairs this list and kOutputKeys with its defaults by position, so a key added or moved
// here needs the same change there. The keys stored at that point also decide which PUT_ and
// WRITE_ commands a device knows.
const char* const kInputKeys[] = {"INPTIMERS", "CMDTIMERS", "WATCH1PRT", "WATCH2PRT", "CMD14", "CMD58", "WATCHCORR"};
const char* const kOutputKeys[] = {"OUTMAP",  "OUT1PLSPRT",  "OUT2PLSPRT",  "OUT3PLSPRT", "OUTLOCK",
                                   "OUT1LOCKPRT", "OUT2LOCKPRT", "OUT3LOCKPRT", "OUT3LNKPRT"};

bool IsPassword(const std::string& key) {
  for (const char* k : kPasswords) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

// image_ starts at the same level as checkLevel_ because Normalized encodes at the one and decodes
// at the other.
ZebBusModel::ZebBusModel(int checkLevel) : checkLevel_(checkLevel) { image_.checkLevel = checkLevel; }

// Builds the device completely in a local copy and stores it at the end, so a refused kind leaves
// neither a map entry nor a type in image_.
bool ZebBusModel::AddDevice(const std::string& nodeName, const std::string& kindName) {
  int node = ZebNodeIndex(UpperCase(nodeName));
  std::string kind = UpperCase(kindName);
  // Nodes 0 and 8 are the two addresses of the bus interface, and an unknown name gives an index
  // below 0. None of them can hold a device.
  if (node <= 0 || node == 8 || devices_.count(node)) return false;
  ZebSimDevice d;
  d.node = node;
  d.checkLevel = checkLevel_;
  if (kind == "DI") d.kind = 'I';
  else if (kind == "DO") d.kind = 'O';
  else if (kind == "IO") d.kind = 'X';
  else return false;
  // The type must be in image_ before the first Normalized call below, since that call decodes a
  // reply of this node and the decoder goes by the device type.
  image_.rx[node][zd_io] = d.kind == 'I' ? zt_input : d.kind == 'O' ? zt_output : zt_io;
  const char* info = d.kind == 'I' ? "Corvantix.CV.DI1.V14" : d.kind == 'O' ? "Corvantix.CV.DO1.V12" : "Corvantix.CV.IO1.V10";
  d.config["INFO"] = info;
  d.config["COMENABLE"] = Normalized(d, "COMENABLE", "COMENABLE_ON");
  // Fifteen characters, because the configuration mode commands compare against fifteen digits
  // unpacked from the packet. A value of another length could not match.
  for (const char* k : kPasswords) d.config[k] = "000000000000000";
  if (d.kind == 'I') {
    const char* defaults[] = {"I1ON.0*0S", "C1ON.0*0S", "ON.SUNDAY.0.0.0 OFF.SUNDAY.0.0.0",
                              "ON.SUNDAY.0.0.0 OFF.SUNDAY.0.0.0", "", "", "0"};
    for (size_t i = 0; i < std::size(kInputKeys); ++i) d.config[kInputKeys[i]] = Normalized(d, kInputKeys[i], defaults[i]);
  } else if (d.kind == 'O') {
    const char* defaults[] = {"", "0", "0", "0", "O", "0", "0", "0", "O 0*1S"};
    for (size_t i = 0; i < std::size(kOutputKeys); ++i)
      d.config[kOutputKeys[i]] = Normalized(d, kOutputKeys[i], defaults[i]);
  } else {
    d.config["PCONF"] = Normalized(d, "PCONF", "");
    d.config["DORCONF"] = Normalized(d, "DORCONF", "");
  }
  devices_[node] = d;
  return true;
}

ZebSimDevice* ZebBusModel::Device(int node) {
  auto it = devices_.find(node);
  return it == devices_.end() ? nullptr : &it->second;
}

// The value as the device's GET_ reply will show it.
std::string ZebBusModel::Normalized(const ZebSimDevice& d, const std::string& key, const std::string& value) {
  // Makes the reply packet for the value and decodes it again, so the stored text has the
  // decoder's spelling. The packet is built at checkLevel_, the level image_ has between calls; a
  // different level would make the two disagree.
  ZebBytes p = ZebConfigPacket(false, key, value, d.node, 0, checkLevel_);
  if (p.empty()) return value;
  std::string text = ZebDecodePacket(p, &image_, false);
  std::vector<std::string> w = SplitWords(text);
  // Four words mean a reply without data and give an empty value. Fewer words or an ERR text keep
  // the value as it was passed in.
  return w.size() >= 4 && !text.starts_with("ERR") ? DataWords(w, 4) : value;
}

ZebBytes ZebBusModel::StatusPacket() const {
  // Bit 7 is the packet mode and bits 4 and 5 the speed index; bits 3 and 0 are fixed. With the
  // starting values, packet mode and speed 3, this is 0x80 + 0x30 + 0x09 = 0xB9.
  uint8_t s = static_cast<uint8_t>((pktMode_ ? 0x80 : 0) | (speed_ & 3) << 4 | 0x08 | 0x01);
  return ZebStatusPacket(s, interfaceNode_);
}

// A device's packets are read at that device's check level.
std::string ZebBusModel::Describe(const ZebBytes& packet) {
  // The sender's node is the high nibble of byte 5. A short packet, or one from a node without a
  // device, is read at the bus-wide level.
  const ZebSimDevice* d = packet.size() > 5 ? Device(packet[5] >> 4) : nullptr;
  image_.checkLevel = d ? d->checkLevel : checkLevel_;
  std::string text = ZebDecodePacket(packet, &image_, false);
  // Put back at once, because Normalized relies on image_ being at checkLevel_.
  image_.checkLevel = checkLevel_;
  return text;
}

std::string ZebBusModel::OutputsText(const ZebSimDevice& d) const {
  std::string s = NodeName(d.node) + " outputs";
  // Channel 3 comes first: outputs 5 (bits 0 and 2) reads "O3on O2off O1on".
  for (int ch = 3; ch >= 1; --ch) s += " O" + std::to_string(ch) + ((d.outputs >> (ch - 1)) & 1 ? "on" : "off");
  return s;
}

ZebBytes ZebBusModel::GetIo(const ZebSimDevice& d) const {
  return d.kind == 'I' ? ZebGetIoPacket(d.node, true, d.inputs, d.checkLevel)
                       : ZebGetIoPacket(d.node, false, d.outputs, d.checkLevel);
}

// GET_WATCH: the weekday in the high nibble of byte 6, then hours, minutes
// and seconds in BCD.
ZebBytes ZebBusModel::GetWatch(const ZebSimDevice& d, int pc) const {
  (void)pc;
  // The steady clock keeps the simulated watch running evenly when the computer's own time is
  // changed.
  long elapsed = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - d.watchSet).count());
  // Wraps at the end of the week: a watch set to Saturday 23:59:50 has watchBase 604790, and 20
  // seconds later 604810 % 604800 = 10, which is Sunday 00:00:10.
  long t = (d.watchBase + elapsed) % (7 * 86400L);
  auto bcd = [](long v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
  uint8_t day = static_cast<uint8_t>(t / 86400);
  long sec = t % 86400;
  // Tuesday 12:34:56 has day 2 and sec 45296, so byte 6 is 0x20 and the data starts 0x12 0x34
  // 0x56.
  return ZebDevicePacket(0x08, d.node, static_cast<uint8_t>(day << 4),
                         {bcd(sec / 3600), bcd(sec / 60 % 60), bcd(sec % 60), 0}, 11, d.checkLevel);
}

bool ZebBusModel::MoveDevice(int from, int to) {
  // All checks come before the first change, so a refused move leaves the device where it was.
  if (to <= 0 || to == 8 || to > 15 || devices_.count(to) || !devices_.count(from)) return false;
  // Copied before the erase, which destroys the entry; pointers that Device() gave for the old
  // node are invalid afterwards. The map key and d.node have to stay equal, and the type in image_
  // moves along so that replies from the new node are decoded correctly.
  ZebSimDevice d = devices_[from];
  devices_.erase(from);
  d.node = to;
  image_.rx[to][zd_io] = image_.rx[from][zd_io];
  image_.rx[from][zd_io] = zt_unknown;
  devices_[to] = d;
  return true;
}

std::vector<ZebBytes> ZebBusModel::FromPc(const ZebBytes& p, std::vector<std::string>& log) {
  // The size is tested first, so front(), back() and the bytes read below exist.
  if (p.size() < 7 || p.front() != kZebStart || p.back() != kZebEnd) {
    log.push_back("ignored: not a packet " + HexDump(p));
    return {};
  }
  // A PC command has 8 in the high nibble of byte 3: 0x81 passes, while a device's own code such
  // as 0x08 is ignored.
  if ((p[3] & 0xF0) != 0x80) {
    log.push_back("ignored: not a PC command " + HexDump(p));
    return {};
  }
  // A low nibble of 15 in byte 5 addresses the interface itself; other values go on to the
  // devices.
  if ((p[5] & 0x0F) == 0x0F) return FromPcInterface(p, log);
  return FromPcDevice(p, log);
}

std::vector<ZebBytes> ZebBusModel::FromPcInterface(const ZebBytes& p, std::vector<std::string>& log) {
  ZebNibbleResult nib = ZebCheckNibble(p);
  // One byte more than FromPc asks for, because the argument is byte 7. A nibble that could not be
  // computed counts as a mismatch.
  if (p.size() < 8 || !nib.computed || nib.value != p[4]) {
    log.push_back("interface: bad packet " + HexDump(p));
    return {};
  }
  const uint8_t arg = p[7];
  switch (p[3]) {
    case 0x80:
      return {StatusPacket()};
    case 0x81:
      // Only bit 7 of the argument matters. Node 8 also makes Talking() false, which ends the
      // continuous status; node 0 starts it again.
      interfaceNode_ = arg & 0x80 ? 8 : 0;
      log.push_back("interface: node " + NodeName(interfaceNode_));
      return {StatusPacket()};
    case 0x82:
      pktMode_ = arg & 1;
      log.push_back(std::string("interface: ") + (pktMode_ ? "packet" : "raw") + " mode");
      return {};
    case 0x83:
      speed_ = arg & 3;
      log.push_back("interface: speed index " + std::to_string(speed_));
      return {};
    case 0x84:
      log.push_back("interface: blink " + std::to_string(arg));
      return {};
    case 0x85:
      // Bit i clears counter i before the reply is made, so cleared counters are reported as 0. An
      // argument of 0 only reads; 0x40 clears counter 6, which FromPcDevice raises for packets it
      // cannot decode.
      for (int i = 0; i < 7; ++i) {
        if (arg & (1u << i)) counters_[i] = 0;
      }
      return {ZebErrorCountersPacket(counters_)};
    default:
      log.push_back("interface: unknown command " + HexDump(p));
      return {};
  }
}

std::vector<ZebBytes> ZebBusModel::FromPcDevice(const ZebBytes& in, std::vector<std::string>& log) {
  // Read the PC's packet with the decoder, as the devices' firmware reads it:
  // the command code without its high nibble.
  ZebBytes p = in;
  p[3] &= 0x0F;
  // Each device checks what it is sent at its own check level.
  const ZebSimDevice* addressed = Device(p[6] >> 4);
  // Set for this one decode and restored right after it, ahead of the early returns, so no path
  // leaves image_ at a device's level.
  image_.checkLevel = addressed ? addressed->checkLevel : checkLevel_;
  std::string text = ZebDecodePacket(p, &image_, false);
  image_.checkLevel = checkLevel_;
  if (text.starts_with("ERR")) {
    ++counters_[6];
    log.push_back("bus: " + text + " " + HexDump(in));
    return {};
  }
  std::vector<std::string> w = SplitWords(text);
  const int pc = p[5] >> 4;
  const int to = p[6] >> 4;
  ZebSimDevice* d = Device(to);
  // The keyword is word 2, so a shorter text cannot be acted on.
  if (w.size() < 3) return {};
  const std::string& kw = w[2];
  // Must come before the check for a missing device: in SYNC the high nibble of byte 6 is the
  // weekday, not a node, so `d` says nothing here.
  if (kw == "SYNC") {
    // Every input device sets its watch: weekday, then BCD hours, minutes, seconds.
    auto unbcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    // The reverse of GetWatch: 0x20 0x12 0x34 0x56 gives 2 * 86400 + 45296 = 218096 seconds since
    // Sunday midnight.
    long t = (p[6] >> 4) % 7 * 86400L + unbcd(p[7]) * 3600L + unbcd(p[8]) * 60L + unbcd(p[9]);
    for (auto& [n, dev] : devices_) {
      if (dev.kind != 'I') continue;
      dev.watchBase = t;
      dev.watchSet = std::chrono::steady_clock::now();
    }
    log.push_back("bus: " + DataWords(w, 2));
    return {};
  }
  // Below this point `d` is not null.
  if (!d) {
    log.push_back("no device at " + NodeName(to) + ": " + DataWords(w, 2));
    return {};
  }
  const std::string dev = NodeName(d->node);
  const int level = d->checkLevel;
  if (kw == "SET_CRC") {
    // Takes effect after this packet: the device answers and checks at the
    // new level from now on.
    d->checkLevel = p[8] & 0x07;
    log.push_back(dev + " check level " + std::to_string(d->checkLevel));
    return {};
  }
  if (kw == "PUT_CONFMODE") {
    // Bit 7 is the configuration mode and bits 4 to 6 the check level: mode on at level 1 gives
    // 0x90.
    uint8_t b6 = static_cast<uint8_t>((d->confMode ? 0x80 : 0x00) | (d->checkLevel & 7) << 4);
    return {ZebDevicePacket(0x0E, d->node, b6, {}, 4, level)};
  }
  if (kw == "PUT_WATCH") {
    if (d->kind != 'I') {
      log.push_back(dev + " has no watch: PUT_WATCH ignored");
      return {};
    }
    return {GetWatch(*d, pc)};
  }
  if (d->kind == 'X') {
    std::vector<ZebBytes> replies;
    // True means the command was dealt with, even when there are no replies. On false the device
    // goes on to the commands shared by all kinds, except those for output channels.
    if (ZebSimIoCommand(*d, p, pc, replies, log)) return replies;
    if (kw == "PUT_IO" || kw == "SET" || kw == "RESET" || kw == "WRITE") {
      // An I/O device has pins, not output channels.
      log.push_back(dev + " is an I/O device: " + kw + " ignored");
      return {};
    }
  } else if (p[3] == 0x0C) {
    log.push_back(dev + " is not an I/O device: " + kw + " ignored");
    return {};
  }
  if (kw == "PUT_IO") return {GetIo(*d)};
  if (kw == "PUT_SW") return {ZebGetSwPacket(d->node, d->switches, d->m1, d->m2, level)};
  if (kw == "PUT_NODE") return {ZebConfigPacket(false, "NODE", dev, d->node, pc, level)};
  if (kw == "WRITE_NODE") {
    if (!d->confMode) {
      log.push_back(dev + " " + kw + " refused: not in configuration mode");
      return {};
    }
    int to = p[7] & 0x0F;
    const int from = d->node;
    // Answered here because MoveDevice would refuse the device's own node as taken.
    if (to == from) return {ZebConfigPacket(true, "NODE", dev, from, pc, level)};
    // Made before the move, while `d` is still valid; MoveDevice erases the entry it points to, so
    // `d` must not be used after a successful move.
    ZebBytes confirm = ZebConfigPacket(true, "NODE", NodeName(to), from, pc, level);
    if (!MoveDevice(from, to)) {
      log.push_back(dev + " WRITE_NODE " + NodeName(to) + " refused: node taken or not a device node");
      return {};
    }
    // Confirmed from the old address; from now on it answers at the new one.
    log.push_back(dev + " node := " + NodeName(to));
    return {confirm};
  }
  if (kw == "SET" || kw == "RESET" || kw == "WRITE") {
    std::string arg = DataWords(w, 4);
    // Tested before the device kind, so input devices have M1 and M2 too. SET turns the flag on;
    // RESET and WRITE turn it off.
    if (arg == "M1" || arg == "M2") {
      (arg == "M1" ? d->m1 : d->m2) = kw == "SET";
      log.push_back(dev + " " + kw + " " + arg);
      return {};
    }
    if (d->kind == 'I') {
      log.push_back(dev + " is an input device: " + kw + " ignored");
      return {};
    }
    unsigned named = 0;
    if (kw == "WRITE") {
      // WRITE gives the state of the channels as words such as "O3on" and replaces all outputs:
      // "O3on O2off O1on" gives 4 + 1 = 5. Channels not named as on go off.
      for (size_t i = 4; i < w.size(); ++i) {
        if (w[i].size() >= 4 && w[i].compare(2, 2, "on") == 0) named |= 1u << (w[i][1] - '1');
      }
      d->outputs = named;
    } else {
      // SET and RESET name channels by digit and leave the others alone: with outputs 7, RESET of
      // "13" has the mask 5 and leaves 2, only O2 on.
      for (char ch : arg) {
        if (ch >= '1' && ch <= '3') named |= 1u << (ch - '1');
      }
      d->outputs = kw == "SET" ? (d->outputs | named) : (d->outputs & ~named);
    }
    log.push_back(OutputsText(*d));
    return {GetIo(*d)};
  }
  if (kw == "ENTERCONFMODE" || kw == "EXITCONFMODE") {
    std::string digits;
    // Two digits per byte, high nibble first, from byte 7 on. The fifteenth digit is the high
    // nibble of byte 14, whose low nibble is not looked at.
    for (size_t i = 0; i < 15; ++i) {
      uint8_t b = p[7 + i / 2];
      digits += "0123456789ABCDEF"[i % 2 == 0 ? b >> 4 : b & 0x0F];
    }
    // A wrong password leaves the mode as it was and sends no reply. The mode decides whether
    // WRITE_ commands are accepted.
    if (digits != d->config["ADMPWD"]) {
      log.push_back(dev + " " + kw + ": wrong password");
      return {};
    }
    d->confMode = kw == "ENTERCONFMODE";
    log.push_back(dev + (d->confMode ? " configuration mode on" : " configuration mode off"));
    return {};
  }
  // Comes after PUT_IO, PUT_SW and the other requests with their own reply, since these have no
  // entry in config and would end up as "has no ...".
  if (kw.starts_with("PUT_")) {
    std::string key = kw.substr(4);
    auto it = d->config.find(key);
    if (it == d->config.end()) {
      log.push_back(dev + " has no " + key);
      return {};
    }
    return {ZebConfigPacket(false, key, it->second, d->node, pc, level)};
  }
  if (kw.starts_with("WRITE_")) {
    std::string key = kw.substr(6);
    if (!d->confMode) {
      log.push_back(dev + " " + kw + " refused: not in configuration mode");
      return {};
    }
    // INFO can be read but not written. Keys of another device kind are missing from config and
    // are refused the same way.
    if (!d->config.count(key) || key == "INFO") {
      log.push_back(dev + " has no " + key);
      return {};
    }
    // Only the first of a password's two copies is kept.
    std::string value = IsPassword(key) ? w.size() > 4 ? w[4] : "" : DataWords(w, 4);
    // Stored as the decoder shows it, so a later PUT_ returns the same text as this confirmation.
    d->config[key] = Normalized(*d, key, value);
    log.push_back(dev + " " + key + " := " + d->config[key]);
    std::string echo = IsPassword(key) ? value + " " + value : d->config[key];
    return {ZebConfigPacket(true, key, echo, d->node, pc, level)};
  }
  log.push_back(dev + " ignores " + DataWords(w, 2));
  return {};
}

std::vector<ZebBytes> ZebBusModel::Control(const std::string& line, std::vector<std::string>& log) {
  // Upper case here lets the comparisons below use fixed words. The next line reads w[0]
  // unchecked, so SplitWords has to return at least one word even for a blank line.
  std::vector<std::string> w = SplitWords(CompactSpaces(UpperCase(line)));
  const std::string& cmd = w[0];
  // A missing word, an unknown name and a node without a device all give nullptr, so each command
  // needs a single test.
  auto device = [&](size_t i) -> ZebSimDevice* {
    if (i >= w.size()) return nullptr;
    int n = ZebNodeIndex(w[i]);
    return n < 0 ? nullptr : Device(n);
  };
  // Channel or key digits to a bit mask: "13" gives 5. A missing word or one without 1, 2 or 3
  // gives 0, which KEY and INPUT refuse.
  auto bits = [&](size_t i) {
    unsigned b = 0;
    if (i < w.size()) {
      for (char ch : w[i]) {
        if (ch >= '1' && ch <= '3') b |= 1u << (ch - '1');
      }
    }
    return b;
  };
  if (cmd.empty()) return {};
  if (cmd == "KEY") {
    ZebSimDevice* d = device(1);
    unsigned keys = bits(2);
    if (!d || d->kind != 'I' || keys == 0) {
      log.push_back("usage: key <input device> <keys 1..3, e.g. 13>");
      return {};
    }
    log.push_back(NodeName(d->node) + " key " + w[2]);
    return {ZebKeyPressPacket(d->node, keys)};
  }
  if (cmd == "INPUT") {
    ZebSimDevice* d = device(1);
    unsigned ch = bits(2);
    // The size is tested before w[3] is read.
    if (!d || d->kind != 'I' || ch == 0 || w.size() != 4 || (w[3] != "ON" && w[3] != "OFF")) {
      log.push_back("usage: input <input device> <channels 1..3> on|off");
      return {};
    }
    d->inputs = w[3] == "ON" ? (d->inputs | ch) : (d->inputs & ~ch);
    return {GetIo(*d)};
  }
  if (cmd == "SW") {
    ZebSimDevice* d = device(1);
    long long v;
    if (!d || w.size() != 3 || !ZebParseInt(w[2], v) || v < 0 || v > 63) {
      log.push_back("usage: sw <device> <switch bits 0..63>");
      return {};
    }
    d->switches = static_cast<unsigned>(v);
    return {ZebGetSwPacket(d->node, d->switches, d->m1, d->m2, d->checkLevel)};
  }
  if (cmd == "NODE" && w.size() == 2 && (w[1] == "D0" || w[1] == "D8")) {
    interfaceNode_ = w[1] == "D0" ? 0 : 8;
    return {StatusPacket()};
  }
  if (cmd == "CRC" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
    // Overrides the levels that single devices got by SET_CRC. image_ has to follow, or Normalized
    // would encode and decode at different levels.
    checkLevel_ = w[1][0] - '0';
    image_.checkLevel = checkLevel_;
    for (auto& [n, d] : devices_) d.checkLevel = checkLevel_;
    log.push_back("check level " + w[1]);
    return {};
  }
  if (cmd == "PIN" || cmd == "ANALOG") {
    ZebSimDevice* d = device(1);
    long long pin = -1, v = -1;
    // The order matters: the size protects w[2] and w[3], and the range 0..9 keeps `pin` inside
    // analog[10].
    bool ok = d && d->kind == 'X' && w.size() == 4 && ZebParseInt(w[2], pin) && pin >= 0 && pin <= 9;
    if (ok && cmd == "PIN") ok = w[3] == "ON" || w[3] == "OFF";
    if (ok && cmd == "ANALOG") ok = ZebParseInt(w[3], v) && v >= 0 && v <= 4095;
    if (!ok) {
      log.push_back("usage: pin <I/O device> <0..9> on|off | analog <I/O device> <0..9> <0..4095>");
      return {};
    }
    if (cmd == "PIN") {
      d->pins = w[3] == "ON" ? (d->pins | 1u << pin) : (d->pins & ~(1u << pin));
    } else {
      d->analog[pin] = static_cast<uint16_t>(v);
    }
    log.push_back(NodeName(d->node) + " P" + w[2] + (cmd == "PIN" ? " " + w[3] : " analog " + w[3]));
    return {};
  }
  if (cmd == "STATUS") return {StatusPacket()};
  if (cmd == "SHOW") {
    log.push_back("interface " + NodeName(interfaceNode_) + " check level " + std::to_string(checkLevel_));
    for (const auto& [n, d] : devices_) {
      std::string s = NodeName(n) + (d.kind == 'I' ? " DI" : d.kind == 'O' ? " DO" : " IO");
      if (d.kind == 'I') {
        s += " inputs";
        for (int ch = 3; ch >= 1; --ch) s += " I" + std::to_string(ch) + ((d.inputs >> (ch - 1)) & 1 ? "on" : "off");
      } else if (d.kind == 'O') {
        // Replaces the text begun above, because OutputsText already starts with the node name.
        s = OutputsText(d) + " (DO)";
      } else {
        s += " pins on:";
        for (int pin = 0; pin < 10; ++pin) {
          if (d.pins & (1u << pin)) s += " P" + std::to_string(pin);
        }
      }
      if (d.confMode) s += " conf";
      if (d.checkLevel != checkLevel_) s += " crc " + std::to_string(d.checkLevel);
      log.push_back(s);
    }
    return {};
  }
  // Reached by "help" and unknown words, and also by NODE and CRC with an argument they do not
  // take.
  log.push_back(
      "commands: key <dev> <keys> | input <dev> <ch> on|off | sw <dev> <bits> | pin <dev> <0..9> on|off | "
      "analog <dev> <0..9> <value> | node D0|D8 | crc 0|1 | status | show | quit");
  return {};
}
