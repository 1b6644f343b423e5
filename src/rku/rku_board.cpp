/*
 * Simulates boards answering a PC: a packet whose checksum holds is stripped to its payload, run
 * on the boards whose node and speed match, and the result is framed as a reply. Binary requests
 * are handled directly; those starting with "C " go on to the text commands and, for "$", to the
 * password handling. Node, speed and outputs are worked out from the memory bytes at each call, so
 * a write to those bytes takes effect at once. The operator's control lines change the same
 * memories without the administrator check and set the silence and corruption state that the next
 * packets use up.
 */
#include "rku/rku_board.h"

#include <cstdio>

#include "dim/dim_text.h"
#include "interp/command.h"
#include "interp/dispatcher.h"

namespace {

// Pairs of EEPROM code and bit/s, searched in both directions. The code is not a fixed fraction of
// the speed: 96 stands for 9600, but 19 for 19200.
constexpr int kSpeeds[][2] = {{3, 300}, {12, 1200}, {24, 2400}, {96, 9600}, {19, 19200}};

std::string Digits(long v, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*ld", width, v);
  return buf;
}

// Refuses the empty string as well as signs and blanks, so the conversions to a number behind it
// get digits only.
bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// A decimal field of exactly `width` digits.
bool Field(const std::string& s, size_t at, size_t width, long& out) {
  if (at + width > s.size()) return false;
  std::string f = s.substr(at, width);
  if (!AllDigits(f)) return false;
  out = std::stol(f);
  return true;
}

// High byte first, and each byte's address wraps by itself: the word at 255 takes its low byte
// from address 0.
int Get16(const std::array<uint8_t, 256>& m, long a) { return m[a & 255] * 256 + m[(a + 1) & 255]; }
void Put16(std::array<uint8_t, 256>& m, long a, long v) {
  m[a & 255] = static_cast<uint8_t>((v >> 8) & 255);
  m[(a + 1) & 255] = static_cast<uint8_t>(v & 255);
}

std::string Name(const RkuBoard& b) { return "board " + std::to_string(b.Node()); }

// The 16 memory bytes from `a` on, wrapping at the end of the memory.
std::string Stream(const char* cmd, const std::array<uint8_t, 256>& m, uint8_t a) {
  // Command, address byte and count byte come before the data, so with a two-letter command the
  // result is 20 characters long.
  std::string r = std::string(cmd) + static_cast<char>(a) + static_cast<char>(16);
  for (int i = 0; i < 16; ++i) r += static_cast<char>(m[(a + i) & 255]);
  return r;
}

std::string Refused(const std::string& p) { return "NA" + p.substr(0, 4); }

// The "$" forms: "$" alone arms the password entry (or leaves administrator
// mode), "$ p" enters it with the right password, "$$ p" and "$$$ p" give and
// confirm a new one. Replies never carry a password.
std::string Admin(RkuBoard& b, const std::string& p, std::vector<std::string>& log) {
  // Position 2 is already known to hold a "$". Exactly ten characters must remain after the run of
  // them, so "C $$" plus ten characters counts 2 and passes.
  size_t dollars = 0;
  while (2 + dollars < p.size() && p[2 + dollars] == '$') ++dollars;
  std::string pwd = p.substr(2 + dollars);
  if (dollars > 3 || pwd.size() != 10) return Refused(p);
  bool was = b.admin;
  // Ten blanks are the "$" alone. In administrator mode they only leave it without arming, so
  // coming back takes another "$" first. Either way a new password still waiting for its
  // confirmation is dropped.
  if (dollars == 1 && pwd == std::string(10, ' ')) {
    b.passwordArmed = !b.admin;
    b.admin = false;
    b.newPassword.clear();
  } else if (dollars == 1) {
    // One arming allows one attempt, right or wrong. A wrong password is answered " USER" rather
    // than refused, and without arming the mode stays as it was.
    if (b.passwordArmed) b.admin = pwd == b.password;
    b.passwordArmed = false;
  } else if (!b.admin) {
    return Refused(p);
  } else if (dollars == 2) {
    b.newPassword = pwd;
  } else {
    // A confirmation that differs leaves the waiting password in place, so "$$$" can be sent again
    // without repeating "$$".
    if (b.newPassword.empty() || pwd != b.newPassword) return Refused(p);
    b.password = pwd;
    b.newPassword.clear();
    log.push_back(Name(b) + " password changed");
  }
  if (b.admin != was) log.push_back(Name(b) + " administrator mode " + (b.admin ? "on" : "off"));
  return std::string("C $") + (b.admin ? " ADMIN" : " USER");
}

std::string Command(RkuBoard& b, const std::string& p, std::vector<std::string>& log) {
  if (p.size() > 2 && p[2] == '$') return Admin(b, p, log);
  long a;
  // The shortest form is "C ", two letters and three address digits, as in "C GB017". Three digits
  // can reach 999, hence the test against 255.
  if (p.size() < 7 || !Field(p, 4, 3, a) || a > 255) return Refused(p);
  std::string cmd = p.substr(2, 2);
  std::string rest = p.substr(7);
  std::string head = p.substr(0, 7);
  // The first letter picks the memory, so GB and RB, or PB and WB, share the code below.
  bool eeprom = cmd[0] == 'R' || cmd[0] == 'W';
  auto& mem = eeprom ? b.eeprom : b.ram;
  const char* where = eeprom ? "EEPROM " : "RAM ";
  // Stands before all the write forms, so none of them has to check the mode again. EEPROM reads
  // stay open to users.
  if (eeprom && cmd[0] == 'W' && !b.admin) return Refused(p);
  long v;
  if (rest.empty()) {
    if (cmd == "GB" || cmd == "RB") return head + " " + Digits(mem[a], 3);
    if (cmd == "GI" || cmd == "RI") {
      // The cast gives the word its sign: 65534 becomes -2 and is sent as "-00002", with the minus
      // outside the five padded digits.
      int s = static_cast<int16_t>(Get16(mem, a));
      return head + " " + (s < 0 ? "-" : "") + Digits(s < 0 ? -s : s, 5);
    }
    if (cmd == "GU" || cmd == "RU") return head + " " + Digits(Get16(mem, a), 5);
    if (cmd == "RS") {
      std::string s;
      // An unwritten (zero) byte reads as a blank.
      for (int i = 0; i < 8; ++i) s += mem[(a + i) & 255] ? static_cast<char>(mem[(a + i) & 255]) : ' ';
      return head + s;
    }
    return Refused(p);
  }
  // The bit digit follows the address directly: "C GB0013" asks for bit 3 of byte 1.
  if (cmd == "GB" && rest.size() == 1 && rest[0] >= '0' && rest[0] <= '7') {
    return head + rest + " " + ((mem[a] >> (rest[0] - '0')) & 1 ? "1" : "0");
  }
  // Length and the leading blank tell the two PB forms apart: "C PB0013 1" sets one bit, while "C
  // PB001 255" writes the whole byte.
  if (cmd == "PB" && rest.size() == 3 && rest[0] >= '0' && rest[0] <= '7' && rest[1] == ' ' &&
      (rest[2] == '0' || rest[2] == '1')) {
    uint8_t bit = static_cast<uint8_t>(1u << (rest[0] - '0'));
    mem[a] = rest[2] == '1' ? (mem[a] | bit) : (mem[a] & ~bit);
    log.push_back(Name(b) + ": " + where + std::to_string(a) + "." + rest[0] + " := " + rest[2]);
    return p;
  }
  if ((cmd == "PB" || cmd == "WB") && rest.size() == 4 && rest[0] == ' ' && Field(rest, 1, 3, v) && v <= 255) {
    mem[a] = static_cast<uint8_t>(v);
    log.push_back(Name(b) + ": " + where + std::to_string(a) + " := " + std::to_string(v));
    return p;
  }
  if ((cmd == "PI" || cmd == "WI" || cmd == "PU" || cmd == "WU") && rest.size() >= 6 && rest[0] == ' ') {
    bool negative = rest[1] == '-';
    bool isSigned = cmd[1] == 'I';
    // A blank and five digits make 6 characters, a minus sign makes 7, and the unsigned commands
    // take no minus.
    if (rest.size() != (negative ? 7u : 6u) || (negative && !isSigned) || !Field(rest, negative ? 2 : 1, 5, v))
      return Refused(p);
    if (negative) v = -v;
    // Five digits reach 99999, so the range is checked before the mask below could cut the value.
    // A valid -2 is masked to 65534 and stored as 255, 254.
    if (isSigned ? (v < -32768 || v > 32767) : v > 65535) return Refused(p);
    Put16(mem, a, v & 0xFFFF);
    log.push_back(Name(b) + ": " + where + std::to_string(a) + " := " + std::to_string(v) + " (16 bits)");
    return p;
  }
  if (cmd == "WS" && rest.size() == 8) {
    for (int i = 0; i < 8; ++i) mem[(a + i) & 255] = static_cast<uint8_t>(rest[i]);
    log.push_back(Name(b) + ": " + where + std::to_string(a) + " := '" + rest + "'");
    return p;
  }
  return Refused(p);
}

}  // namespace

int RkuBoard::Speed() const {
  for (const auto& s : kSpeeds) {
    if (eeprom[16] == s[0]) return s[1];
  }
  // A code that is not in the table, such as a zero byte, counts as 19200.
  return 19200;
}

unsigned RkuBoard::Outputs() const {
  unsigned out = 0;
  for (int d = 0; d < 2; ++d) {
    // The forcing bytes are 53 and 54 for output 0, 60 and 61 for output 1. FORCEOFF is tested
    // last, so it wins when both are set.
    bool on = (ram[1] >> d) & 1;
    if (ram[49 + 7 * d + 4]) on = true;   // FORCEON
    if (ram[49 + 7 * d + 5]) on = false;  // FORCEOFF
    if (on) out |= 1u << d;
  }
  return out;
}

int RkuSpeedCode(int bitsPerSecond) {
  for (const auto& s : kSpeeds) {
    if (bitsPerSecond == s[1]) return s[0];
  }
  return -1;
}

std::string RkuBoardExecute(RkuBoard& b, const std::string& p, std::vector<std::string>& log) {
  if (p.size() == 3 && p.compare(0, 2, "DR") == 0) return Stream("DR", b.ram, static_cast<uint8_t>(p[2]));
  if (p.size() >= 4 && (p.compare(0, 2, "WR") == 0 || p.compare(0, 2, "WE") == 0)) {
    bool toEeprom = p[1] == 'E';
    uint8_t a = static_cast<uint8_t>(p[2]);
    size_t k = static_cast<uint8_t>(p[3]);
    // The count byte must match the data bytes that really follow. A count of 0 is accepted and
    // writes nothing.
    if (k != p.size() - 4 || (toEeprom && !b.admin)) return Refused(p);
    auto& mem = toEeprom ? b.eeprom : b.ram;
    for (size_t i = 0; i < k; ++i) mem[(a + i) & 255] = static_cast<uint8_t>(p[4 + i]);
    log.push_back(Name(b) + ": " + (toEeprom ? "EEPROM " : "RAM ") + std::to_string(a) + " := " +
                  std::to_string(k) + " bytes");
    // The reply is read back after the write and holds 16 bytes from the same address, whatever
    // the count was.
    return toEeprom ? Stream("DE", b.eeprom, a) : Stream("DR", b.ram, a);
  }
  if (p.size() == 2 && p[0] == 'D') {
    std::string r = p;
    // Both datasets carry 18 bytes: D1 is 2 + 1 + 1 + 14. Any other "D" request with one more
    // character gets just its own two characters back.
    if (p[1] == '0') {
      for (int i = 0; i < 18; ++i) r += static_cast<char>(b.ram[i]);
    } else if (p[1] == '1') {
      r += static_cast<char>(b.eeprom[16]);
      r += static_cast<char>(b.eeprom[17]);
      r += static_cast<char>(b.ram[48]);
      r += static_cast<char>(b.admin ? 1 : 0);
      for (int i = 32; i < 46; ++i) r += static_cast<char>(b.ram[i]);
    }
    return r;
  }
  if (p.size() >= 4 && p.compare(0, 2, "C ") == 0) return Command(b, p, log);
  return Refused(p);
}

bool RkuBoardLine::AddBoard(int node, int bitsPerSecond, const std::string& password) {
  int code = RkuSpeedCode(bitsPerSecond);
  if (node < 1 || node > 255 || code < 0 || password.size() != 10 || Board(node)) return false;
  RkuBoard b;
  b.eeprom[16] = static_cast<uint8_t>(code);
  b.eeprom[17] = static_cast<uint8_t>(node);
  b.password = password;
  boards_.push_back(b);
  return true;
}

// The pointer leads into the vector, so adding a board can invalidate it.
RkuBoard* RkuBoardLine::Board(int node) {
  for (RkuBoard& b : boards_) {
    if (b.Node() == node) return &b;
  }
  return nullptr;
}

std::vector<RkuBytes> RkuBoardLine::FromPc(const RkuBytes& packet, int lineSpeed, std::vector<std::string>& log) {
  std::vector<RkuBytes> replies;
  if (!RkuChecksumOk(packet)) {
    log.push_back("bad checksum: no board answers");
    return replies;
  }
  uint8_t node = packet[3];
  std::string payload(packet.begin() + 4, packet.end() - 1);
  for (RkuBoard& b : boards_) {
    if (node != 0 && b.Node() != node) continue;
    if (lineSpeed != 0 && b.Speed() != lineSpeed) {
      log.push_back(Name(b) + " (" + std::to_string(b.Speed()) + " bit/s) cannot read a request sent at " +
                    std::to_string(lineSpeed) + " bit/s");
      continue;
    }
    // Taken before the request runs, because the request may rewrite EEPROM 17; the answer still
    // carries the old address.
    uint8_t replyNode = b.Node();
    unsigned before = b.Outputs();
    std::string reply = RkuBoardExecute(b, payload, log);
    unsigned after = b.Outputs();
    if (after != before) {
      log.push_back(Name(b) + " outputs DO0 " + (after & 1 ? "on" : "off") + " DO1 " + (after & 2 ? "on" : "off"));
    }
    // Skipped before the silence and corruption steps, so a request to node 0 uses up neither.
    if (node == 0) continue;
    // A silent board has already executed the request; only its answer is missing. A count of
    // 1000000 is not reduced and lasts until it is switched off.
    if (silentCount_ > 0) {
      if (silentCount_ < 1000000) --silentCount_;
      log.push_back(Name(b) + " stays silent");
      continue;
    }
    RkuBytes r = RkuReplyPacket(replyNode, reply);
    if (corruptNext_) {
      r[2] = static_cast<uint8_t>(r[2] + 1);
      corruptNext_ = false;
      log.push_back(Name(b) + " answers with a wrong checksum");
    }
    replies.push_back(r);
  }
  return replies;
}

std::string RkuBoardLine::Summary(const RkuBoard& b) const {
  unsigned out = b.Outputs();
  std::string inputs;
  // Bit 7 comes first, so an input byte of 5 shows as 00000101.
  for (int i = 7; i >= 0; --i) inputs += (b.ram[0] >> i) & 1 ? '1' : '0';
  return Name(b) + ": " + std::to_string(b.Speed()) + " bit/s, " + (b.admin ? "administrator" : "user") +
         " mode, inputs " + inputs + ", outputs DO0 " + (out & 1 ? "on" : "off") + " DO1 " + (out & 2 ? "on" : "off");
}

void RkuBoardLine::Show(const RkuBoard& b, std::vector<std::string>& log) const {
  log.push_back(Summary(b));
  auto rows = [&](const char* what, const std::array<uint8_t, 256>& m, int count) {
    for (int row = 0; row < count; row += 16) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%3d:", row);
      std::string line = std::string("  ") + what + buf;
      for (int i = 0; i < 16; ++i) line += " " + HexDigits(m[row + i], 2);
      log.push_back(line);
    }
  };
  rows("RAM    ", b.ram, 80);
  rows("EEPROM ", b.eeprom, 32);
}

void RkuBoardLine::Control(const std::string& line, std::vector<std::string>& log) {
  std::vector<std::string> w = SplitWords(CompactSpaces(line));
  std::string cmd = UpperCase(w[0]);
  std::vector<int64_t> n;
  // Stops at the first word that is not a number, so comparing the sizes of `n` and `w` shows
  // whether all arguments were numeric. "input 3 2 on" gives two numbers and four words.
  for (size_t i = 1; i < w.size(); ++i) {
    int64_t v;
    if (!ReadI64(w[i], v)) break;
    n.push_back(v);
  }
  RkuBoard* b = n.empty() ? nullptr : Board(static_cast<int>(n[0]));
  auto noBoard = [&]() { log.push_back("no board at node " + (w.size() > 1 ? w[1] : std::string("?"))); };
  if (cmd.empty()) return;
  if (cmd == "INPUT" && w.size() == 4 && n.size() >= 2 && n[1] >= 0 && n[1] <= 7) {
    if (!b) return noBoard();
    std::string state = UpperCase(w[3]);
    if (state != "ON" && state != "OFF" && state != "1" && state != "0") return log.push_back("say on or off");
    uint8_t bit = static_cast<uint8_t>(1u << n[1]);
    b->ram[0] = state == "ON" || state == "1" ? (b->ram[0] | bit) : (b->ram[0] & ~bit);
    log.push_back(Summary(*b));
  } else if ((cmd == "RAM" || cmd == "EEPROM") && n.size() >= 3 && n.size() == w.size() - 1) {
    if (!b) return noBoard();
    auto& mem = cmd == "RAM" ? b->ram : b->eeprom;
    // The first value, `n[2]`, goes to address `n[1]`. Addresses wrap at 256 and values keep their
    // low 8 bits.
    for (size_t i = 2; i < n.size(); ++i) mem[(n[1] + static_cast<int64_t>(i) - 2) & 255] = static_cast<uint8_t>(n[i]);
    log.push_back(Name(*b) + ": " + cmd + " " + std::to_string(n[1] & 255) + " := " + std::to_string(n.size() - 2) +
                  " bytes");
  } else if (cmd == "WORD" && n.size() == 3 && w.size() == 4) {
    if (!b) return noBoard();
    Put16(b->ram, static_cast<long>(n[1] & 255), static_cast<long>(n[2] & 0xFFFF));
    log.push_back(Name(*b) + ": RAM " + std::to_string(n[1] & 255) + " := " + std::to_string(n[2]) + " (16 bits)");
  } else if (cmd == "CORRUPT" && w.size() == 1) {
    // One flag for the whole line: whichever board replies next uses it up.
    corruptNext_ = true;
    log.push_back("the next reply gets a wrong checksum");
  } else if (cmd == "SILENT" && w.size() <= 2) {
    std::string arg = w.size() == 2 ? UpperCase(w[1]) : "1";
    // Fewer than seven digits means at most 999999, so a typed count cannot reach the 1000000 that
    // stands for "on".
    if (arg == "OFF") silentCount_ = 0;
    else if (arg == "ON") silentCount_ = 1000000;
    else if (AllDigits(arg) && arg.size() < 7) silentCount_ = std::stoi(arg);
    else return log.push_back("silent [N|on|off]");
    log.push_back(silentCount_ == 0 ? "answering again"
                  : silentCount_ >= 1000000 ? "silent until 'silent off'"
                                            : "silent for the next " + std::to_string(silentCount_) + " requests");
  } else if (cmd == "SLOW" && n.size() == 1 && w.size() == 2 && n[0] >= 0 && n[0] <= 60000) {
    slowMs_ = static_cast<int>(n[0]);
    log.push_back(slowMs_ ? "replies wait " + std::to_string(slowMs_) + " ms" : "replies at once");
  } else if (cmd == "SHOW" && w.size() <= 2) {
    // Without a node `b` is null and all boards are shown; a node that was given but not found
    // must not fall into that case.
    if (w.size() == 2 && !b) return noBoard();
    for (const RkuBoard& one : boards_) {
      if (!b || &one == b) Show(one, log);
    }
  } else {
    log.push_back("commands: input NODE BIT on|off, ram NODE ADDR V..., eeprom NODE ADDR V...,");
    log.push_back("  word NODE ADDR V, corrupt, silent [N|on|off], slow MS, show [NODE], quit");
  }
}
