#include "rku/rku_encode.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "dim/dim_text.h"
#include "interp/command.h"
#include "interp/dispatcher.h"

namespace {

// A request number (decimal or "$" + hexadecimal) within [lo, hi].
bool Number(const std::string& w, int64_t lo, int64_t hi, int64_t& out) {
  return ReadI64(w, out) && out >= lo && out <= hi;
}

// The low 8 bits of any request number (the single bytes of DR, WR and WE).
bool LowByte(const std::string& w, char& out) {
  int64_t v;
  if (!ReadI64(w, v)) return false;
  out = static_cast<char>(static_cast<uint8_t>(v & 0xFF));
  return true;
}

std::string Digits(int64_t v, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

// A RAM or EEPROM address as the three digits the board reads.
bool Address(const std::string& w, std::string& aaa) {
  int64_t a;
  if (!Number(w, 0, 255, a)) return false;
  aaa = Digits(a, 3);
  return true;
}

// Blanks cannot survive the word split, so "_" stands for one.
std::string Blanks(std::string s) {
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// Output modes of the long DO form, in the order of their mode bytes.
constexpr std::array<const char*, 6> kOutputModes = {"AUTO", "STOP", "MANCMD", "AUTOCMD", "FORCEON", "FORCEOFF"};

// DO d MODE v / DO db MODE v: a mode byte of output d (0 or 1), or bit b of it.
bool OutputMode(const std::vector<std::string>& w, std::string& payload) {
  const std::string& out = w[1];
  if (out.empty() || out.size() > 2 || (out[0] != '0' && out[0] != '1')) return false;
  if (out.size() == 2 && (out[1] < '0' || out[1] > '7')) return false;
  int m = -1;
  for (size_t i = 0; i < kOutputModes.size(); ++i) {
    if (w[2] == kOutputModes[i]) m = static_cast<int>(i);
  }
  int64_t v;
  if (m < 0 || !Number(w[3], 0, 1, v)) return false;
  int a = 49 + 7 * (out[0] - '0') + m;
  if (out.size() == 1) {
    payload = "C PB" + Digits(a, 3) + " " + (v ? "255" : "000");
  } else {
    payload = "C PB" + Digits(a, 3) + out[1] + " " + (v ? "1" : "0");
  }
  return true;
}

// DO MODE: a bit of the global mode byte 48. A mode word without a bit is
// refused: "C PB048 1" would name no bit and make the board read " 1" as a
// byte value.
bool GlobalMode(const std::string& mode, std::string& payload) {
  char bit;
  if (mode == "AUTO") bit = '0';
  else if (mode == "MAN") bit = '1';
  else if (mode == "MANRESET") bit = '4';
  else if (mode == "FORCERESET") bit = '5';
  else return false;
  payload = std::string("C PB048") + bit + " 1";
  return true;
}

// SET_PWM c PER v / SET_PWM c DCY v: period or duty-cycle byte of channel c.
bool Pwm(const std::vector<std::string>& w, std::string& payload) {
  int64_t c, v;
  if (!Number(w[1], 1, 3, c) || (w[2] != "PER" && w[2] != "DCY") || !Number(w[3], 0, 127, v)) return false;
  int64_t a = 63 + 3 * (c - 1) + (w[2] == "DCY" ? 1 : 0);
  payload = "C PB" + Digits(a, 3) + " " + Digits(v, 3);
  return true;
}

// WR/WE a d1 d2 ...: command, address byte, count byte, data bytes.
bool Stream(const std::vector<std::string>& w, std::string& payload) {
  char a;
  if (!LowByte(w[1], a)) return false;
  std::string data;
  for (size_t i = 2; i < w.size(); ++i) {
    char b;
    if (!LowByte(w[i], b)) return false;
    data += b;
  }
  // The whole packet (8 bytes besides the data, end mark included) must
  // keep its length in one byte.
  if (data.size() + 9 > kRkuMaxPacket) return false;
  payload = w[0] + a + static_cast<char>(data.size()) + data;
  return true;
}

bool IsOneOf(const std::string& w, std::initializer_list<const char*> set) {
  for (const char* s : set) {
    if (w == s) return true;
  }
  return false;
}

}  // namespace

bool RkuPayload(const std::vector<std::string>& w, std::string& payload) {
  payload.clear();
  if (w.empty()) return false;
  const std::string& cmd = w[0];
  const size_t n = w.size() + 1;  // counted with the node word, as the forms are
  std::string aaa;
  int64_t v, b;
  if (cmd == "DR") {
    char a;
    if (n != 3 || !LowByte(w[1], a)) return false;
    payload = std::string("DR") + a;
    return true;
  }
  if (cmd == "DO") {
    // DO has its own forms; a DO that fits none of them is not read as
    // dataset "O", which would report a mistyped switch command as done.
    if (n == 5) return OutputMode(w, payload);
    if (n == 3) return GlobalMode(w[1], payload);
    return false;
  }
  if (cmd == "SET_PWM") return n == 5 && Pwm(w, payload);
  if (cmd == "PUT_PWM") {
    if (n != 2) return false;
    payload = "DR?";
    return true;
  }
  if (cmd.size() == 2 && cmd[0] == 'D') {
    payload = cmd;
    return true;
  }
  if (cmd == "WR" || cmd == "WE") return n >= 3 && Stream(w, payload);
  if (cmd == "GB" && n == 4) {
    if (!Address(w[1], aaa) || !Number(w[2], 0, 7, b)) return false;
    payload = "C GB" + aaa + Digits(b, 1);
    return true;
  }
  if (cmd == "PB" && n == 5) {
    if (!Address(w[1], aaa) || !Number(w[2], 0, 7, b) || !Number(w[3], 0, 1, v)) return false;
    payload = "C PB" + aaa + Digits(b, 1) + " " + Digits(v, 1);
    return true;
  }
  if (IsOneOf(cmd, {"GI", "GU", "GB", "RI", "RU", "RB", "RS"})) {
    if (n != 3 || !Address(w[1], aaa)) return false;
    payload = "C " + cmd + aaa;
    return true;
  }
  if (IsOneOf(cmd, {"PI", "WI"})) {
    if (n != 4 || !Address(w[1], aaa) || !Number(w[2], -32768, 32767, v)) return false;
    payload = "C " + cmd + aaa + " " + (v < 0 ? "-" : "") + Digits(v < 0 ? -v : v, 5);
    return true;
  }
  if (IsOneOf(cmd, {"PU", "WU"})) {
    if (n != 4 || !Address(w[1], aaa) || !Number(w[2], 0, 65535, v)) return false;
    payload = "C " + cmd + aaa + " " + Digits(v, 5);
    return true;
  }
  if (IsOneOf(cmd, {"PB", "WB"})) {
    if (n != 4 || !Address(w[1], aaa) || !Number(w[2], 0, 255, v)) return false;
    payload = "C " + cmd + aaa + " " + Digits(v, 3);
    return true;
  }
  if (cmd == "WS") {
    if (n != 4 || !Address(w[1], aaa) || w[2].size() != 8) return false;
    payload = "C WS" + aaa + Blanks(w[2]);
    return true;
  }
  if (cmd == "$" && n == 2) {
    payload = "C $" + std::string(10, ' ');
    return true;
  }
  if (IsOneOf(cmd, {"$", "$$", "$$$"})) {
    // Every password form takes exactly ten characters: a shorter one would
    // leave the board reading whatever follows as password characters.
    if (n != 3 || w[1].size() != 10) return false;
    payload = "C " + cmd + Blanks(w[1]);
    return true;
  }
  return false;
}

RkuBytes RkuEncode(std::string_view dimName, std::string_view message) {
  (void)dimName;
  std::string text = CompactSpaces(UpperCase(message));
  RkuBytes p;
  if (text.rfind("RAW ", 0) == 0) {
    std::string rest = text.substr(4);
    size_t start = 0;
    while (true) {
      size_t dash = rest.find('-', start);
      std::string piece = rest.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
      // A piece is one hexadecimal byte: one or two digits.
      char* end = nullptr;
      unsigned long v = piece.empty() || piece.size() > 2 ? 256 : std::strtoul(piece.c_str(), &end, 16);
      if (v > 255 || (end && *end != '\0') || piece.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return {};
      p.push_back(static_cast<uint8_t>(v));
      if (dash == std::string::npos) break;
      start = dash + 1;
    }
    if (p.size() >= kRkuMaxPacket) return {};
    RkuFrame(p);
    return p;
  }
  std::vector<std::string> words = SplitWords(text);
  int64_t node;
  if (words.empty() || !Number(words[0], 0, 255, node)) return {};
  p = {kRkuStart, 0, 0, static_cast<uint8_t>(node)};
  std::string payload;
  if (!RkuPayload(std::vector<std::string>(words.begin() + 1, words.end()), payload)) return p;
  if (p.size() + payload.size() >= kRkuMaxPacket) return p;
  p.insert(p.end(), payload.begin(), payload.end());
  RkuFrame(p);
  return p;
}
