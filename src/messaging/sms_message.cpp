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
