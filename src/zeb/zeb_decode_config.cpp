// Configuration replies and write confirmations of the devices (byte 3 =
// 0x09 and 0x0B): the data is read as a nibble stream that starts with the
// low nibble of byte 7.
#include "zeb/zeb_decode_internal.h"

namespace zeb_dec {
namespace {

// Fixed-point text without floating point: 25 gives "2.5", 250 gives "25.0".
std::string Tenths(unsigned v) { return std::to_string(v / 10) + "." + std::to_string(v % 10); }

// An index past the table still gives a text, such as "DAY9", so a bad day from a device is shown
// and does not end the decoding.
std::string DayName(unsigned i) {
  if (i < gZebDayNames.size()) return std::string(gZebDayNames[i]);
  return "DAY" + std::to_string(i);
}

std::string OutName(unsigned i) {
  if (i < gZebOutNames.size()) return std::string(gZebOutNames[i]);
  return "O?" + std::to_string(i);
}

std::string TimerBase(unsigned nib) {
  switch (nib) {
    case 0: return "0S";
    case 1: return "1S";
    case 2: return "15S";
    case 4: return "1M";
    case 8: return "15M";
    default: return "??";
  }
}

std::string Timers(const Frame& f, char letter, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    std::string name = letter + std::to_string(i + 1);
    s += " " + name + "ON." + std::to_string(f.nib(4 * i + 1)) + "*" + TimerBase(f.nib(4 * i));
    s += " " + name + "OFF." + std::to_string(f.nib(4 * i + 3)) + "*" + TimerBase(f.nib(4 * i + 2));
  }
  return s;
}

// A program is eight nibbles: group and operand of the left side, group and operand of the right
// side, operator with its flags, command, target group, and the command's parameter. `p` picks the
// block in the packet, while `number` only goes into the text.
std::string Program(const Frame& f, int p, int number) {
  auto n = [&](int i) { return f.nib(static_cast<size_t>(8 * p + i)); };
  auto isDeviceOperand = [](std::string_view o) {
    return o == "K1" || o == "K2" || o == "K3" || o == "IO1" || o == "IO2" || o == "IO3" || o == "ANYK" ||
           o == "ANYIO" || o == "M2" || o == "M1";
  };
  // The tables are indexed by a raw nibble with no range test, so the operand, group and command
  // tables need 16 entries.
  std::string_view opd1 = gZebOperand1Names[n(1)], opd2 = gZebOperand2Names[n(3)];
  std::string s = "C" + std::to_string(number) + ".";
  // The operator nibble carries three things: 8 negates the left operand, 4 the right one, and the
  // low two bits pick the operator. For example 13 = 8 + 4 + 1 is NOT on both sides with operator
  // 1.
  if (n(4) & 8) s += "NOT.";
  // The group nibble is shown only for operands that belong to a device; for the others it is
  // dropped from the text.
  if (isDeviceOperand(opd1)) s += std::string(gZebGroupNames[n(0)]) + ".";
  s += opd1;
  s += ".";
  s += gZebOperatorNames[n(4) & 3];
  s += ".";
  if (n(4) & 4) s += "NOT.";
  if (isDeviceOperand(opd2)) s += std::string(gZebGroupNames[n(2)]) + ".";
  s += opd2;
  s += ".";
  std::string_view cmd = gZebPrgCmdNames[n(5)];
  s += cmd;
  std::string target, arg;
  const unsigned m = n(7);
  if (cmd == "SET" || cmd == "RESET" || cmd == "WRITE") {
    target = gZebGroupNames[n(6)];
    arg = ".";
    // The memories use the patterns that select no channel: 8 and 0 have no channel bit for SET,
    // and 7 and 15 leave no clear bit for RESET. They must be tested before the channel loop.
    if (cmd == "SET" && m == 8) arg += "M1";
    else if (cmd == "SET" && m == 0) arg += "M2";
    else if (cmd == "RESET" && m == 7) arg += "M1";
    else if (cmd == "RESET" && m == 15) arg += "M2";
    else {
      arg += "O";
      for (int bit = 2; bit >= 0; --bit) {
        bool on = (m >> bit) & 1;
        if (cmd == "WRITE") arg += on ? "1" : "0";
        else if (on == (cmd == "SET")) arg += std::to_string(bit + 1);
      }
      if (m & 8) arg += "P";
    }
  } else if (cmd == "PUT_IO" || cmd == "PUT_SW") {
    target = gZebGroupNames[n(6)];
  } else if (cmd == "INITPRG") {
    arg = std::to_string(n(6)) + "." + std::to_string(m);
  }
  if (!target.empty() || !arg.empty()) s += "." + target + arg;
  return s;
}

// Pin words of PCONF and DORCONF in the write layout.
struct PinBit {
  uint8_t byte;
  uint8_t bit;
};
// Indexed by pin number; the bytes are packet positions. These three tables must stay equal to
// their namesakes in zeb_encode.cpp, or written and decoded pins differ.
constexpr PinBit kPconfDigital[10] = {{8, 0x40}, {8, 0x80}, {7, 0x01}, {10, 0x10}, {10, 0x20},
                                      {10, 0x40}, {10, 0x80}, {9, 0x01}, {9, 0x02}, {9, 0x08}};
// The same bits as kPconfDigital, one byte further on.
constexpr PinBit kPconfAnalog[10] = {{9, 0x40}, {9, 0x80}, {8, 0x01}, {11, 0x10}, {11, 0x20},
                                     {11, 0x40}, {11, 0x80}, {10, 0x01}, {10, 0x02}, {10, 0x08}};
// P0 to P2 sit where kPconfDigital has them, P3 to P9 one byte earlier.
constexpr PinBit kDorReverse[10] = {{8, 0x40}, {8, 0x80}, {7, 0x01}, {9, 0x10}, {9, 0x20},
                                    {9, 0x40}, {9, 0x80}, {8, 0x01}, {8, 0x02}, {8, 0x08}};
bool Pin(const Frame& f, const PinBit& b) { return f.b(b.byte) & b.bit; }

}  // namespace

// Picks the reply kind from the nibble count and the high nibble of byte 7 together, since either
// alone is ambiguous. Several branches append to `data`, so the caller must pass it in empty.
// False means that no pair matched.
bool DecodeConfigReply(const Frame& f, std::string& kw, std::string& data) {
  // The count covers bytes 5 and 6 and the selector nibble, five in all, and then the nibble
  // stream. 47 thus means 42 stream nibbles, or 21 characters.
  const int c = f.c;
  const unsigned b7 = f.b(7), hi = b7 >> 4;
  const uint8_t sIo = f.senderIo(), rIo = f.receiverIo();
  static const char* const kPwd[4] = {"ADMPWD", "IO1PWD", "IO2PWD", "IO3PWD"};
  if (c == 6 && hi == 0x0) {
    kw = "NODE";
    data = gZebNodeNames[b7 & 0x0F];
  } else if (c == 47 && hi == 0x2) {
    kw = "INFO";
    for (size_t k = 0; k < 21; ++k) {
      char ch = static_cast<char>(f.v(k));
      // A dot travels as '-' and is turned back here; ZebConfigPacket does the reverse.
      data += ch == '-' ? '.' : ch;
    }
    if (f.storeAny && data.compare(0, 13, "Corvantix.CV.") == 0) {
      // The two letters after the prefix tell the device type. It is kept in the image because
      // later replies with the same selector are told apart by it.
      std::string kind = data.substr(13, 2);
      uint8_t io = kind == "DI" ? zt_input : kind == "DO" ? zt_output : kind == "IO" ? zt_io : zt_unknown;
      f.image->SetRxByte(f.sender, zd_io, io);
      f.image->Touch();
    }
  } else if (c == 7 && hi == 0x8) {
    kw = "COMENABLE";
    const unsigned v = f.v(0);
    auto word = [&](const char* name, unsigned bit) {
      data += std::string(" ") + name + ((v & bit) ? "_on" : "_off");
    };
    // Bit 0x10 and the low three bits have other names on an input device, so the words depend on
    // the stored type of the sender.
    bool input = sIo == zt_input;
    word("COMENABLE", 0x80);
    word("IOSW", 0x40);
    word("ADMPWD", 0x20);
    word(input ? "SYNC" : "OUTPWD", 0x10);
    word("DATA", 0x08);
    word(input ? "I3" : "O3", 0x04);
    word(input ? "I2" : "O2", 0x02);
    word(input ? "I1" : "O1", 0x01);
  } else if (c == 7 && hi == 0xD && (sIo == zt_input || rIo == zt_input)) {
    // Selector 0xD with count 7 is shared with OUT1PLSPRT. If either end is known as an input
    // device this branch wins, as it is tested first; if neither type is known, no text is made.
    kw = "WATCHCORR";
    data = std::to_string(f.v(0));
  } else if ((c == 20 || c == 36) && hi >= 0x4 && hi <= 0x7) {
    kw = kPwd[hi - 4];
    std::string digits;
    for (size_t i = 0; i < 15; ++i) digits += kHexDigits[f.nib(i)];
    data = digits;
    // Count 36 carries the password twice, with nibble 15 unused between the copies. Only the
    // single copy of count 20 is stored.
    if (c == 36) {
      data += " ";
      for (size_t i = 16; i < 31; ++i) data += kHexDigits[f.nib(i)];
    } else if (f.storeAny) {
      // Four slots per node in the order of kPwd, so the administrator password is the first of
      // each group.
      f.image->SetPassword(4 * f.sender + static_cast<int>(hi - 4), digits);
      f.image->Touch();
    }
  } else if (c == 7 && hi == 0xD && (sIo == zt_output || rIo == zt_output)) {
    kw = "OUT1PLSPRT";
    data = Tenths(f.v(0));
  } else if (c == 7 && (hi == 0xE || hi == 0xF)) {
    kw = hi == 0xE ? "OUT2PLSPRT" : "OUT3PLSPRT";
    data = Tenths(f.v(0));
  } else if (c == 7 && (hi == 0x9 || hi == 0xA || hi == 0xB)) {
    kw = "OUT" + std::to_string(hi - 8) + "LOCKPRT";
    data = Tenths(f.v(0));
  } else if (c == 6 && hi == 0xC) {
    kw = "OUTLOCK";
    data = OutName(b7 & 7);
  } else if (c == 7 && hi == 0x3) {
    static const char* const kBases[4] = {"1S", "15S", "1M", "15M"};
    kw = "OUT3LNKPRT";
    // With b7 = 0x3A and b8 = 0x50 the low nibble 10 splits into link 2 and base 2, and the count
    // is 5, which gives "5*1M" after the link name.
    data = OutName((b7 >> 2) & 3) + " " + std::to_string(f.b(8) >> 4) + "*" + kBases[b7 & 3];
  } else if (c == 47 && hi == 0x1) {
    kw = "OUTMAP";
    for (size_t i = 0; i < 42; ++i) {
      unsigned nib = f.nib(i);
      // Keys without an output are left out. Nibble 5 belongs to device 1, key K3.
      if (nib == 0) continue;
      data += " " + std::string(gZebDevNames[i / 3]) + "K" + std::to_string(i % 3 + 1) + "." + OutName(nib);
    }
  } else if (c == 17 && hi == 0x9) {
    kw = "INPTIMERS";
    data = Timers(f, 'I', 3);
  } else if (c == 37 && hi == 0x3) {
    kw = "CMDTIMERS";
    data = Timers(f, 'C', 8);
  } else if (c == 21 && (hi == 0xA || hi == 0xB)) {
    kw = hi == 0xA ? "WATCH1PRT" : "WATCH2PRT";
    // Times are sent as BCD from seconds up to the day, so printing them in hex gives decimal
    // digits: 0x23 reads "23".
    data = "ON." + DayName(f.v(3)) + "." + HH(f.v(2)) + "." + HH(f.v(1)) + "." + HH(f.v(0)) + " OFF." +
           DayName(f.v(7)) + "." + HH(f.v(6)) + "." + HH(f.v(5)) + "." + HH(f.v(4));
  } else if (c == 37 && (hi == 0x1 || hi == 0xC)) {
    kw = hi == 0x1 ? "CMD14" : "CMD58";
    int first = hi == 0x1 ? 1 : 5;
    for (int p = 0; p < 4; ++p) data += Program(f, p, first + p) + " ";
  } else if (c == 13 && hi == 0x5) {
    kw = "PCONF";
    for (int n = 0; n < 10; ++n) {
      // The analog bit counts only when the digital bit is set; a clear digital bit means output
      // whatever the analog bit says.
      const char* mode = !Pin(f, kPconfDigital[n]) ? "DO" : (Pin(f, kPconfAnalog[n]) ? "AI" : "DI");
      data += " P" + std::to_string(n) + mode;
    }
  } else if (c == 9 && hi == 0x6) {
    kw = "DORCONF";
    for (int n = 0; n < 10; ++n) data += " P" + std::to_string(n) + (Pin(f, kDorReverse[n]) ? "DR" : "DO");
  } else {
    return false;
  }
  return true;
}

}  // namespace zeb_dec
