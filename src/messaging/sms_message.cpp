#include "messaging/sms_message.h"

#include <cstdio>
#include <map>

#include "interp/command.h"
#include "interp/dispatcher.h"

namespace {

std::vector<std::string> SplitAt(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, p - start));
    start = p + sep.size();
  }
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string WithoutQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '"') out += c;
  }
  return out;
}

// An integer of an optional sign and decimal digits (at most 9 of them).
bool ParseNumber(std::string_view s, int& v) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size() || s.size() - i > 9) return false;
  int r = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
    r = r * 10 + (s[j] - '0');
  }
  v = s[0] == '-' ? -r : r;
  return true;
}

// Reads the head of one SMS from a listed sender; false for a malformed head.
bool ReadHead(Tsms& s) {
  size_t space = s.text.find(' ');
  std::string head = s.text.substr(0, space);
  // A single SMS without a subject has the head "." alone; our own sender
  // writes it so, and it must not be lost.
  if (head.size() < 2 && head != ".") return false;
  if (head[0] == '.') {
    s.subject = UpperCase(head.substr(1));
  } else {
    if (head.size() < 7) return false;
    int id, no, count;
    if (!ParseNumber(head.substr(0, 3), id) || !ParseNumber(head.substr(3, 2), no) ||
        !ParseNumber(head.substr(5, 2), count)) {
      return false;
    }
    if (id < 0 || count < 2 || no < 1 || no > count) return false;
    s.msgId = head.substr(0, 3);
    s.partNo = head.substr(3, 2);
    s.partCount = head.substr(5, 2);
    s.subject = UpperCase(head.substr(7));
  }
  s.text = space == std::string::npos ? std::string() : s.text.substr(space + 1);
  return true;
}

}  // namespace

int SmsMaxCount(std::string_view value) {
  int v;
  if (!ParseNumber(value, v) || v < 1) return 99;
  return v;
}

bool CutSmsParts(const std::string& text, const std::string& subject, int maxCount, int msgId,
                 std::vector<std::string>& parts, std::string& error) {
  parts.clear();
  error.clear();
  const long long s = static_cast<long long>(subject.size());
  const long long len = static_cast<long long>(text.size());
  if (len <= 152 - s) {
    parts.push_back("." + subject + " " + text);
    return true;
  }
  const long long room = 160 - (s + 8);
  // A subject that leaves no room for text would need endless parts.
  const long long count = room > 0 ? (len + room - 1) / room : (1LL << 40);
  if (count > maxCount) {
    error = kSmsTooManyAllowed;
    return false;
  }
  if (count > 99) {
    error = kSmsTooMany99;
    return false;
  }
  char head[16];
  for (long long i = 0; i < count; ++i) {
    std::snprintf(head, sizeof head, "%03d%02d%02d", msgId % 1000, static_cast<int>(i + 1), static_cast<int>(count));
    parts.push_back(head + subject + " " + text.substr(static_cast<size_t>(i * room), static_cast<size_t>(room)));
  }
  return true;
}

namespace {

// The fields of one entry header (the text after "+CMGL:"). `length` is the
// <length> field of AT+CSDH=1 (the last of at least eight fields), -1 when
// the header has none.
Tsms FromHeader(const std::string& header, long& length) {
  Tsms s;
  std::vector<std::string> fields = SplitAt(CompactSpaces(header), ",");
  s.index = fields[0];
  if (fields.size() > 2) s.sender = WithoutQuotes(fields[2]);
  if (fields.size() > 5) s.stamp = WithoutQuotes(fields[4] + " " + fields[5]);
  length = -1;
  int n;
  if (fields.size() >= 8 && !fields.back().empty() && fields.back()[0] != '-' && fields.back()[0] != '+' &&
      ParseNumber(fields.back(), n)) {
    length = n;
  }
  return s;
}

// A listing whose headers carry the text length: each text is taken by its
// length, so a text holding CR LF "+CMGL: ..." stays text and cannot pass
// for an entry of its own (with a trusted sender). An entry without a
// length, or one running past the end, ends the listing.
std::vector<Tsms> ParseByLength(const std::string& r, size_t p) {
  std::vector<Tsms> out;
  while (p < r.size() && r.compare(p, 6, "+CMGL:") == 0) {
    size_t e = r.find("\r\n", p);
    if (e == std::string::npos) break;
    long len;
    Tsms s = FromHeader(r.substr(p + 6, e - p - 6), len);
    if (len < 0 || static_cast<size_t>(len) > r.size() - (e + 2)) break;
    s.text = r.substr(e + 2, static_cast<size_t>(len));
    out.push_back(std::move(s));
    p = e + 2 + static_cast<size_t>(len);
    if (r.compare(p, 2, "\r\n") == 0) p += 2;
  }
  return out;
}

}  // namespace

std::vector<Tsms> ParseCmglResponse(std::string_view response) {
  std::string r(response);
  if (EndsWith(r, "\r\nOK\r\n")) r.erase(r.size() - 6);
  size_t first = r.find("+CMGL:");
  if (first != std::string::npos) {
    size_t e = r.find("\r\n", first);
    long len;
    if (e != std::string::npos && (FromHeader(r.substr(first + 6, e - first - 6), len), len >= 0)) {
      return ParseByLength(r, first);
    }
  }
  std::vector<Tsms> out;
  for (std::string piece : SplitAt(r, "+CMGL:")) {
    if (piece.empty() || piece == "\r\n") continue;
    if (EndsWith(piece, "\r\n")) piece.erase(piece.size() - 2);
    std::vector<std::string> lines = SplitAt(piece, "\r\n");
    if (lines.size() < 2) continue;
    long len;
    Tsms s = FromHeader(lines[0], len);
    for (size_t i = 1; i < lines.size(); ++i) {
      if (i > 1) s.text += "\r\n";
      s.text += lines[i];
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool SmsIndexValid(std::string_view index) {
  if (index.empty() || index.size() > 5) return false;
  for (char c : index) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> EvaluateSms(std::vector<Tsms>& list, const std::string& senders, const std::string& subject,
                                     const std::string& otherSenders) {
  std::vector<std::string> accepted = SplitAt(senders, "/");
  std::vector<std::string> others = SplitAt(otherSenders, "/");
  const std::string wanted = UpperCase(CompactSpaces(subject));
  for (Tsms& s : list) {
    bool known = false;
    for (const std::string& a : accepted) known = known || (!s.sender.empty() && a == s.sender);
    if (!known) {
      bool theirs = false;
      for (const std::string& o : others) theirs = theirs || (!s.sender.empty() && o == s.sender);
      if (theirs) {
        s.rejected = true;  // another SMS DIM's sender: left for that DIM's read
        continue;
      }
    }
    if (!known || !ReadHead(s)) {
      s.rejected = true;
      s.toDelete = true;
      continue;
    }
    if (s.subject != wanted) s.rejected = true;  // another SMS DIM's message: left in the modem
  }
  std::vector<std::string> texts;
  for (Tsms& s : list) {
    if (s.rejected || !s.msgId.empty()) continue;
    texts.push_back(s.text);
    s.toDelete = true;
  }
  std::vector<bool> seen(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) {
    const Tsms& p = list[i];
    if (p.rejected || p.msgId.empty() || seen[i]) continue;
    int count = 0;
    ParseNumber(p.partCount, count);
    std::map<int, size_t> slot;  // part number -> first record carrying it
    for (size_t j = i; j < list.size(); ++j) {
      const Tsms& q = list[j];
      if (q.rejected || q.msgId != p.msgId || q.partCount != p.partCount || q.subject != p.subject) continue;
      seen[j] = true;
      int no = 0;
      ParseNumber(q.partNo, no);
      if (no < 1 || no > count) {
        list[j].toDelete = true;
        continue;
      }
      slot.emplace(no, j);
    }
    if (static_cast<int>(slot.size()) != count) continue;  // incomplete: stays for a later read
    std::string joined;
    for (auto& [no, j] : slot) {
      joined += list[j].text;
      list[j].inUse = true;
      list[j].toDelete = true;
    }
    texts.push_back(std::move(joined));
  }
  return texts;
}

namespace {

// The GSM 7-bit default alphabet (3GPP TS 23.038 6.2.1), as Unicode.
const char16_t kGsmBasic[128] = {
    u'@',    u'\u00A3', u'$',     u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',   u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',     u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\u00A0', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',     u'"',     u'#',     u'\u00A4', u'%',     u'&',     u'\'',
    u'(',    u')',     u'*',     u'+',     u',',     u'-',     u'.',     u'/',
    u'0',    u'1',     u'2',     u'3',     u'4',     u'5',     u'6',     u'7',
    u'8',    u'9',     u':',     u';',     u'<',     u'=',     u'>',     u'?',
    u'\u00A1', u'A',    u'B',     u'C',     u'D',     u'E',     u'F',     u'G',
    u'H',    u'I',     u'J',     u'K',     u'L',     u'M',     u'N',     u'O',
    u'P',    u'Q',     u'R',     u'S',     u'T',     u'U',     u'V',     u'W',
    u'X',    u'Y',     u'Z',     u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',    u'b',     u'c',     u'd',     u'e',     u'f',     u'g',
    u'h',    u'i',     u'j',     u'k',     u'l',     u'm',     u'n',     u'o',
    u'p',    u'q',     u'r',     u's',     u't',     u'u',     u'v',     u'w',
    u'x',    u'y',     u'z',     u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// The extension table (after the escape 0x1B); 0 for codes it does not
// define, which read as the basic character.
char16_t GsmExtension(uint8_t c) {
  switch (c) {
    case 0x0A: return u'\f';
    case 0x14: return u'^';
    case 0x28: return u'{';
    case 0x29: return u'}';
    case 0x2F: return u'\\';
    case 0x3C: return u'[';
    case 0x3D: return u'~';
    case 0x3E: return u']';
    case 0x40: return u'|';
    case 0x65: return u'\u20AC';
    default: return 0;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool HexBytes(std::string_view hex, std::vector<uint8_t>& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int h = HexValue(hex[i]), l = HexValue(hex[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<uint8_t>(h * 16 + l));
  }
  return true;
}

// Septet `i` of GSM 7-bit packed data starting at `data` (bit 0 of the first
// octet is bit 0 of the first septet).
uint8_t Septet(const uint8_t* data, size_t i) {
  size_t bit = i * 7;
  unsigned v = data[bit / 8] >> (bit % 8);
  if (bit % 8 > 1) v |= static_cast<unsigned>(data[bit / 8 + 1]) << (8 - bit % 8);
  return static_cast<uint8_t>(v & 0x7F);
}

// Septets `from` .. `to` - 1 as text.
std::string GsmText(const uint8_t* data, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    uint8_t c = Septet(data, i);
    if (c == 0x1B && i + 1 < to) {
      uint8_t e = Septet(data, ++i);
      char16_t x = GsmExtension(e);
      AppendUtf8(out, x ? x : kGsmBasic[e]);
      continue;
    }
    AppendUtf8(out, c == 0x1B ? u' ' : kGsmBasic[c]);
  }
  return out;
}

// Semi-octet digits (swapped nibbles, F filler): a number or a stamp part.
std::string SemiOctets(const uint8_t* p, size_t digits) {
  static const char kDigit[] = "0123456789*#abc";
  std::string out;
  for (size_t i = 0; i < digits; ++i) {
    unsigned n = i % 2 == 0 ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4);
    if (n == 0x0F) break;
    out += kDigit[n];
  }
  return out;
}

// A cursor over the PDU's octets: every read checks the length first.
struct PduCursor {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool Has(size_t n) const { return n <= b.size() - at; }
  bool Octet(uint8_t& v) {
    if (!Has(1)) return false;
    v = b[at++];
    return true;
  }
};

// An address field: length in digits, type of address, digits.
bool ReadAddress(PduCursor& c, std::string& address) {
  uint8_t digits, type;
  if (!c.Octet(digits) || !c.Octet(type)) return false;
  size_t octets = (digits + 1u) / 2u;
  if (!c.Has(octets)) return false;
  const uint8_t* p = c.b.data() + c.at;
  if ((type & 0x70) == 0x50) {
    address = GsmText(p, 0, digits * 4u / 7u);  // alphanumeric, 7-bit packed
  } else {
    address = SemiOctets(p, digits);
    if ((type & 0x70) == 0x10 && !address.empty()) address = "+" + address;
  }
  c.at += octets;
  return true;
}

}  // namespace

bool DecodeSmsPdu(std::string_view hex, Tsms& sms) {
  std::vector<uint8_t> bytes;
  if (!HexBytes(hex, bytes)) return false;
  PduCursor c{bytes};
  uint8_t scaLength, first;
  if (!c.Octet(scaLength) || !c.Has(scaLength)) return false;
  c.at += scaLength;
  if (!c.Octet(first)) return false;
  const unsigned kind = first & 0x03;
  std::string address;
  uint8_t pid, dcs;
  if (kind == 0) {  // SMS-DELIVER
    if (!ReadAddress(c, address) || !c.Octet(pid) || !c.Octet(dcs) || !c.Has(7)) return false;
    const uint8_t* t = bytes.data() + c.at;
    std::string stamp = SemiOctets(t, 12);
    if (stamp.size() != 12) return false;
    // The zone: quarter hours, its sign in bit 3 of the swapped octet.
    unsigned zone = (t[6] & 0x07) * 10u + (t[6] >> 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2s/%.2s/%.2s %.2s:%.2s:%.2s%c%02u", stamp.c_str(), stamp.c_str() + 2,
                  stamp.c_str() + 4, stamp.c_str() + 6, stamp.c_str() + 8, stamp.c_str() + 10,
                  (t[6] & 0x08) ? '-' : '+', zone);
    sms.stamp = buf;
    c.at += 7;
  } else if (kind == 1) {  // SMS-SUBMIT kept in the modem's store
    uint8_t ref;
    if (!c.Octet(ref) || !ReadAddress(c, address) || !c.Octet(pid) || !c.Octet(dcs)) return false;
    unsigned vpf = (first >> 3) & 0x03;
    size_t vp = vpf == 2 ? 1 : (vpf == 0 ? 0 : 7);
    if (!c.Has(vp)) return false;
    c.at += vp;
  } else {
    return false;
  }
  uint8_t udl;
  if (!c.Octet(udl)) return false;
  // The alphabet of the data coding scheme (3GPP TS 23.038 4).
  enum { gsm7, octets, ucs2 } alphabet = gsm7;
  if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0x40) {
    unsigned a = (dcs >> 2) & 0x03;
    alphabet = a == 1 ? octets : (a == 2 ? ucs2 : gsm7);
  } else if ((dcs & 0xF0) == 0xE0) {
    alphabet = ucs2;
  } else if ((dcs & 0xF0) == 0xF0) {
    alphabet = (dcs & 0x04) ? octets : gsm7;
  }
  const bool header = (first & 0x40) != 0;
  const uint8_t* ud = bytes.data() + c.at;
  const size_t left = bytes.size() - c.at;
  std::string text;
  if (alphabet == gsm7) {
    if ((udl * 7u + 7u) / 8u > left) return false;
    size_t skip = 0;
    if (header) {
      if (left < 1 || ud[0] + 1u > left) return false;
      skip = ((ud[0] + 1u) * 8u + 6u) / 7u;  // header and fill bits, in septets
      if (skip > udl) return false;
    }
    text = GsmText(ud, skip, udl);
  } else {
    if (udl > left) return false;
    size_t skip = 0;
    if (header) {
      if (udl < 1 || ud[0] + 1u > udl) return false;
      skip = ud[0] + 1u;
    }
    if (alphabet == octets) {
      text.assign(reinterpret_cast<const char*>(ud) + skip, udl - skip);
    } else {
      for (size_t i = skip; i + 1 < udl; i += 2) {
        char32_t u = static_cast<char32_t>(ud[i] << 8 | ud[i + 1]);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < udl) {
          char32_t lo = static_cast<char32_t>(ud[i + 2] << 8 | ud[i + 3]);
          if (lo >= 0xDC00 && lo < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
          }
        }
        AppendUtf8(text, u);
      }
    }
  }
  sms.sender = address;
  sms.text = std::move(text);
  return true;
}

std::vector<Tsms> ParseCmglPdu(std::string_view response) {
  std::vector<Tsms> out;
  std::vector<std::string> lines = SplitAt(response, "\r\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.compare(0, 6, "+CMGL:") != 0) continue;
    Tsms s;
    std::vector<std::string> fields = SplitAt(CompactSpaces(l.substr(6)), ",");
    s.index = fields[0];
    // The PDU is the next line; an entry without one is no entry.
    if (i + 1 >= lines.size() || lines[i + 1].compare(0, 6, "+CMGL:") == 0) continue;
    const std::string& pdu = lines[++i];
    if (!DecodeSmsPdu(pdu, s)) {
      s.sender.clear();
      s.text.clear();
    }
    out.push_back(std::move(s));
  }
  return out;
}
