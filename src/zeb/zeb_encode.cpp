/*
 * Turns command texts into bus packets. ZebEncodeText uppercases the text, copies the template
 * that belongs to the first word, has the matching encoder put the arguments into it and frames
 * the result. The encoders throw ArgError on a bad argument, which ZebEncodeText turns into an
 * empty packet, so a half-filled one is not returned. Their byte and nibble positions mirror what
 * DecodeConfigReply reads, so both sides must change together. ZebStripDirectives stands apart: it
 * takes the transmission options out of a text and reports them.
 */
#include "zeb/zeb_encode.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "interp/command.h"
#include "interp/dispatcher.h"
#include "platform/clock.h"
#include "zeb/zeb_encode_internal.h"
#include "zeb/zeb_packet.h"

namespace zeb_enc {

// Both limits are allowed values. Text that is no whole number and a number out of range end the
// same way, in ArgError.
long long IntArg(std::string_view s, long long lo, long long hi) {
  long long v;
  if (!ZebParseInt(s, v) || v < lo || v > hi) throw ArgError{};
  return v;
}

// Gives the index that goes into the address nibble, so only names from the node table get
// through.
int NodeArg(std::string_view s) {
  int i = ZebIndex(gZebNodeNames, s);
  if (i < 0) throw ArgError{};
  return i;
}

// Empty parts are kept: "A..B" gives three parts and an empty text gives one empty part. The
// callers' checks on the number of parts rely on this.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace zeb_enc

using namespace zeb_enc;

// Accepts a decimal number with an optional sign and nothing after it. `v` is left unchanged on
// failure. The limit of 20 characters just fits the smallest 64-bit number with its sign.
bool ZebParseInt(std::string_view s, long long& v) {
  if (s.empty() || s.size() > 20) return false;
  std::string t(s);
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(t.c_str(), &end, 10);
  // errno reports overflow, the end pointer catches trailing characters such as in "12X", and the
  // last test refuses the leading blank that strtoll would skip.
  if (errno != 0 || end != t.c_str() + t.size() || t[0] == ' ') return false;
  v = r;
  return true;
}

bool ZebParseFloat(std::string_view s, double& v) {
  if (s.empty() || s.size() > 40) return false;
  // The character test keeps out what strtod would also take: hex numbers, INF, NAN and leading
  // blanks.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' || c == 'e')) return false;
  }
  std::string t(s);
  char* end = nullptr;
  double r = std::strtod(t.c_str(), &end);
  // A text such as "1E999" passes the character test but overflows to infinity, which is refused
  // here.
  if (end != t.c_str() + t.size() || !std::isfinite(r)) return false;
  v = r;
  return true;
}

namespace {

// These commands carry no device name; ZebEncodeText gives them check level 0 and skips the
// address step.
bool IsBusInterfaceCommand(std::string_view k) {
  return k == "PUTZEBDATA" || k.starts_with("SETZEBNODE_") || k.starts_with("SETZEBTYPE_") ||
         k.starts_with("SETZEBSPEED_") || k == "BLINK" || k == "PUTZEBERRORS" || k == "CLEARZEBERRORS";
}

// An optional $ and up to 16 hex digits, which just fit the 64-bit value. Only the low byte is
// kept, so "1FF" gives 0xFF.
bool ParseHexByte(std::string_view s, uint8_t& out) {
  if (!s.empty() && s[0] == '$') s.remove_prefix(1);
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  out = static_cast<uint8_t>(v);
  return true;
}

// "O" followed by 1 to `maxDigits` of the characters 1, 2, 3 (and P when
// `allowP`): the channel bits 1 -> 0x1, 2 -> 0x2, 3 -> 0x4, P -> 0x8.
unsigned ChannelBits(std::string_view s, size_t maxChars, bool allowP) {
  // The limit includes the leading O, so 4 admits "O123" and 5 also "O123P". A bare "O" is refused
  // here; callers that allow it test for it first. A repeated digit changes nothing.
  if (s.size() < 2 || s.size() > maxChars || s[0] != 'O') throw ArgError{};
  unsigned b = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    switch (s[i]) {
      case '1': b |= 1; break;
      case '2': b |= 2; break;
      case '3': b |= 4; break;
      case 'P':
        if (!allowP) throw ArgError{};
        b |= 8;
        break;
      default: throw ArgError{};
    }
  }
  return b;
}

// Two decimal digits in one byte, 59 becoming 0x59. Holds for 0 to 99.
uint8_t Bcd(long long v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// SYNC alone takes the time from the environment or the clock; with two more words it takes a day
// name and hh:mm:ss. Any other number of words is an error.
void EncodeSync(Packet& p, const Words& w, const ZebEncodeEnv& env) {
  long long wday, hh, mm, ss;
  if (w.size() == 1) {
    // 0 stands for "not given", so a caller that needs a repeatable packet sets nowUtc.
    double now = env.nowUtc != 0 ? env.nowUtc : NowUtc();
    TdateParts t;
    if (!DecodeDateTime(now, t)) throw ArgError{};
    // Day 0 (1899-12-30) was a Saturday.
    long long day = static_cast<long long>(std::floor(now));
    // Index 0 is Sunday. Day 2 (1900-01-01) gives 8 % 7 = 1, Monday. The second +7 keeps dates
    // before day 0 from giving a negative index.
    wday = ((day + 6) % 7 + 7) % 7;
    hh = t.hour;
    mm = t.minute;
    ss = t.second;
  } else if (w.size() == 3) {
    wday = ZebIndex(gZebDayNames, w[1]);
    if (wday < 0) throw ArgError{};
    std::vector<std::string> t = Split(w[2], ':');
    if (t.size() != 3) throw ArgError{};
    hh = IntArg(t[0], 0, 23);
    mm = IntArg(t[1], 0, 59);
    ss = IntArg(t[2], 0, 59);
  } else {
    throw ArgError{};
  }
  // The weekday takes the nibble that holds the device index in other commands; the low nibble
  // comes from the template.
  p[6] = static_cast<uint8_t>((wday << 4) | (p[6] & 0x0F));
  p[7] = Bcd(hh);
  p[8] = Bcd(mm);
  p[9] = Bcd(ss);
}

// Packs password digits (0..7) into the nibble stream starting at byte
// `byte`, high nibble first when `fromHigh`.
void PackDigits(Packet& p, std::string_view digits, size_t byte, bool fromHigh) {
  // Digits alternate between the two halves of a byte. Starting at the low half leaves the high
  // half free for the selector that the template holds.
  size_t nib = fromHigh ? 0 : 1;
  for (char c : digits) {
    if (c < '0' || c > '7') throw ArgError{};
    size_t b = byte + nib / 2;
    if (nib % 2 == 0) p.OrHi(b, static_cast<unsigned>(c - '0'));
    else p.OrLo(b, static_cast<unsigned>(c - '0'));
    ++nib;
  }
}

// Sends the password given as the third word, or else the stored one. The lookup runs in both
// cases, so a node without an entry is refused even when the password is given.
void EncodeConfMode(Packet& p, const Words& w, const ZebEncodeEnv& env) {
  std::string stored = env.storedPassword ? env.storedPassword(w[1]) : std::string("_ERR_");
  if (stored == "_ERR_") throw ArgError{};
  std::string pwd;
  if (w.size() == 3) {
    if (w[2].size() >= 16) throw ArgError{};
    pwd = w[2];
  } else if (w.size() == 2) {
    pwd = stored;
  } else {
    throw ArgError{};
  }
  // Also covers the stored password, whose length was not tested above. 15 digits end in byte 14.
  if (pwd.size() > 15) throw ArgError{};
  PackDigits(p, pwd, 7, true);
}

void EncodeWritePassword(Packet& p, const Words& w) {
  // Both copies must be equal, which catches a typing error before the device takes the new
  // password.
  if (w.size() != 4 || w[2] != w[3] || w[2].size() >= 16) throw ArgError{};
  PackDigits(p, w[2], 7, false);
  // The second copy starts 16 nibbles after the first, where the decoder looks for it; with 15
  // digits one nibble stays free between them.
  PackDigits(p, w[2], 15, false);
}

// Starts with all flags off, so a flag that is not named is written as off. If a flag is named
// twice, the last word counts.
void EncodeComEnable(Packet& p, const Words& w) {
  unsigned f = 0;
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& s = w[i];
    bool on;
    std::string name;
    if (s.ends_with("_ON")) {
      on = true;
      name = s.substr(0, s.size() - 3);
    } else if (s.ends_with("_OFF")) {
      on = false;
      name = s.substr(0, s.size() - 4);
    } else {
      throw ArgError{};
    }
    unsigned bit;
    if (name == "COMENABLE") bit = 0x80;
    else if (name == "IOSW") bit = 0x40;
    else if (name == "ADMPWD") bit = 0x20;
    else if (name == "OUTPWD" || name == "SYNC") bit = 0x10;
    else if (name == "DATA") bit = 0x08;
    else if (name == "I3" || name == "O3") bit = 0x04;
    else if (name == "I2" || name == "O2") bit = 0x02;
    else if (name == "I1" || name == "O1") bit = 0x01;
    else throw ArgError{};
    f = on ? (f | bit) : (f & ~bit);
  }
  // The flags straddle two bytes: 0x88 puts 8 into the low nibble of byte 7 and 8 into the high
  // nibble of byte 8.
  p.OrLo(7, f >> 4);
  p[8] = static_cast<uint8_t>((p[8] & 0x0F) | ((f & 0x0F) << 4));
}

// A value split over byte 7 low nibble and byte 8 high nibble.
void PutSplitByte(Packet& p, unsigned v) {
  // The high half is OR-ed in, so the selector beside it survives. The template's nibble must be 0
  // for this to give the exact value.
  p.OrLo(7, v >> 4);
  p[8] = static_cast<uint8_t>((v & 0x0F) << 4);
}

// Packs link, base and count into one value: "O2 5*1M" is 0x80 + 0x20 + 5 = 0xA5. A bare "O" gives
// no link.
void EncodeOut3Link(Packet& p, const Words& w) {
  if (w.size() < 4) throw ArgError{};
  const std::string& link = w[2];
  if (link.empty() || link.size() > 3 || link[0] != 'O') throw ArgError{};
  unsigned v = 0;
  for (size_t i = 1; i < link.size(); ++i) {
    if (link[i] == '1') v |= 0x40;
    else if (link[i] == '2') v |= 0x80;
    else throw ArgError{};
  }
  std::vector<std::string> kb = Split(w[3], '*');
  if (kb.size() != 2) throw ArgError{};
  v |= static_cast<unsigned>(IntArg(kb[0], 0, 15));
  if (kb[1] == "1S") v |= 0x00;
  else if (kb[1] == "15S") v |= 0x10;
  else if (kb[1] == "1M") v |= 0x20;
  else if (kb[1] == "15M") v |= 0x30;
  else throw ArgError{};
  PutSplitByte(p, v);
}

// Times go out in tenths of a second, cut and not rounded: 2.57 becomes 25, which the decoder
// shows as 2.5. The largest value is 25.0.
void EncodeSeconds(Packet& p, const Words& w) {
  if (w.size() < 3) throw ArgError{};
  double s;
  if (!ZebParseFloat(w[2], s)) throw ArgError{};
  double t = std::trunc(s * 10);
  if (t < 0 || t > 250) throw ArgError{};
  PutSplitByte(p, static_cast<unsigned>(t));
}

void EncodeOutMap(Packet& p, const Words& w) {
  for (size_t i = 2; i < w.size(); ++i) {
    std::vector<std::string> parts = Split(w[i], '.');
    // The length test must come before the substr calls, since taking the text from position 2 of
    // a shorter one would throw a different exception.
    if (parts.size() != 2 || parts[0].size() < 2) throw ArgError{};
    int d = ZebIndex(gZebDevNames, std::string_view(parts[0]).substr(0, 2));
    int k = ZebIndex(gZebKeyNames, std::string_view(parts[0]).substr(2));
    if (d < 0 || k < 0) throw ArgError{};
    unsigned o = ChannelBits(parts[1], 4, false);
    // Each key has one nibble, three per device. Device 1 with key index 2 is nibble 5, the high
    // half of byte 10, which is where Frame::nib reads it.
    int pos = 3 * d + k;
    if (pos % 2 == 0) p.OrLo(7 + pos / 2, o);
    else p.OrHi(7 + (pos - 1) / 2 + 1, o);
  }
}

// Gives the base codes that the decoder's TimerBase reads back.
unsigned TimerBase(std::string_view b) {
  if (b == "0S") return 0;
  if (b == "1S") return 1;
  if (b == "15S") return 2;
  if (b == "1M") return 4;
  if (b == "15M") return 8;
  throw ArgError{};
}

// WRITE_INPTIMERS (I1..I3) and WRITE_CMDTIMERS (C1..C8): words such as
// I1ON.3*1S or C4OFF.15*15M.
void EncodeTimers(Packet& p, const Words& w, char letter, int channels) {
  // The subtraction is unsigned and needs at least two words, which ZebEncodeText has checked
  // before it calls the device encoders.
  if (w.size() - 2 > static_cast<size_t>(2 * channels)) throw ArgError{};
  for (size_t i = 2; i < w.size(); ++i) {
    std::vector<std::string> parts = Split(w[i], '.');
    if (parts.size() != 2) throw ArgError{};
    const std::string& name = parts[0];
    // The length is tested first so that name[1] exists. The comparison works for a single digit,
    // so `channels` must not exceed 9.
    if (name.size() < 2 || name[0] != letter || name[1] < '1' || name[1] > static_cast<char>('0' + channels))
      throw ArgError{};
    std::string_view onOff = std::string_view(name).substr(2);
    int off;
    if (onOff == "ON") off = 0;
    else if (onOff == "OFF") off = 1;
    else throw ArgError{};
    std::vector<std::string> kb = Split(parts[1], '*');
    if (kb.size() != 2) throw ArgError{};
    // Each time takes the low half of one byte and the high half of the next. I2OFF gives 2 + 7 +
    // 1 = 10, so its base goes into byte 10 and its count into byte 11.
    size_t q = static_cast<size_t>(2 * (name[1] - '1') + 7 + off);
    unsigned k = static_cast<unsigned>(IntArg(kb[0], 0, 15));
    p.OrLo(q, TimerBase(kb[1]));
    p.OrHi(q + 1, k);
  }
}

// Takes at most one ON and one OFF word of the form ON.day.hh.mm.ss; a part that is not given
// keeps the template's bytes.
void EncodeWatch(Packet& p, const Words& w) {
  if (w.size() > 4) throw ArgError{};
  for (size_t i = 2; i < w.size(); ++i) {
    std::vector<std::string> parts = Split(w[i], '.');
    size_t s;
    if (parts.size() == 5 && parts[0] == "ON") s = 7;
    else if (parts.size() == 5 && parts[0] == "OFF") s = 11;
    else throw ArgError{};
    int wday = ZebIndex(gZebDayNames, parts[1]);
    if (wday < 0) throw ArgError{};
    unsigned hh = static_cast<unsigned>(IntArg(parts[2], 0, 23));
    unsigned mm = static_cast<unsigned>(IntArg(parts[3], 0, 59));
    unsigned ss = static_cast<unsigned>(IntArg(parts[4], 0, 59));
    // The time is stored as BCD with the seconds first, shifted by half a byte. 23:59:48 gives 4,
    // then 0x85, 0x92, 0x30 from byte s on.
    p.OrLo(s, ss / 10);
    p[s + 1] = static_cast<uint8_t>((ss % 10) << 4 | (mm / 10));
    p[s + 2] = static_cast<uint8_t>((mm % 10) << 4 | (hh / 10));
    p[s + 3] = static_cast<uint8_t>((hh % 10) << 4);
    // Byte 11 is shared: its high half is the ON day and its low half the tens of the OFF seconds.
    // Both are therefore OR-ed in, so the order of the two words does not matter.
    p.OrHi(s + 4, static_cast<unsigned>(wday));
  }
}

// Words such as O2_50_100 put the two numbers into the channel's pair of bytes, here 10 and 11.
// The bit in byte 7 marks the channel as given, so a channel that is not named stays unmarked.
void EncodeSetPwm(Packet& p, const Words& w) {
  for (size_t i = 2; i < w.size(); ++i) {
    std::vector<std::string> parts = Split(w[i], '_');
    if (parts.size() != 3) throw ArgError{};
    size_t b;
    unsigned bit;
    if (parts[0] == "O1") b = 8, bit = 1;
    else if (parts[0] == "O2") b = 10, bit = 2;
    else if (parts[0] == "O3") b = 12, bit = 4;
    else throw ArgError{};
    p[b] = static_cast<uint8_t>(IntArg(parts[1], 0, 127));
    p[b + 1] = static_cast<uint8_t>(IntArg(parts[2], 0, 127));
    p[7] = static_cast<uint8_t>(p[7] | bit);
  }
}

void EncodeWriteData(Packet& p, const Words& w) {
  if (w.size() < 4) throw ArgError{};
  p[7] = static_cast<uint8_t>(p[7] | IntArg(w[2], 0, 15));
  // A word that opens with a quote starts a text. It runs to the end of the command, so a closing
  // quote would count as one of the 16 characters.
  if (!w[3].empty() && w[3][0] == '"') {
    std::string text = w[3].substr(1);
    // The words are joined again with single blanks, because the command was split at them.
    for (size_t i = 4; i < w.size(); ++i) text += " " + w[i];
    if (text.empty() || text.size() > 16) throw ArgError{};
    for (size_t i = 0; i < text.size(); ++i) p[8 + i] = static_cast<uint8_t>(text[i]);
  } else {
    if (w.size() - 3 > 16) throw ArgError{};
    // Without the quote, each word is one byte, at most 16 of them.
    for (size_t i = 3; i < w.size(); ++i) p[8 + (i - 3)] = static_cast<uint8_t>(IntArg(w[i], 0, 255));
  }
}

struct PinBit {
  uint8_t byte;
  uint8_t bit;
};
// WRITE_PCONF digital and analog bits, WRITE_DORCONF reverse bits, and the
// SETP/RESETP/WRITEP bits, for P0..P9.
constexpr PinBit kPconfDigital[10] = {{8, 0x40}, {8, 0x80}, {7, 0x01}, {10, 0x10}, {10, 0x20},
                                      {10, 0x40}, {10, 0x80}, {9, 0x01}, {9, 0x02}, {9, 0x08}};
constexpr PinBit kPconfAnalog[10] = {{9, 0x40}, {9, 0x80}, {8, 0x01}, {11, 0x10}, {11, 0x20},
                                     {11, 0x40}, {11, 0x80}, {10, 0x01}, {10, 0x02}, {10, 0x08}};
constexpr PinBit kDorReverse[10] = {{8, 0x40}, {8, 0x80}, {7, 0x01}, {9, 0x10}, {9, 0x20},
                                    {9, 0x40}, {9, 0x80}, {8, 0x01}, {8, 0x02}, {8, 0x08}};
constexpr PinBit kPinSet[10] = {{8, 0x04}, {8, 0x08}, {8, 0x10}, {9, 0x01}, {9, 0x02},
                                {9, 0x04}, {9, 0x08}, {9, 0x10}, {9, 0x20}, {9, 0x80}};

// Only sets bits, so a pin that has been set cannot be cleared by a later word.
void SetPin(Packet& p, const PinBit& b) { p[b.byte] = static_cast<uint8_t>(p[b.byte] | b.bit); }

int PinDigit(char c) {
  if (c < '0' || c > '9') throw ArgError{};
  return c - '0';
}

void EncodePconf(Packet& p, const Words& w, bool dor) {
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string& s = w[i];
    if (s.size() != 4 || s[0] != 'P') throw ArgError{};
    int n = PinDigit(s[1]);
    std::string_view mode = std::string_view(s).substr(2);
    // Output mode is the clear bit, so there is nothing to write.
    if (mode == "DO") continue;
    if (!dor && mode == "DI") {
      SetPin(p, kPconfDigital[n]);
    } else if (!dor && mode == "AI") {
      // The decoder looks at the analog bit only when the digital bit is set, so an analog pin
      // needs both.
      SetPin(p, kPconfDigital[n]);
      SetPin(p, kPconfAnalog[n]);
    } else if (dor && mode == "DR") {
      SetPin(p, kDorReverse[n]);
    } else {
      throw ArgError{};
    }
  }
}

// "P345" -> "P3", "P4", "P5" (single word of more than `minLen` characters).
Words ExpandPins(const Words& w, size_t minLen, const char* suffix) {
  // Keeps the keyword and the device; needs at least two words, which ZebEncodeText ensures.
  Words out(w.begin(), w.begin() + 2);
  // `minLen` decides whether "P3" is already complete: SETP passes 2 and leaves it alone, WRITEP
  // passes 1 so that it becomes "P3=1". A word with '=' is not spread.
  if (w.size() == 3 && w[2].size() > minLen && w[2][0] == 'P' && w[2].find('=') == std::string::npos) {
    for (size_t i = 1; i < w[2].size(); ++i) out.push_back(std::string("P") + w[2][i] + suffix);
    return out;
  }
  out.insert(out.end(), w.begin() + 2, w.end());
  return out;
}

void EncodeSetP(Packet& p, const Words& w) {
  // SETP and RESETP mark the same pins; the two differ only through their templates.
  Words x = ExpandPins(w, 2, "");
  if (x.size() < 3) throw ArgError{};
  for (size_t i = 2; i < x.size(); ++i) {
    if (x[i].size() != 2 || x[i][0] != 'P') throw ArgError{};
    SetPin(p, kPinSet[PinDigit(x[i][1])]);
  }
}

void EncodeWriteP(Packet& p, const Words& w) {
  Words x;
  // A bare "P" writes all ten pins as 0, and so sets no pin bit.
  if (w.size() == 3 && w[2] == "P") {
    x.assign(w.begin(), w.begin() + 2);
    for (int n = 0; n < 10; ++n) x.push_back("P" + std::to_string(n) + "=0");
  } else {
    x = ExpandPins(w, 1, "=1");
  }
  if (x.size() < 3) throw ArgError{};
  for (size_t i = 2; i < x.size(); ++i) {
    const std::string& s = x[i];
    if (s.size() != 4 || s[0] != 'P' || s[2] != '=' || (s[3] != '0' && s[3] != '1')) throw ArgError{};
    int n = PinDigit(s[1]);
    if (s[3] == '1') SetPin(p, kPinSet[n]);
  }
}

// Chooses the encoder by keyword. The device name in w[1] has been handled by then, so the
// arguments start at w[2]. `need` guards the direct accesses below; the called encoders check
// their own word counts.
void EncodeDeviceArgs(Packet& p, const Words& w, const ZebEncodeEnv& env) {
  const std::string& k = w[0];
  auto need = [&](size_t n) {
    if (w.size() < n) throw ArgError{};
  };
  if (k == "SET") {
    need(3);
    if (w[2] == "M1") p[7] = 0x80;
    else if (w[2] == "M2") p[7] = 0x00;
    else {
      unsigned b = ChannelBits(w[2], 5, true);
      // Without a channel, "OP" would give 0x80, the code of SET M1.
      if ((b & 7) == 0) throw ArgError{};
      p[7] = static_cast<uint8_t>(b << 4);
    }
  } else if (k == "RESET") {
    need(3);
    if (w[2] == "M1") p[7] = 0x70;
    else if (w[2] == "M2") p[7] = 0xF0;
    else {
      unsigned b = ChannelBits(w[2], 4, false);
      // RESET marks the chosen channels with a 0 bit: O2 is 0x20 ^ 0x70 = 0x50. The memory codes
      // 0x70 and 0xF0 cannot arise here, since ChannelBits wants at least one digit.
      p[7] = static_cast<uint8_t>((b << 4) ^ 0x70);
    }
  } else if (k == "WRITE") {
    need(3);
    const std::string& s = w[2];
    if ((s.size() != 4 && s.size() != 5) || s[0] != 'O') throw ArgError{};
    unsigned b = 0;
    // The digits are read from channel 3 down to channel 1, so "O100" is channel 3. "O101P" gives
    // 0x40 + 0x10 + 0x80 = 0xD0.
    static constexpr unsigned kWeights[5] = {0, 0x40, 0x20, 0x10, 0};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '1') b |= kWeights[i];
      else if (s[i] == 'P') b |= (i == 4 ? 0x80u : 0u);
      else if (s[i] != '0') throw ArgError{};
    }
    p[7] = static_cast<uint8_t>(b);
  } else if (k == "ENTERCONFMODE" || k == "EXITCONFMODE") {
    EncodeConfMode(p, w, env);
  } else if (k == "WRITE_NODE") {
    need(3);
    int n = ZebIndex(gZebNodeNames, w[2]);
    // An unknown name, node 0 and node 8 raise no error and leave the template's nibble as it is.
    if (n > 0 && n != 8) p.OrLo(7, static_cast<unsigned>(n));
  } else if (k == "WRITE_COMENABLE") {
    EncodeComEnable(p, w);
  } else if (k == "WRITE_WATCHCORR") {
    need(3);
    PutSplitByte(p, static_cast<unsigned>(IntArg(w[2], 0, 255)));
  } else if (k == "WRITE_OUTLOCK") {
    need(3);
    const std::string& s = w[2];
    if (s.empty() || s.size() > 4 || s[0] != 'O') throw ArgError{};
    // A bare "O" means no output and is caught here, because ChannelBits would refuse it.
    unsigned b = s.size() == 1 ? 0 : ChannelBits(s, 4, false);
    p.OrLo(7, b);
  } else if (k == "WRITE_OUT3LNKPRT") {
    EncodeOut3Link(p, w);
  } else if (k == "WRITE_OUT1LOCKPRT" || k == "WRITE_OUT2LOCKPRT" || k == "WRITE_OUT3LOCKPRT" ||
             k == "WRITE_OUT1PLSPRT" || k == "WRITE_OUT2PLSPRT" || k == "WRITE_OUT3PLSPRT") {
    EncodeSeconds(p, w);
  } else if (k == "WRITE_ADMPWD" || k == "WRITE_IO1PWD" || k == "WRITE_IO2PWD" || k == "WRITE_IO3PWD") {
    EncodeWritePassword(p, w);
  } else if (k == "WRITE_OUTMAP") {
    EncodeOutMap(p, w);
  } else if (k == "WRITE_INPTIMERS") {
    EncodeTimers(p, w, 'I', 3);
  } else if (k == "WRITE_CMDTIMERS") {
    EncodeTimers(p, w, 'C', 8);
  } else if (k == "WRITE_WATCH1PRT" || k == "WRITE_WATCH2PRT") {
    EncodeWatch(p, w);
  } else if (k == "WRITE_CMD14" || k == "WRITE_CMD58") {
    EncodePrograms(p, w);
  } else if (k == "SET_CRC") {
    if (w.size() != 3) throw ArgError{};
    // The level is reduced to its low byte before the test, so 257 counts as 1, while -1 becomes
    // 255 and is refused.
    long long level = IntArg(w[2], -2147483648LL, 2147483647LL) & 0xFF;
    if (level > 6) throw ArgError{};
    // The level is sent in both halves of the byte, so 3 gives 0x33.
    p[8] = static_cast<uint8_t>(level << 4 | level);
  } else if (k == "SET_PWM") {
    EncodeSetPwm(p, w);
  } else if (k == "PUT_PAR") {
    need(3);
    p[8] = static_cast<uint8_t>(IntArg(w[2], 0, 111));
  } else if (k == "WRITE_PAR") {
    need(4);
    p[8] = static_cast<uint8_t>(IntArg(w[2], 0, 111));
    p[9] = static_cast<uint8_t>(IntArg(w[3], 0, 255));
  } else if (k == "PUT_DATA" || k == "PUT_DATAS") {
    need(3);
    p[7] = static_cast<uint8_t>(p[7] | IntArg(w[2], 0, 15));
  } else if (k == "WRITE_DATA" || k == "WRITE_DATAS") {
    EncodeWriteData(p, w);
  } else if (k == "WRITE_PCONF") {
    EncodePconf(p, w, false);
  } else if (k == "WRITE_DORCONF") {
    EncodePconf(p, w, true);
  } else if (k == "SETP" || k == "RESETP") {
    EncodeSetP(p, w);
  } else if (k == "WRITEP") {
    EncodeWriteP(p, w);
  }
  // Every other keyword (the PUT_ requests) takes rxdev only.
}

}  // namespace

// Returns an empty packet for an unknown keyword or a bad argument. The text is uppercased first,
// so characters in a WRITE_DATA text are sent in upper case too.
ZebBytes ZebEncodeText(std::string_view text, const ZebEncodeEnv& env) {
  std::string t = CompactSpaces(UpperCase(text));
  int level = env.checkLevel;
  ZebBytes b;
  try {
    // RAW gives the bytes as hex joined by '-'. There is no template or argument check, but the
    // result is framed like any other packet.
    if (t.starts_with("RAW ")) {
      for (const std::string& part : Split(std::string_view(t).substr(4), '-')) {
        uint8_t v;
        if (!ParseHexByte(part, v)) return {};
        b.push_back(v);
      }
    } else {
      Words w = SplitWords(t);
      const ZebBytes* tpl = ZebTemplate(w[0]);
      if (!tpl) return {};
      // Works on a copy, so the shared template stays as it was.
      b = *tpl;
      Packet p(b);
      if (IsBusInterfaceCommand(w[0])) {
        level = 0;
        if (w[0] == "BLINK") {
          if (w.size() < 2) return {};
          long long n;
          if (!ZebParseInt(w[1], n)) return {};
          // Larger numbers wrap to the low byte: 256 is sent as 0.
          p[7] = static_cast<uint8_t>(n & 0xFF);
        } else if (w[0] == "CLEARZEBERRORS") {
          uint8_t mask = 0;
          // With no names, all counters are cleared. Otherwise the named bits add up, STOPKO and
          // TXKO giving 0x22, and a name that is not in the table adds nothing.
          if (w.size() == 1) mask = 0xFF;
          static constexpr std::pair<std::string_view, uint8_t> kCounters[] = {
              {"ZEBBUSY", 0x01}, {"STOPKO", 0x02}, {"RXFIFOKO", 0x04}, {"RXOERR", 0x08},
              {"RXFERR", 0x10},  {"TXKO", 0x20},   {"RXCRCKO", 0x40}};
          for (size_t i = 1; i < w.size(); ++i) {
            for (const auto& [name, bit] : kCounters) {
              if (w[i] == name) mask |= bit;
            }
          }
          p[7] = mask;
        }
      } else if (w[0] == "SYNC") {
        EncodeSync(p, w, env);
      } else {
        if (w.size() < 2) return {};
        int dev = NodeArg(w[1]);
        // The device goes into the high nibble of byte 6; the low nibble belongs to the template.
        p[6] = static_cast<uint8_t>((dev << 4) | (p[6] & 0x0F));
        EncodeDeviceArgs(p, w, env);
      }
    }
  } catch (const ArgError&) {
    return {};
  }
  // Must come after the arguments are in place, since framing works on the finished bytes.
  ZebFrame(b, level);
  return b;
}

// Returns the text without its directives and records them in `d`. Fields for directives that do
// not occur keep the value the caller gave them.
std::string ZebStripDirectives(std::string_view text, bool withPurge, ZebDirectives& d) {
  std::string t = UpperCase(text);
  // From the word that opens a data text (WRITE_DATA "...) on, every word is
  // data: directives are read only before it.
  std::string data;
  for (size_t i = 0; i < t.size(); ++i) {
    // Only a quote at the start of a word opens data; one inside a word does not hide the
    // directives after it.
    if (t[i] == '"' && (i == 0 || t[i - 1] == ' ')) {
      data = t.substr(i);
      t.resize(i);
      break;
    }
  }
  // Directives are whole words: the same letters inside data ("PHONE",
  // "XCRC=1Y") are data. A removed word takes one adjacent blank with it;
  // everything else stays as it was.
  auto removeAll = [&t](std::string_view what) {
    bool found = false;
    // The result is built apart, because `word` points into `t` while the loop runs.
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
      // Blanks are copied one by one, so runs of them keep their length.
      if (t[i] == ' ') {
        out += t[i++];
        continue;
      }
      size_t end = t.find(' ', i);
      if (end == std::string::npos) end = t.size();
      std::string_view word(t.data() + i, end - i);
      if (word == what) {
        found = true;
        if (end < t.size()) ++end;                        // the blank after it
        else if (!out.empty() && out.back() == ' ') out.pop_back();  // or the one before
      } else {
        out.append(word);
      }
      i = end;
    }
    if (found) t = std::move(out);
    return found;
  };
  if (removeAll("CRC=0")) d.crc = 0;
  else if (removeAll("CRC=1")) d.crc = 1;
  if (removeAll("NOPHASE") || removeAll("NOPH")) d.phase = 0;
  // Tested after NOPHASE, so PHASE wins when both occur. Whole-word matching keeps it from finding
  // the end of NOPHASE.
  if (removeAll("PHASE") || removeAll("PH")) d.phase = 1;
  // `withPurge` comes first in the condition, so without it the word is not even taken out and
  // stays in the text.
  if (withPurge && (removeAll("PURGE") || removeAll("PG"))) d.purge = true;
  if (!data.empty()) {
    // Keeps a blank before the quote, since EncodeWriteData knows a text by a word that starts
    // with it.
    if (!t.empty() && t.back() != ' ') t += ' ';
    t += data;
  }
  return t;
}
