/*
 * Plays the modem's side of an AT command dialogue. Input collects bytes into command lines for
 * Command or, after the text prompt, into a message that EndText sends or abandons. Replies pass
 * through Answer, which writes them at once or queues them; Tick must be called regularly, or
 * queued ones stay unsent. Received messages lie in store_, sorted by slot, where Store adds them
 * and the list commands mark them as read.
 */
#include "modem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Changes ASCII letters alone, whatever the locale.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A quoted string argument ("IRA", "+4917..."), or the bare text.
std::string Unquote(std::string s) {
  s = Trim(s);
  // Needs two characters, so a lone quotation mark is returned as it is. Spaces inside the quotes
  // are kept.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The service-centre time stamp of 27.005: "yy/MM/dd,hh:mm:ss±zz", the zone
// in quarters of an hour.
std::string SctsNow() {
  time_t t = time(nullptr);
  struct tm lt;
  localtime_r(&t, &lt);
  // Two hours east of UTC are 7200 / 900 = 8, written "+08"; five hours west give "-20". The stamp
  // is 20 characters long with the sign at position 17, and DeliverPdu cuts it up by these
  // positions.
  int quarters = static_cast<int>(lt.tm_gmtoff / 900) % 100;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", lt.tm_year % 100, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec, quarters < 0 ? '-' : '+', quarters < 0 ? -quarters : quarters);
  return buf;
}

// GSM 7-bit default alphabet codes of the ASCII characters (3GPP TS 23.038
// 6.2.1); -1 for those it lacks. Extension table characters are sent as the
// escape 0x1B and their code (second member).
struct GsmCode {
  // Marked as absent with -1 because 0 is a real code, that of "@".
  int basic = -1;
  int extension = -1;
};

GsmCode GsmOf(unsigned char c) {
  GsmCode g;
  // Letters and digits have the same code in ASCII and in the GSM alphabet.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    g.basic = c;
    return g;
  }
  switch (c) {
    case '@': g.basic = 0x00; break;
    case '$': g.basic = 0x02; break;
    case '\n': g.basic = 0x0A; break;
    case '\r': g.basic = 0x0D; break;
    case '_': g.basic = 0x11; break;
    case ' ': case '!': case '"': case '#': case '%': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case '-': case '.': case '/': case ':': case ';': case '<': case '=': case '>':
    case '?':
      g.basic = c;
      break;
    case '^': g.extension = 0x14; break;
    case '{': g.extension = 0x28; break;
    case '}': g.extension = 0x29; break;
    case '\\': g.extension = 0x2F; break;
    case '[': g.extension = 0x3C; break;
    case '~': g.extension = 0x3D; break;
    case ']': g.extension = 0x3E; break;
    case '|': g.extension = 0x40; break;
    // Both members stay at -1, for example for a tab, a backquote or any byte above 127.
    default: break;
  }
  return g;
}

// Writes the low 8 bits; higher ones are lost, so callers keep lengths within one octet.
std::string Hex2(unsigned v) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string(1, kHex[(v >> 4) & 15]) + kHex[v & 15];
}

// Digits as semi-octets, low nibble first, an odd count filled with F.
std::string SemiOctetsHex(const std::string& digits) {
  // "491" becomes "94F1": 4 and 9 swap places, and the single 1 gets F as its partner. The caller
  // has to pass digits only.
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned lo = static_cast<unsigned>(digits[i] - '0');
    unsigned hi = i + 1 < digits.size() ? static_cast<unsigned>(digits[i + 1] - '0') : 15u;
    out += Hex2(hi << 4 | lo);
  }
  return out;
}

// Packs septets into octets, the first septet in the low bits.
std::string PackSeptets(const std::vector<int>& septets) {
  // "hi" is 68 and 69 hex: the second shifted by 7 and joined to the first gives 34E8, written as
  // "E8" and then "34". Eight septets thus fit into seven octets.
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (int v : septets) {
    acc |= static_cast<unsigned>(v & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      out += Hex2(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  // The last septets seldom end on an octet; the unused high bits stay zero.
  if (bits > 0) out += Hex2(acc & 0xFF);
  return out;
}

// The SMS-DELIVER PDU of a stored SMS (3GPP TS 23.040 9.2.2.1), service
// centre address first: 7-bit text when the GSM alphabet holds every
// character, 8-bit data otherwise. Sets `tpduOctets` to its length without
// the service-centre address.
std::string DeliverPdu(const StoredSms& sms, size_t& tpduOctets) {
  // The leading 06 counts the type octet 91 and the five octets that hold the ten digits.
  const std::string sca = "0691" + SemiOctetsHex("4917000000");
  std::string tpdu = "04";  // SMS-DELIVER, no more messages to send
  std::string digits = sms.sender.rfind("+", 0) == 0 ? sms.sender.substr(1) : sms.sender;
  bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (numeric) {
    // The length counts digits, not octets, and leaves out the filling F. The type is 91 for a
    // number written with "+" and 81 otherwise.
    tpdu += Hex2(static_cast<unsigned>(digits.size())) + (sms.sender[0] == '+' ? "91" : "81") + SemiOctetsHex(digits);
  } else {
    std::vector<int> septets;
    // A name has no room for escapes here: characters of the extension table also become "?".
    for (unsigned char c : sms.sender) septets.push_back(GsmOf(c).basic >= 0 ? GsmOf(c).basic : '?');
    std::string packed = PackSeptets(septets);
    // The length is in used half-octets: 5 characters are 35 bits, and (35 + 3) / 4 gives 9,
    // although the packed name fills 10.
    tpdu += Hex2(static_cast<unsigned>((septets.size() * 7 + 3) / 4)) + "D0" + packed;
  }
  tpdu += "00";  // protocol identifier
  std::vector<int> septets;
  bool gsm = true;
  for (unsigned char c : sms.text) {
    GsmCode g = GsmOf(c);
    if (g.basic >= 0) {
      septets.push_back(g.basic);
    } else if (g.extension >= 0) {
      septets.push_back(0x1B);
      septets.push_back(g.extension);
    } else {
      // One character outside the alphabet sends the whole text as 8-bit data, and the septets
      // gathered so far go unused.
      gsm = false;
    }
  }
  // The stamp "yy/MM/dd,hh:mm:ss+zz": six fields and the zone, each as
  // two swapped digits; the zone's sign is bit 3.
  const std::string& t = sms.scts;
  std::string stamp;
  for (size_t at : {0u, 3u, 6u, 9u, 12u, 15u}) stamp += SemiOctetsHex(t.substr(at, 2));
  unsigned zone = static_cast<unsigned>(std::atoi(t.substr(18, 2).c_str()));
  // "+08" gives 80: units in the high half, tens in the low one. "-20" gives 0A, the tens digit 2
  // plus 8 for the minus sign.
  stamp += Hex2((zone % 10) << 4 | (zone / 10) | (t[17] == '-' ? 8u : 0u));
  std::string data;
  // The length octet counts septets here but octets in the other branch. It cannot express more
  // than 255.
  if (gsm && septets.size() <= 255) {
    tpdu += "00" + stamp + Hex2(static_cast<unsigned>(septets.size())) + PackSeptets(septets);
  } else {
    // 8-bit data is cut to the 140 octets that one message holds.
    std::string octets = sms.text.substr(0, 140);
    tpdu += "04" + stamp + Hex2(static_cast<unsigned>(octets.size()));
    for (unsigned char c : octets) tpdu += Hex2(c);
  }
  // Two hexadecimal digits make one octet.
  tpduOctets = tpdu.size() / 2;
  return sca + tpdu;
}

}  // namespace

// Makes control characters visible for the console. The loop variable is unsigned so that bytes
// above 127 pass through unchanged instead of counting as less than 32.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "<CR>";
    else if (c == '\n') out += "<LF>";
    else if (c == 27) out += "<ESC>";
    else if (c == 26) out += "<^Z>";
    else if (c < 32 || c == 127) {
      char b[8];
      std::snprintf(b, sizeof b, "<x%02X>", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The callbacks may be empty as long as no method that calls them is used; an empty std::function
// throws when called.
Modem::Modem(std::string number, std::function<void(const std::string&)> write,
             std::function<void(const std::string&, const std::string&)> deliver,
             std::function<void(const std::string&)> say)
    : number_(std::move(number)), write_(std::move(write)), deliver_(std::move(deliver)), say_(std::move(say)) {}

void Modem::Answer(const std::string& bytes, int delayMs) {
  // Drops new answers; those already queued are still sent by Tick.
  if (fault_ == Fault::mute) return;
  if (delayMs > 0 || !delayed_.empty()) {
    // Keeps the order of answers behind one that waits.
    auto due = Clock::now() + std::chrono::milliseconds(delayMs);
    if (!delayed_.empty()) due = std::max(due, delayed_.back().first);
    delayed_.emplace_back(due, bytes);
    return;
  }
  write_(bytes);
}

// Sends what is due and returns the milliseconds until the next answer, or -1 with nothing queued.
// Looking at the front is enough, since Answer does not queue anything earlier than its
// predecessor.
int Modem::Tick() {
  auto now = Clock::now();
  while (!delayed_.empty() && delayed_.front().first <= now) {
    write_(delayed_.front().second);
    delayed_.erase(delayed_.begin());
  }
  if (delayed_.empty()) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.front().first - now).count();
  // The conversion cuts off fractions, so 2.7 ms would count as 2 and the caller would wake too
  // early; adding 1 makes it 3.
  return static_cast<int>(std::max<long long>(ms, 0) + 1);
}

// Returns false and changes nothing when the store is full; reporting that is left to the caller.
bool Modem::Store(const std::string& sender, const std::string& text) {
  if (store_.size() >= kStoreSize) return false;
  // The lowest free slot, as SIM storage does.
  int index = 1;
  // With slots 1, 2 and 4 taken this stops at 3: the break comes before the increment, so index is
  // the free slot.
  for (bool taken = true; taken; ++index) {
    taken = std::any_of(store_.begin(), store_.end(), [&](const StoredSms& s) { return s.index == index; });
    if (!taken) break;
  }
  store_.push_back({index, "REC UNREAD", sender, SctsNow(), text});
  // A reused slot was appended at the end; sorting restores the order in which the lists show the
  // messages.
  std::sort(store_.begin(), store_.end(), [](const StoredSms& a, const StoredSms& b) { return a.index < b.index; });
  say_("stored " + number_ + " #" + std::to_string(index) + " from " + sender + ": " + Printable(text));
  return true;
}

// Bytes may arrive in pieces of any size, since line_ and textEntry_ keep the state between calls.
// line_ serves both the command line and the message text.
void Modem::Input(const std::string& bytes) {
  for (char c : bytes) {
    if (textEntry_) {
      if (c == 26 || c == 27) {
        EndText(c == 26);
      } else if (c == '\r') {
        // Return starts a new line of the message and a new prompt. A line feed is ignored, so CR
        // LF counts once.
        line_ += '\n';
        Answer("\r\n> ");
      } else if (c != '\n') {
        line_ += c;
        if (echo_) Answer(std::string(1, c));
      }
      continue;
    }
    if (c == 26 || c == 27) {
      // Outside a message text these bytes mean nothing.
      if (trace_) say_(number_ + " << " + Printable(std::string(1, c)));
      continue;
    }
    // Echoes before the command runs, so the echoed CR precedes its answer, and ATE0 itself is
    // still echoed.
    if (echo_ && fault_ != Fault::mute) Answer(std::string(1, c));
    if (c == '\r') {
      // Command gets a copy, because line_ must be empty before a CMGS starts to collect text in
      // it.
      std::string l = Trim(line_);
      line_.clear();
      if (!l.empty()) Command(l);
    } else if (c != '\n' && line_.size() < 1024) {
      // Characters past 1024 are dropped until the next CR.
      line_ += c;
    }
  }
}

void Modem::EndText(bool send) {
  textEntry_ = false;
  std::string text = line_;
  line_.clear();
  if (!send) {
    if (trace_) say_(number_ + " << <ESC> (message abandoned)");
    Final(true);
    return;
  }
  // Counts bytes, line feeds included. A refused text is neither recorded as sent nor delivered.
  if (text.size() > 160) {
    Answer("\r\n+CMS ERROR: 304\r\n");
    say_("refused " + number_ + " -> " + dest_ + ": " + std::to_string(text.size()) + " characters");
    return;
  }
  // The reference is one octet, so 255 is followed by 0.
  messageRef_ = (messageRef_ + 1) % 256;
  sent_.emplace_back(dest_, text);
  say_("sent " + number_ + " -> " + dest_ + ": " + Printable(text));
  // Delivered before the answer: once the program sees OK, the SMS already lies in the other
  // modem's store if there was room.
  deliver_(dest_, text);
  Answer("\r\n+CMGS: " + std::to_string(messageRef_) + "\r\n\r\nOK\r\n");
}

void Modem::List(const std::string& stat) {
  std::string out;
  for (StoredSms& s : store_) {
    if (stat != "ALL" && s.stat != stat) continue;
    // Text mode: +CMGL: <index>,<stat>,<oa>,[<alpha>],[<scts>][,<tooa>,<length>]<CR><LF><data>
    // (the bracketed tail with AT+CSDH=1; <tooa> 145 for an international number)
    out += "\r\n+CMGL: " + std::to_string(s.index) + ",\"" + s.stat + "\",\"" + s.sender + "\",,\"" + s.scts + "\"";
    if (csdh_ == 1) {
      out += std::string(",") + (s.sender.rfind("+", 0) == 0 ? "145" : "129") + "," + std::to_string(s.text.size());
    }
    out += "\r\n" + s.text;
    // Changed after the entry is written, so a message shows as unread once; a second listing of
    // "REC UNREAD" leaves it out.
    if (s.stat == "REC UNREAD") s.stat = "REC READ";
  }
  if (!out.empty()) out += "\r\n";
  Answer(out + "\r\nOK\r\n");
}

void Modem::ListPdu(int stat) {
  // The position in this table is the numeric status of PDU mode, so the order matters; 4 asks for
  // all messages.
  static const char* const kStats[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT"};
  std::string out;
  for (StoredSms& s : store_) {
    int code = 0;
    while (code < 4 && s.stat != kStats[code]) ++code;
    if (stat != 4 && code != stat) continue;
    // PDU mode: +CMGL: <index>,<stat>,[<alpha>],<length><CR><LF><pdu>
    size_t length = 0;
    // The length leaves out the service-centre address, although the PDU printed after it begins
    // with one.
    std::string pdu = DeliverPdu(s, length);
    out += "\r\n+CMGL: " + std::to_string(s.index) + "," + std::to_string(code) + ",," + std::to_string(length) +
           "\r\n" + pdu;
    if (s.stat == "REC UNREAD") s.stat = "REC READ";
  }
  if (!out.empty()) out += "\r\n";
  Answer(out + "\r\nOK\r\n");
}

// Commands are matched in upper case, while arguments are taken from the original line. Under the
// mute and error faults it returns before any setting changes.
void Modem::Command(const std::string& line) {
  if (trace_) say_(number_ + " << " + Printable(line));
  if (fault_ == Fault::mute) return;
  std::string up = Upper(line);
  if (up.rfind("AT", 0) != 0) return;  // not a command line: the modem ignores it
  if (fault_ == Fault::error) {
    Final(false);
    return;
  }
  std::string cmd = up.substr(2);
  std::string arg;  // after "=", case kept
  size_t eq = line.find('=');
  if (eq != std::string::npos) arg = line.substr(eq + 1);
  if (cmd.empty()) {
    Final(true);
  } else if (cmd == "E0" || cmd == "E1" || cmd == "E") {
    // A bare E means the same as E0.
    echo_ = cmd == "E1";
    Final(true);
  } else if (cmd == "+CMGF=0" || cmd == "+CMGF=1") {
    cmgf_ = cmd.back() - '0';
    Final(true);
  } else if (cmd == "+CMGF?") {
    Answer("\r\n+CMGF: " + std::to_string(cmgf_) + "\r\n\r\nOK\r\n");
  } else if (cmd == "+CSDH=0" || cmd == "+CSDH=1" || cmd == "+CSDH") {
    // The bare command ends in "H" and therefore switches the extra fields off.
    csdh_ = cmd.back() == '1' ? 1 : 0;
    Final(true);
  } else if (cmd.rfind("+CSCS=", 0) == 0) {
    std::string set = Upper(Unquote(arg));
    bool known = set == "IRA" || set == "GSM" || set == "UCS2" || set == "8859-1";
    // The name is merely remembered and reported back; sending and listing do not convert texts by
    // it. An unknown name leaves the old one in force.
    if (known) cscs_ = set;
    Final(known);
  } else if (cmd == "+CSCS?") {
    Answer("\r\n+CSCS: \"" + cscs_ + "\"\r\n\r\nOK\r\n");
  } else if (cmd.rfind("+CMGS=", 0) == 0) {
    // Text mode only: AT+CMGS=<da>[,<toda>]
    std::string da = Unquote(arg.substr(0, arg.find(',')));
    if (cmgf_ != 1 || da.empty()) {
      Answer("\r\n+CMS ERROR: 302\r\n");
      return;
    }
    // From here on Input treats bytes as message text for this number until Ctrl-Z or Escape.
    dest_ = da;
    textEntry_ = true;
    line_.clear();
    // Text entry is already open during the delay, so text sent before the prompt appears is
    // accepted.
    Answer("\r\n> ", fault_ == Fault::slowPrompt ? delayMs_ : 0);
  } else if (cmgf_ == 0 && (cmd == "+CMGL" || cmd.rfind("+CMGL=", 0) == 0)) {
    // PDU mode: <stat> is a number, 0 (received unread) when left out.
    std::string n = cmd == "+CMGL" ? "0" : Trim(arg);
    // Exactly one digit from 0 to 4; a quoted status name belongs to text mode and is refused
    // here.
    if (n.size() != 1 || n[0] < '0' || n[0] > '4') {
      Answer("\r\n+CMS ERROR: 302\r\n");
      return;
    }
    ListPdu(n[0] - '0');
  } else if (cmd == "+CMGL" || cmd.rfind("+CMGL=", 0) == 0) {
    // Quotes and upper case are optional in the status.
    std::string stat = cmd == "+CMGL" ? "REC UNREAD" : Upper(Unquote(arg));
    static const char* const kStats[] = {"REC UNREAD", "REC READ", "STO UNSENT", "STO SENT", "ALL"};
    if (cmgf_ != 1 || std::none_of(std::begin(kStats), std::end(kStats), [&](const char* k) { return stat == k; })) {
      Answer("\r\n+CMS ERROR: 302\r\n");
      return;
    }
    List(stat);
  } else if (cmd.rfind("+CMGD=", 0) == 0) {
    std::string n = Trim(arg.substr(0, arg.find(',')));
    // Compared as text, so "01" does not find slot 1 and gets error 321 like an empty slot.
    auto it = std::find_if(store_.begin(), store_.end(), [&](const StoredSms& s) { return std::to_string(s.index) == n; });
    if (it == store_.end()) {
      Answer("\r\n+CMS ERROR: 321\r\n");
      return;
    }
    say_("deleted " + number_ + " #" + n);
    // Frees the slot, which Store may then give to the next message.
    store_.erase(it);
    Final(true);
  } else {
    Final(false);
  }
}
