#include "messaging/mail_compose.h"

#include <algorithm>
#include <vector>

#include "payload/base64.h"

namespace {

constexpr size_t kQpLine = 76;  // longest line of a quoted-printable body

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 128) return false;
  }
  return true;
}

std::string Hex(unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("=") + kHex[c >> 4] + kHex[c & 15];
}

// The lines of a body: "\r\n", "\n" and a lone "\r" end a line.
std::vector<std::string> BodyLines(const std::string& body) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Folds a header at the commas of `value` so no line passes 78 characters
// where it can be helped (and never 998).
std::string FoldAtCommas(const std::string& name, const std::string& value) {
  std::string out = name + ": ";
  size_t lineLen = out.size();
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start + 1);
    if (lineLen + piece.size() > 78 && lineLen > name.size() + 2) {
      out += "\r\n ";
      lineLen = 1;
    }
    out += piece;
    lineLen += piece.size();
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned long cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string QuotedPrintable(const std::string& body) {
  std::string out;
  std::vector<std::string> lines = BodyLines(body);
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    std::string cur;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      bool last = i + 1 == line.size();
      std::string enc;
      // Printable ASCII but "=" goes as it is; a blank too, except at the
      // end of a line, where transport may strip it.
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
        enc = std::string(1, static_cast<char>(c));
      } else {
        enc = Hex(c);
      }
      // A soft line break ("=" at the end) keeps every line within 76.
      if (cur.size() + enc.size() > kQpLine - 1) {
        out += cur + "=\r\n";
        cur.clear();
      }
      cur += enc;
    }
    out += cur;
    if (l + 1 < lines.size()) out += "\r\n";
  }
  return out;
}

std::string EncodedWords(const std::string& text, const std::string& charset) {
  // "=?charset?B?...?=" words of at most 75 characters, joined by CR LF
  // and a blank. UTF-8 sequences are never cut between two words.
  const std::string head = "=?" + charset + "?B?";
  const size_t room = ((75 - head.size() - 2) / 4) * 3;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = std::min(room, text.size() - i);
    if (charset == "UTF-8") {
      while (n > 1 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) --n;
    }
    if (i > 0) out += "\r\n ";
    out += head + Base64Encode(text.substr(i, n)) + "?=";
    i += n;
  }
  return out;
}

std::string ComposeMail(const std::string& from, const std::string& to, const std::string& date,
                        const std::string& subject, const std::string& body) {
  std::string mail = FoldAtCommas("From", from) + "\r\n" + FoldAtCommas("To", to) + "\r\nDate: " + date + "\r\n";
  const std::string subjectCharset = IsUtf8(subject) ? "UTF-8" : "ISO-8859-1";
  // "Subject: " + the text within one header line of 78 characters stays
  // as it is; anything else is written as encoded words.
  if (IsAscii(subject) && subject.size() + 9 <= 78 && subject.find("=?") == std::string::npos) {
    mail += "Subject: " + subject + "\r\n";
  } else {
    mail += "Subject: " + EncodedWords(subject, subjectCharset) + "\r\n";
  }
  const std::string charset = IsUtf8(body) ? "UTF-8" : "ISO-8859-1";
  // Plain: one line of printable ASCII, short, not ending in a blank
  // (transports may strip one).
  bool plain = body.size() <= kQpLine && (body.empty() || (body.back() != ' ' && body.back() != '\t'));
  for (unsigned char c : body) {
    if ((c < 32 && c != '\t') || c > 126) plain = false;
  }
  mail += "MIME-Version: 1.0\r\n";
  if (plain) {
    mail += "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + body + "\r\n";
  } else {
    mail += "Content-Type: text/plain; charset=" + charset +
            "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(body) + "\r\n";
  }
  return mail;
}
