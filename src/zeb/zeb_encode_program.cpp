// The system programs of WRITE_CMD14 and WRITE_CMD58: each program word
// "Cn.<operand>.<operator>.<operand>.<command>[.<target>[.<argument>]]"
// becomes eight nibbles in the program's block of four bytes.
#include <array>

#include "zeb/zeb_encode_internal.h"

namespace zeb_enc {
namespace {

constexpr std::array<std::string_view, 6> kLocal1 = {"ON", "T1", "C1", "C2", "C3", "C4"};
constexpr std::array<std::string_view, 6> kLocal2 = {"ON", "T2", "C5", "C6", "C7", "C8"};
constexpr std::array<std::string_view, 10> kDeviceOperands = {"K1",  "K2",   "K3",    "IO1", "IO2",
                                                              "IO3", "ANYK", "ANYIO", "M2",  "M1"};

struct Cursor {
  const std::vector<std::string>& parts;
  size_t i = 0;
  const std::string& Next() {
    if (i >= parts.size()) throw ArgError{};
    return parts[i++];
  }
  bool Done() const { return i >= parts.size(); }
};

struct Operand {
  bool negated = false;
  int device = 0;
  int operand = 0;
};

Operand ParseOperand(Cursor& c, const std::array<std::string_view, 6>& local,
                     const std::array<std::string_view, 16>& names) {
  Operand o;
  std::string part = c.Next();
  if (part == "NOT") {
    o.negated = true;
    part = c.Next();
  }
  if (ZebIndex(local, part) >= 0) {
    o.operand = ZebIndex(names, part);
    return o;
  }
  o.device = ZebIndex(gZebGroupNames, part);
  if (o.device < 0) throw ArgError{};
  const std::string& opd = c.Next();
  if (ZebIndex(kDeviceOperands, opd) < 0) throw ArgError{};
  o.operand = ZebIndex(names, opd);
  return o;
}

// Target of a program command: a node name; the group names ANYA and ANYB
// that the decoder shows for targets 0 and 8 are taken too, so a program
// read back from a device can be written again.
int ParseTarget(const std::string& s) {
  int n = ZebIndex(gZebNodeNames, s);
  if (n < 0) n = ZebIndex(gZebGroupNames, s);
  if (n < 0) throw ArgError{};
  return n;
}

// "O" + 1..4 of 1, 2, 3, P -> 1, 2, 4, 8; at least one channel.
int ProgramChannels(const std::string& s) {
  if (s.size() < 2 || s.size() > 5 || s[0] != 'O') throw ArgError{};
  int b = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '1') b |= 1;
    else if (s[i] == '2') b |= 2;
    else if (s[i] == '3') b |= 4;
    else if (s[i] == 'P') b |= 8;
    else throw ArgError{};
  }
  if ((b & 7) == 0) throw ArgError{};
  return b;
}

void EncodeProgram(Packet& p, const std::string& word, int first, int last) {
  if (word.size() < 4 || word[0] != 'C' || word[2] != '.') throw ArgError{};
  int n = word[1] - '0';
  if (n < first || n > last) throw ArgError{};
  std::vector<std::string> parts = Split(std::string_view(word).substr(3), '.');
  Cursor c{parts};
  Operand a = ParseOperand(c, kLocal1, gZebOperand1Names);
  int oper = ZebIndex(gZebOperatorNames, c.Next());
  if (oper < 0) throw ArgError{};
  Operand b = ParseOperand(c, kLocal2, gZebOperand2Names);
  const std::string cmdName = c.Next();
  int cmd = ZebIndex(gZebPrgCmdNames, cmdName);
  if (cmd < 0) throw ArgError{};
  if (cmd == 0) {
    // INITALLPRG is refused, except as the empty program that a device
    // reports for an unused slot (all nibbles zero): writing it back changes
    // nothing, so a configuration read from a device can be written again.
    bool empty = !a.negated && !b.negated && a.device == 0 && a.operand == 0 && b.device == 0 && b.operand == 0 &&
                 oper == 0 && c.Done();
    if (!empty) throw ArgError{};
    return;
  }
  int target = 0, arg = 0;
  if (cmdName == "RESET" || cmdName == "SET" || cmdName == "WRITE" || cmdName == "PUT_IO" || cmdName == "PUT_SW") {
    target = ParseTarget(c.Next());
    if (cmdName == "SET" || cmdName == "RESET") {
      const std::string& s = c.Next();
      bool set = cmdName == "SET";
      if (s == "M1") arg = set ? 8 : 7;
      else if (s == "M2") arg = set ? 0 : 15;
      else arg = set ? ProgramChannels(s) : ProgramChannels(s) ^ 7;
    } else if (cmdName == "WRITE") {
      const std::string& s = c.Next();
      if (s.size() < 2 || s.size() > 5 || s[0] != 'O') throw ArgError{};
      static constexpr int kWeights[5] = {0, 4, 2, 1, 0};
      for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '1') arg |= kWeights[i];
        else if (s[i] == 'P') arg |= 8;
        else if (s[i] != '0') throw ArgError{};
      }
    }
  } else if (cmdName == "INITPRG") {
    long long x = 0, y = 0;
    bool ok = c.i + 1 < parts.size() && ZebParseInt(parts[c.i], x) && ZebParseInt(parts[c.i + 1], y) &&
              x >= 1 && x <= 8 && y >= 1 && y <= 8;
    c.i = parts.size();
    if (ok) target = static_cast<int>(x), arg = static_cast<int>(y);
  }
  if (!c.Done()) throw ArgError{};
  int operNib = oper + (a.negated ? 8 : 0) + (b.negated ? 4 : 0);
  size_t x = static_cast<size_t>(7 + 4 * ((n - 1) % 4));
  p.OrLo(x, static_cast<unsigned>(a.device));
  p[x + 1] = static_cast<uint8_t>(a.operand << 4 | b.device);
  p[x + 2] = static_cast<uint8_t>(b.operand << 4 | operNib);
  p[x + 3] = static_cast<uint8_t>(cmd << 4 | target);
  p.OrHi(x + 4, static_cast<unsigned>(arg));
}

}  // namespace

void EncodePrograms(Packet& p, const Words& w) {
  if (w.size() > 6) throw ArgError{};
  const std::string& k = w[0];
  int first = k[k.size() - 2] - '0';
  int last = k[k.size() - 1] - '0';
  for (size_t i = 2; i < w.size(); ++i) EncodeProgram(p, w[i], first, last);
}

}  // namespace zeb_enc
