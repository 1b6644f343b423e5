/*
 * Turns one received packet into a single text line and, when storing is requested, copies decoded
 * values into the bus image. ZebDecodePacket checks the frame marks and length, then sends 7-byte
 * packets to the interface decoder, 15-byte packets with opcode 0x85 to the error-counter branch
 * and the rest to the device decoder. That one verifies the checksums before trying its command
 * tables in turn. Earlier packets affect later ones through the image: stored device types choose
 * labels and PUT_ names, and the pin configuration from GET_D0 decides how later pin readings are
 * stored.
 */
#include "zeb/zeb_decode.h"

#include "interp/dispatcher.h"
#include "zeb/zeb_decode_internal.h"
#include "zeb/zeb_packet.h"

using namespace zeb_dec;

namespace {

// Indexed by bits 4 and 5 of the status byte, so the order matters and four entries cover the
// whole index range.
const char* const kSpeedTexts[4] = {"9600b/s", "19200b/s", "57600b/s", "115200b/s"};

std::string OnOff(const char* name, bool on) { return std::string(name) + (on ? "on" : "off"); }

// Pin bit positions of P0..P9 in the configuration-word layout.
constexpr int kConfigBit[10] = {2, 3, 4, 8, 9, 10, 11, 12, 13, 15};
// The layout has gaps, so a pin number is not its bit number: word 0x0104 has bits 2 and 8 set,
// which selects P0 and P3.
bool ConfigPin(unsigned word, int pin) { return (word >> kConfigBit[pin]) & 1u; }

// Digital pin values of GET_D1 (layout D1) and GET_D2..GET_D4 (layout D2).
bool PinD1(const Frame& f, int pin) {
  // GET_D1 has nine nibbles, so byte 9 carries data only in its high nibble; P0 to P2 sit in its
  // bits 5 to 7.
  if (pin <= 2) return (f.b(9) >> (5 + pin)) & 1;
  if (pin <= 8) return (f.b(8) >> (pin - 3)) & 1;
  return (f.b(8) >> 7) & 1;
}
bool PinD2(const Frame& f, int pin) {
  // The flags share bytes 9, 11 and 13 with the analog values: the high nibbles hold pins, the low
  // nibbles hold the top four bits of a reading.
  if (pin <= 2) return (f.b(13) >> (5 + pin)) & 1;
  if (pin <= 6) return (f.b(11) >> (4 + pin - 3)) & 1;
  if (pin <= 8) return (f.b(9) >> (4 + pin - 7)) & 1;
  return (f.b(9) >> 7) & 1;
}

std::string PinValues(const Frame& f, bool d2) {
  std::string s;
  for (int n = 0; n < 10; ++n) {
    s += " P" + std::to_string(n) + (((d2 ? PinD2(f, n) : PinD1(f, n))) ? "=1" : "=0");
  }
  return s;
}

// Digital pins go into companion elements 0..9 unless configured analog.
void StoreDigitalPins(const Frame& f, bool d2) {
  ZebBusImage* im = f.image;
  int size = im->CompanionU16Size(f.sender);
  if (size == 0) return;
  // Element 18 is the analog word stored by GET_D0. It can be read here because a nonzero
  // companion size is at least 33.
  unsigned analog = im->CompanionU16(f.sender, 18);
  for (int n = 0; n < 10 && n < size; ++n) {
    // A pin marked analog is skipped so that its 0 or 1 does not overwrite the reading kept in the
    // same element.
    if (!ConfigPin(analog, n)) im->SetCompanionU16(f.sender, n, (d2 ? PinD2(f, n) : PinD1(f, n)) ? 1 : 0);
  }
}

// Records the sender as a CV-IO1 device even when it has no companion DIM; the companion is
// touched only if the caller found one.
void StoreIoDevice(const Frame& f, bool companionTouched) {
  f.image->SetRxByte(f.sender, zd_io, zt_io);
  f.image->Touch();
  if (companionTouched) f.image->TouchCompanionU16(f.sender);
}

// Writes past the end of the companion are dropped, and a missing companion has size 0, so callers
// may use this without checking first.
void SetCompanion(const Frame& f, int el, unsigned v) {
  if (el < f.image->CompanionU16Size(f.sender)) f.image->SetCompanionU16(f.sender, el, static_cast<uint16_t>(v));
}

// Table A: byte 3 = 0x0C. Returns false when no row matches.
bool DecodeIoDevice(const Frame& f, std::string& kw, std::string& data, bool& withR) {
  // Byte 7 selects the command and the nibble count c separates commands that share a value: 0x70
  // to 0x7F is GET_DATA with 38 nibbles but GET_DATAS with 39.
  const unsigned b7 = f.b(7);
  const int c = f.c;
  auto in = [b7](unsigned lo, unsigned hi) { return b7 >= lo && b7 <= hi; };
  bool hasU16 = f.store && f.image->CompanionU16Size(f.sender) > 0;
  if (in(0x10, 0x1F) && c == 8) {
    kw = "SET_CRC";
    data = std::to_string((f.b(8) >> 4) & 7) + "/" + std::to_string(f.b(8) & 7);
  } else if (b7 == 0x30 && c == 5) {
    kw = "PUT_PWM";
  } else if (b7 == 0x40 && c == 18) {
    kw = "GET_PWM";
    data = "O1_" + std::to_string(f.b(8)) + "_" + std::to_string(f.b(9)) + " O2_" + std::to_string(f.b(10)) + "_" +
           std::to_string(f.b(11)) + " O3_" + std::to_string(f.b(12)) + "_" + std::to_string(f.b(13));
    if (hasU16) {
      // The three byte pairs go to elements 11 to 16 in packet order.
      for (int k = 0; k < 6; ++k) SetCompanion(f, 11 + k, f.b(8 + k));
      f.image->TouchCompanionU16(f.sender);
    }
  } else if (in(0x50, 0x5F) && c == 18) {
    kw = "SET_PWM";
    // The low three bits of byte 7 say which channels are present, but each channel keeps its
    // fixed place: 0x55 gives O1 from bytes 8 and 9 and O3 from bytes 12 and 13.
    for (int ch = 0; ch < 3; ++ch) {
      if (b7 & (1u << ch)) {
        data += " O" + std::to_string(ch + 1) + "_" + std::to_string(f.b(8 + 2 * ch)) + "_" +
                std::to_string(f.b(9 + 2 * ch));
      }
    }
  } else if (b7 == 0x90 && c == 8) {
    kw = "PUT_PAR";
    data = "PAR" + std::to_string(f.b(8));
  } else if (b7 == 0xA0 && c == 10) {
    kw = "GET_PAR";
    data = "PAR" + std::to_string(f.b(8)) + " " + std::to_string(f.b(9));
    // PAR n belongs in element 20 + n, so PAR5 goes to element 25. The range is tested here as
    // well so that the companion is not touched when nothing was stored.
    if (hasU16 && 20 + f.b(8) < f.image->CompanionU16Size(f.sender)) {
      SetCompanion(f, 20 + f.b(8), f.b(9));
      f.image->TouchCompanionU16(f.sender);
    }
  } else if (b7 == 0xB0 && c == 10) {
    kw = "WRITE_PAR";
    data = "PAR" + std::to_string(f.b(8)) + " " + std::to_string(f.b(9));
  } else if (in(0x60, 0x6F) && (c == 6 || c == 7)) {
    kw = c == 6 ? "PUT_DATA" : "PUT_DATAS";
    data = "ID" + std::to_string(b7 & 0x0F);
  } else if ((in(0x80, 0x8F) || in(0x70, 0x7F)) && c == 38) {
    unsigned id = b7 & 0x0F;
    kw = in(0x80, 0x8F) ? "WRITE_DATA" : "GET_DATA";
    data = "ID" + std::to_string(id);
    for (int k = 0; k < 16; ++k) data += " " + std::to_string(f.b(8 + k));
    // Only the reply is stored, not WRITE_DATA. Each ID owns a block of ten elements from 140 + 10
    // * id and fills eight of them with low-byte-first words: ID2 needs a size of at least 170 and
    // writes elements 160 to 167.
    if (kw == "GET_DATA" && hasU16 && f.image->CompanionU16Size(f.sender) >= static_cast<int>(10 * id + 150)) {
      for (int k = 0; k < 8; ++k) SetCompanion(f, 140 + 10 * id + k, f.b(8 + 2 * k) + 256u * f.b(9 + 2 * k));
      f.image->TouchCompanionU16(f.sender);
    }
  } else if (in(0x70, 0x7F) && c == 39) {
    unsigned id = b7 & 0x0F;
    kw = "GET_DATAS";
    std::string word;
    for (int k = 0; k < 16; ++k) {
      uint8_t ch = f.b(8 + k);
      // Control characters are spelled out in hex so the line stays printable; the companion
      // string receives this same escaped form, not the raw bytes.
      if (ch < 32) word += "[$" + HH(ch) + "]";
      else word += static_cast<char>(ch);
    }
    data = "ID" + std::to_string(id) + " " + word;
    if (f.store && static_cast<int>(id) < f.image->CompanionStrSize(f.sender)) {
      f.image->SetCompanionStr(f.sender, static_cast<int>(id), word);
      f.image->TouchCompanionStr(f.sender);
    }
  } else if (b7 <= 0x05 && c == 6) {
    kw = "PUT_D" + std::to_string(b7);
  } else if ((b7 == 0x20 || b7 == 0x25) && c == 22) {
    unsigned dWord = f.b(8) + 256u * f.b(9);
    unsigned aWord = f.b(10) + 256u * f.b(11);
    if (b7 == 0x20) {
      kw = "GET_D0";
      for (int n = 0; n < 10; ++n) {
        // A clear bit in dWord means output whatever aWord says. With dWord 0x0104 and aWord
        // 0x0004, P0 is AI, P3 is DI and the other pins are DO.
        const char* mode = !ConfigPin(dWord, n) ? "DO" : (ConfigPin(aWord, n) ? "AI" : "DI");
        data += " P" + std::to_string(n) + mode;
      }
      if (f.store) {
        // Later pin replies read elements 17 and 18 back to tell analog pins from digital ones.
        SetCompanion(f, 17, dWord);
        SetCompanion(f, 18, aWord);
        StoreIoDevice(f, hasU16);
      }
    } else {
      kw = "GET_D5";
      for (int n = 0; n < 10; ++n) {
        if (ConfigPin(aWord, n)) data += " P" + std::to_string(n) + "DR";
      }
      if (f.store) {
        SetCompanion(f, 19, aWord);
        StoreIoDevice(f, hasU16);
      }
    }
  } else if (b7 == 0x21 && c == 9) {
    kw = "GET_D1";
    data = PinValues(f, false);
    if (f.store) {
      StoreDigitalPins(f, false);
      StoreIoDevice(f, hasU16);
    }
  } else if ((b7 == 0x22 || b7 == 0x23 || b7 == 0x24) && c == 18) {
    kw = "GET_D" + std::to_string(b7 - 0x20);
    data = PinValues(f, true);
    // The three packets cover P0 to P2, P4 to P6 and P7 to P9; P3 has no analog value.
    const int firstPin = b7 == 0x22 ? 0 : (b7 == 0x23 ? 4 : 7);
    // Each reading is 12 bits, low byte first. Bytes 0x34 and 0xF2 give 0x234, or 564; the F holds
    // pin flags and is masked off.
    unsigned values[3] = {(f.b(9) & 0x0Fu) * 256 + f.b(8), (f.b(11) & 0x0Fu) * 256 + f.b(10),
                          (f.b(13) & 0x0Fu) * 256 + f.b(12)};
    for (int k = 0; k < 3; ++k) data += " PA" + std::to_string(firstPin + k) + "=" + std::to_string(values[k]);
    if (f.store) {
      StoreDigitalPins(f, true);
      if (hasU16) {
        unsigned dWord = f.image->CompanionU16(f.sender, 17), aWord = f.image->CompanionU16(f.sender, 18);
        for (int k = 0; k < 3; ++k) {
          int pin = firstPin + k;
          // Both configuration bits must be set, the same condition that GET_D0 prints as AI;
          // other pins do not receive the analog value.
          if (ConfigPin(dWord, pin) && ConfigPin(aWord, pin)) SetCompanion(f, pin, values[k]);
        }
      }
      StoreIoDevice(f, hasU16);
    }
  } else if ((b7 == 0xD0 || b7 == 0xE0 || b7 == 0xF0) && c == 10) {
    unsigned word = f.b(8) + 256u * f.b(9);
    kw = b7 == 0xD0 ? "SETP" : (b7 == 0xE0 ? "RESETP" : "WRITEP");
    for (int n = 0; n < 10; ++n) {
      // WRITEP gives a level for all ten pins, while SETP and RESETP name just the pins whose bit
      // is set.
      if (b7 == 0xF0) data += " P" + std::to_string(n) + (ConfigPin(word, n) ? "=1" : "=0");
      else if (ConfigPin(word, n)) data += " P" + std::to_string(n);
    }
  } else {
    return false;
  }
  withR = true;
  return true;
}

// Converts packed decimal without a leading zero: 0x59 gives "59" and 0x05 gives "5". A nibble
// above 9, as in 0x5A, throws, and ZebDecodePacket turns that into "ERR: decode error".
std::string Bcd(uint8_t v) {
  if ((v >> 4) > 9 || (v & 0x0F) > 9) throw DecodeError{};
  return std::to_string((v >> 4) * 10 + (v & 0x0F));
}

// The index comes from a nibble and can reach 15, so values beyond the name table get a numbered
// fallback.
std::string DayName(unsigned i) {
  if (i < gZebDayNames.size()) return std::string(gZebDayNames[i]);
  return "DAY" + std::to_string(i);
}

// Table B: other device commands; Table C for byte 3 = 0x0A.
bool DecodeDeviceCommand(const Frame& f, std::string& kw, std::string& data, bool& withR) {
  const unsigned b3 = f.b(3);
  const int c = f.c;
  withR = true;
  if (b3 == 0x03 && c == 4) {
    kw = "PUT_IO";
  } else if (b3 == 0x02 && c == 4) {
    kw = "PUT_SW";
  } else if (b3 == 0x04 && (c == 4 || (c == 5 && f.b(7) == 0))) {
    const unsigned b6 = f.b(6);
    bool inDir = b6 & 0x80;
    kw = "GET_IO";
    // In this reply the high nibble of byte 6 carries data instead of a receiver, so no receiver
    // name may be printed. GET_SW, SYNC, GET_WATCH and GET_CONFMODE clear withR for the same
    // reason.
    withR = false;
    const char* l = inDir ? "I" : "O";
    data = inDir ? "IN" : "OUT";
    // Channel ch is bit 3 + ch. Byte 6 = 0xD0 reads "IN I3on I2off I1on".
    for (int ch = 3; ch >= 1; --ch) data += " " + OnOff((l + std::to_string(ch)).c_str(), (b6 >> (3 + ch)) & 1);
    if (f.store) {
      ZebBusImage* im = f.image;
      uint8_t io1 = (b6 >> 4) & 1, io2 = (b6 >> 5) & 1, io3 = (b6 >> 6) & 1;
      // The stored direction becomes the device type that later packets use for their label and
      // for the PUT_ names.
      im->SetRxByte(f.sender, zd_io, inDir ? zt_input : zt_output);
      im->SetRxByte(f.sender, zd_io1, io1);
      im->SetRxByte(f.sender, zd_io2, io2);
      im->SetRxByte(f.sender, zd_io3, io3);
      im->SetRxByte(f.sender, zd_anyio, io1 | io2 | io3);
      im->Touch();
    }
  } else if (b3 == 0x01 && (c == 5 || (c == 6 && (f.b(7) & 0x0F) == 0))) {
    const unsigned b6 = f.b(6), b7 = f.b(7);
    kw = "GET_SW";
    withR = false;
    uint8_t swp = (b7 >> 7) & 1, sw1 = (b6 >> 4) & 1, sw2 = (b6 >> 5) & 1, sw4 = (b6 >> 6) & 1,
            swn = (b6 >> 7) & 1, swx = (b7 >> 6) & 1, m1 = (b7 >> 4) & 1, m2 = (b7 >> 5) & 1;
    data = OnOff("P", swp) + " " + OnOff("1", sw1) + " " + OnOff("2", sw2) + " " + OnOff("4", sw4) + " " +
           OnOff("N", swn) + " " + OnOff("X", swx);
    // M1 and M2 are shown only for a sender known as an input device, though they are stored for
    // any sender.
    if (f.senderIo() == zt_input) data += " " + OnOff("M1", m1) + " " + OnOff("M2", m2);
    if (f.store) {
      ZebBusImage* im = f.image;
      im->SetRxByte(f.sender, zd_swp, swp);
      im->SetRxByte(f.sender, zd_sw1, sw1);
      im->SetRxByte(f.sender, zd_sw2, sw2);
      im->SetRxByte(f.sender, zd_sw4, sw4);
      im->SetRxByte(f.sender, zd_swn, swn);
      im->SetRxByte(f.sender, zd_swx, swx);
      // Packs the six switch flags into one byte, nonzero when at least one is on; P and 2
      // together give 1 + 4 = 5.
      im->SetRxByte(f.sender, zd_anysw, static_cast<uint8_t>(swp + 2 * sw1 + 4 * sw2 + 8 * sw4 + 16 * swn + 32 * swx));
      im->SetRxByte(f.sender, zd_m1, m1);
      im->SetRxByte(f.sender, zd_m2, m2);
      im->Touch();
    }
  } else if ((b3 == 0x05 || b3 == 0x06 || b3 == 0x07) && c == 5) {
    const unsigned b7 = f.b(7);
    auto in = [b7](unsigned lo, unsigned hi) { return b7 >= lo && b7 <= hi; };
    // SET marks its channels with 1 bits, so a high nibble of 0 or 8 names no channel; those two
    // codes mean M1 and M2 instead.
    if (b3 == 0x06 && !in(0x00, 0x0F) && !in(0x80, 0x8F)) {
      kw = "SET";
      data = "O";
      for (int ch = 3; ch >= 1; --ch) if (b7 & (0x08u << ch)) data += std::to_string(ch);
      if (b7 & 0x80) data += "P";
    } else if (b3 == 0x05 && !in(0x70, 0x7F) && !in(0xF0, 0xFF)) {
      kw = "RESET";
      data = "O";
      // RESET marks its channels with 0 bits, the reverse of SET: 0x50 is "O2" here but "O31" for
      // SET. High nibbles 7 and F name no channel and stand for M1 and M2 below.
      for (int ch = 3; ch >= 1; --ch) if (!(b7 & (0x08u << ch))) data += std::to_string(ch);
      if (b7 & 0x80) data += "P";
    } else if (b3 == 0x07) {
      kw = "WRITE";
      for (int ch = 3; ch >= 1; --ch) data += " " + OnOff(("O" + std::to_string(ch)).c_str(), b7 & (0x08u << ch));
      if (b7 & 0x80) data += "P";
    } else if (b3 == 0x06) {
      kw = "SET";
      data = in(0x80, 0x8F) ? "M1" : "M2";
    } else {
      kw = "RESET";
      data = in(0x70, 0x7F) ? "M1" : "M2";
    }
  } else if (b3 == 0x08 && (c == 10 || c == 11)) {
    kw = c == 10 ? "SYNC" : "GET_WATCH";
    withR = false;
    data = DayName(f.b(6) >> 4) + " " + Bcd(f.b(7)) + ":" + Bcd(f.b(8)) + ":" + Bcd(f.b(9));
  } else if (b3 == 0x0E && c == 4) {
    kw = "GET_CONFMODE";
    withR = false;
    unsigned level = (f.b(6) >> 4) & 7;
    // Level 7 is reported as 0, so 0x90 reads "On CRC1" and 0xF0 reads "On CRC0".
    data = std::string((f.b(6) & 0x80) ? "On CRC" : "Off CRC") + std::to_string(level == 7 ? 0 : level);
  } else if (b3 == 0x0D && c == 4) {
    kw = "PUT_CONFMODE";
  } else if (b3 == 0x0D && c == 19) {
    kw = "ENTERCONFMODE";
  } else if (b3 == 0x0F && c == 19) {
    kw = "EXITCONFMODE";
  } else if (b3 == 0x08 && c == 4) {
    kw = "PUT_WATCH";
  } else if (b3 == 0x0A && c == 5) {
    const unsigned b7 = f.b(7), hi = b7 >> 4;
    // The request code means different things per device, so the type of the receiver, the device
    // being asked, decides the name.
    const uint8_t io = f.receiverIo();
    static const char* const kPairs[16][2] = {
        {}, {"PUT_OUTMAP", "PUT_CMD14"}, {}, {"PUT_OUT3LNKPRT", "PUT_CMDTIMERS"}, {}, {}, {}, {}, {},
        {"PUT_OUT1LOCKPRT", "PUT_INPTIMERS"}, {"PUT_OUT2LOCKPRT", "PUT_WATCH1PRT"},
        {"PUT_OUT3LOCKPRT", "PUT_WATCH2PRT"}, {"PUT_OUTLOCK", "PUT_CMD58"}, {}, {}, {}};
    if (hi == 0x0) kw = "PUT_NODE";
    else if (hi == 0x2) kw = "PUT_INFO";
    else if (hi == 0x8) kw = "PUT_COMENABLE";
    else if (hi == 0xD && io == zt_input) kw = "PUT_WATCHCORR";
    else if (hi == 0x4) kw = "PUT_ADMPWD";
    else if (hi == 0x5) kw = io == zt_io ? "PUT_PCONF" : "PUT_IO1PWD";
    else if (hi == 0x6) kw = io == zt_io ? "PUT_DORCONF" : "PUT_IO2PWD";
    else if (hi == 0x7) kw = "PUT_IO3PWD";
    else if (kPairs[hi][0] && io <= zt_unknown) {
      // When the type is neither output nor input, both readings are given, such as
      // "PUT_OUTMAP|PUT_CMD14".
      kw = io == zt_output ? kPairs[hi][0]
           : io == zt_input ? kPairs[hi][1]
                            : std::string(kPairs[hi][0]) + "|" + kPairs[hi][1];
    } else if (hi >= 0xD && (io == zt_output || io == zt_unknown)) {
      kw = "PUT_OUT" + std::to_string(hi - 0xC) + "PLSPRT";
    } else {
      return false;
    }
  } else {
    return false;
  }
  return true;
}

// Handles the 7-byte packets sent by the interface itself. Byte 4 must be the complement of data
// byte 2, as 0xE2 is for 0x1D, and the sender must be node 0 or 8.
std::string DecodeInterfacePacket(const uint8_t* p, ZebBusImage* image, bool store) {
  const uint8_t s = p[2];
  if (p[4] != static_cast<uint8_t>(~s)) return "ERR: wrong data detected: $" + HH(s) + " / $" + HH(p[4]);
  if (p[5] != 0x00 && p[5] != 0x80) return "ERR: wrong sender address detected: $" + HH(p[5]);
  const std::string node(gZebNodeNames[p[5] >> 4]);
  if (p[3] == 0x80) {
    std::string text = ZebStatusText(s, static_cast<uint8_t>(p[5] >> 4));
    if (store) {
      image->SetStatus(s, static_cast<uint8_t>(p[5] >> 4), text);
      image->Touch();
    }
    return "GETZEBDATA  " + text;
  }
  if (p[3] == 0xDD) {
    // The high nibble is the device and bits 0 to 2 are keys 1 to 3, so 0x25 means node 2 with
    // keys 3 and 1. A byte naming node 0 or 8, or no key, is reported as raw data.
    if (s > 15 && (s < 0x80 || s > 0x8F) && (s & 7) != 0) {
      int dev = s >> 4;
      std::string text = std::string(gZebNodeNames[dev]) + " KEYPRESS Key";
      if (s & 4) text += "3";
      if (s & 2) text += "2";
      if (s & 1) text += "1";
      if (store && dev != 0 && dev != 8) {
        image->SetRxByte(dev, zd_k1, s & 1);
        image->SetRxByte(dev, zd_k2, (s >> 1) & 1);
        image->SetRxByte(dev, zd_k3, (s >> 2) & 1);
        image->SetRxByte(dev, zd_anyk, 1);
        image->Touch();
      }
      return text;
    }
    return node + " RAWDATA $" + HH(s);
  }
  return "ERR: wrong \"raw data\"/\"master reply\" opcode detected: $" + HH(p[3]);
}

// Works in a fixed order: the nibble checksum and count are tested on the bytes as received, since
// removing the extra checksum changes the length and may clear a nibble. The tables then see the
// shortened packet.
std::string DecodeDevicePacket(const uint8_t* in, size_t n, ZebBusImage* image, bool store) {
  // Checks of the packet as received.
  ZebNibbleResult nib = ZebCheckNibble(in, n);
  if (!nib.computed || nib.value != in[4]) return "ERR: wrong CRC detected: $" + HH(in[4]) + "/" + HH(nib.value);
  int c = in[2];
  // The count may be odd, so two values fit each length: 9 bytes allow 5 or 6 nibbles.
  if (c < 4 || c < static_cast<int>(2 * n) - 13 || c > static_cast<int>(2 * n) - 12)
    return "ERR: wrong nibble lenght: $" + HH(static_cast<unsigned>(c));

  // The extra checksum: checked and taken off at check level 1.
  uint8_t buf[256];
  const uint8_t* p = in;
  const int level = image->CheckLevel();
  if (level >= 1 && level <= 6) {
    // The length byte limits n to 256, which just fits the buffer.
    if (n > sizeof buf) throw DecodeError{};
    std::copy(in, in + n, buf);
    size_t m = n - 1;  // end mark removed
    unsigned received;
    if (c & 1) {
      // With an odd count the checksum straddles two bytes: 0x3A 0xB0 yields 0xAB, and the first
      // byte is left as 0x30 so the sum below does not include it.
      received = (buf[m - 1] >> 4) + 16u * (buf[m - 2] & 0x0F);
      --m;
      buf[m - 1] &= 0xF0;
    } else {
      received = buf[m - 1];
      --m;
    }
    if (m < 7) throw DecodeError{};  // no room for a checksum: the addresses would be read as one
    c -= 2;
    buf[1] = static_cast<uint8_t>(buf[1] - 1);
    // Summed before the end mark is put back, so the mark does not count. Sum and received byte
    // must cancel modulo 256: 0xF3 needs 0x0D.
    unsigned s = (((buf[3] & 0x0Fu) + buf[5]) & 0x7Fu) + buf[6];
    for (size_t i = 7; i < m; ++i) s += buf[i];
    s &= 0xFF;
    buf[m++] = kZebEnd;
    if (level != 1) return "ERR: wrong extra CRC: $00/$00[packet]";
    if (((s + received) & 0xFF) != 0) return "ERR: wrong extra CRC: $" + HH(s) + "/$" + HH(received) + "[packet]";
    p = buf;
    n = m;
  }

  if (p[5] & 0x0F) return "ERR: wrong sender address: $" + HH(p[5]);
  Frame f{p, n, c, p[5] >> 4, p[6] >> 4, image, false, store};
  // Senders 0 and 8 are interface nodes; their packets are decoded to text but never stored as
  // device values.
  f.store = store && (p[5] & 0x70) != 0;
  const char* type;
  // Chosen before the payload is decoded, so a type stored by this packet first shows in the label
  // of a later one.
  switch (f.senderIo()) {
    case zt_input: type = "(CV-DI1)"; break;
    case zt_output: type = "(CV-DO1)"; break;
    case zt_io: type = "(CV-IO1)"; break;
    default: type = "(...)";
  }
  std::string kw, data;
  bool withR = true;
  // Opcode 0x0C tries its own table first; configuration replies 0x09 and 0x0B are tried only
  // after both command tables fail.
  bool matched = (p[3] == 0x0C && DecodeIoDevice(f, kw, data, withR)) || DecodeDeviceCommand(f, kw, data, withR);
  if (!matched) {
    if (p[3] != 0x09 && p[3] != 0x0B) return "ERR: unknown ZEBprotocol packet";
    if (!DecodeConfigReply(f, kw, data)) return "ERR: unknown GET/WRITE ZEBprotocol packet";
    kw = (p[3] == 0x09 ? "GET_" : "WRITE_") + kw;
  }
  std::string text = type;
  text += ' ';
  text += gZebNodeNames[f.sender];
  text += ' ';
  text += kw;
  if (withR) {
    text += ' ';
    text += gZebNodeNames[f.receiver];
  }
  text += ' ';
  text += data;
  return text;
}

}  // namespace

// Status byte 0x99 gives 19200b/s, Pkt, NOerrors, TxOk and Firmware:1.
std::string ZebStatusText(uint8_t s, uint8_t node) {
  std::string t(gZebNodeNames[node & 15]);
  t += ' ';
  t += kSpeedTexts[(s >> 4) & 3];
  t += (s & 0x80) ? " Pkt" : " Raw";
  t += (s & 0x40) ? " ERRORS" : " NOerrors";
  t += (s & 0x08) ? " TxOk" : " TxBusy";
  t += " Firmware:" + std::to_string(s & 7);
  return t;
}

std::string ZebDecodePacket(const uint8_t* p, size_t n, ZebBusImage* image, bool store) {
  if (!image) return "ERR: wrong DIM name or type";
  if (n == 0 || p[0] != kZebStart) return "ERR: wrong start ID";
  if (p[n - 1] != kZebEnd) return "ERR: wrong stop ID";
  // The length byte counts everything after the start mark, so it is one less than n; the minimum
  // of 6 guarantees the seven bytes the interface decoder reads.
  if (n < 2 || static_cast<size_t>(p[1]) + 1 != n || p[1] < 6) return "ERR: wrong packet lenght";
  std::string text;
  try {
    if (p[1] == 6) {
      text = DecodeInterfacePacket(p, image, store);
    } else if (n == 15 && p[3] == 0x85) {
      uint8_t x = 0;
      // Byte 4 must equal the XOR of the seven counters in bytes 7 to 13.
      for (int i = 7; i <= 13; ++i) x ^= p[i];
      if (x != p[4]) return "ERR: GETZEBERRORS wrong CRC";
      text = "GETZEBERRORS: ZEBBUSY=" + std::to_string(p[7]) + " STOPKO=" + std::to_string(p[8]) +
             " RXFIFOKO=" + std::to_string(p[9]) + " RXOERR=" + std::to_string(p[10]) +
             " RXFERR=" + std::to_string(p[11]) + " TXKO=" + std::to_string(p[12]) +
             " RXCRCKO=" + std::to_string(p[13]);
    } else {
      text = DecodeDevicePacket(p, n, image, store);
    }
  } catch (...) {
    // Any exception, including one from the image, becomes an error line, so one bad packet does
    // not unwind into the caller. Values stored before the throw stay in the image.
    return "ERR: decode error";
  }
  return CompactSpaces(text);
}
