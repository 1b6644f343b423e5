// The outgoing mail's MIME form: headers, charset, transfer encoding, line
// lengths, encoded subjects. Decoding here is written from RFC 2045 and
// RFC 2047 for the test; the end-to-end tests check the same mails with
// Python's email package and real mail servers.
#include "messaging/mail_compose.h"

#include <gtest/gtest.h>

#include <sstream>

#include "payload/base64.h"

namespace {

// Splits at CR LF only, so a bare LF would stay inside a line and count towards its length. After
// a final CR LF the last element is empty.
std::vector<std::string> Lines(const std::string& mail) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t e = mail.find("\r\n", start);
    if (e == std::string::npos) {
      out.push_back(mail.substr(start));
      return out;
    }
    out.push_back(mail.substr(start, e - start));
    start = e + 2;
  }
}

// The mail must contain the empty line that ends the headers; the 4 skips its "\r\n\r\n".
std::string Body(const std::string& mail) { return mail.substr(mail.find("\r\n\r\n") + 4); }

// RFC 2045 6.7 decoding: "=XX" octets, "=" CR LF soft breaks.
std::string DecodeQp(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both '=' forms are three characters long: i moves by 2 here and by 1 in the loop head.
    // "=C3=BC" gives the two bytes C3 BC. An escape that does not start with a hex digit makes
    // stoi throw, which fails the test.
    if (s[i] != '=') {
      out += s[i];
    } else if (s.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

TEST(MailCompose, ShortAsciiGoesAsItIs) {
  std::string mail = ComposeMail("Carol_Z<carol@localhost>", "erin@localhost", "Thu, 17 Dec 2026 10:00:00 +0000",
                                 "zolma", "put V.0 1");
  // The date is passed in, so the whole mail can be compared as one fixed text. The body gains a
  // closing CR LF.
  EXPECT_EQ(mail,
            "From: Carol_Z<carol@localhost>\r\nTo: erin@localhost\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
            "Subject: zolma\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\nput V.0 1\r\n");
}

TEST(MailCompose, LongAnd8BitBodiesGoQuotedPrintableWithinTheLineLimit) {
  // Each body has a reason not to go out as 7bit: length, bytes above 127, a blank at the end or a
  // line break. Short ASCII text is therefore labelled UTF-8 as well once it needs
  // quoted-printable.
  const struct {
    std::string body;
    const char* charset;
  } cases[] = {
      {"put S.0 '" + std::string(2000, 'x') + "'", "UTF-8"},
      {"put S.0 'Gr\xC3\xBC\xC3\x9F" "e = " + std::string(1500, 'y') + " \xE2\x82\xAC'", "UTF-8"},
      {"put S.0 'caf\xE9'", "ISO-8859-1"},  // not UTF-8: every byte a Latin-1 character
      {"trailing blank ", "UTF-8"},
      {"two\nlines", "UTF-8"},
  };
  for (const auto& c : cases) {
    std::string mail = ComposeMail("a@b", "c@d", "date", "s", c.body);
    for (const std::string& l : Lines(mail)) EXPECT_LE(l.size(), 76u) << l.substr(0, 40);
    EXPECT_NE(mail.find(std::string("Content-Type: text/plain; charset=") + c.charset + "\r\n"), std::string::npos)
        << mail.substr(0, 300);
    EXPECT_NE(mail.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    std::string want = c.body;
    // Mail lines end in CR LF, so the expected text needs the same: "two\nlines" becomes
    // "two\r\nlines", and the loop ends when the LF it finds already follows a CR.
    for (size_t p; (p = want.find('\n')) != std::string::npos && (p == 0 || want[p - 1] != '\r');) want.replace(p, 1, "\r\n");
    EXPECT_EQ(DecodeQp(Body(mail)), want + "\r\n") << c.body.substr(0, 40);
  }
}

TEST(MailCompose, SubjectsThatAreNotShortAsciiAreEncodedWords) {
  // The literal is split before "e" because a hex escape takes in every hex digit that follows,
  // and 'e' is one.
  std::string mail = ComposeMail("a@b", "c@d", "date", "Gr\xC3\xBC\xC3\x9F" "e", "x");
  EXPECT_NE(mail.find("\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos) << mail;
  mail = ComposeMail("a@b", "c@d", "date", "caf\xE9", "x");
  EXPECT_NE(mail.find("\r\nSubject: =?ISO-8859-1?B?Y2Fm6Q==?=\r\n"), std::string::npos) << mail;
  // A long subject is several words on folded lines, none cut inside a
  // UTF-8 character, each word at most 75 characters.
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "\xC3\xA4";
  mail = ComposeMail("a@b", "c@d", "date", subject, "x");
  std::string header = mail.substr(mail.find("Subject: ") + 9);
  // The cut relies on MIME-Version coming directly after the subject.
  header = header.substr(0, header.find("\r\nMIME"));
  std::string decoded;
  std::istringstream in(header);
  for (std::string word; in >> word;) {
    // "=?UTF-8?B?" and "?=" take 12 of the 75 characters. The 63 left hold 60 characters of
    // base64, that is 45 bytes or 22 whole two-byte characters, so the 400 bytes here need at
    // least ten words.
    EXPECT_LE(word.size(), 75u);
    ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    // 10 is the length of the prefix, 12 that of prefix and closing "?=" together.
    std::string chunk = Base64DecodeLenient(word.substr(10, word.size() - 12));
    EXPECT_TRUE(IsUtf8(chunk));
    decoded += chunk;
  }
  // The folds between the words do not belong to the subject, so the chunks are joined without
  // blanks.
  EXPECT_EQ(decoded, subject);
}

TEST(MailCompose, Utf8Check) {
  EXPECT_TRUE(IsUtf8("plain"));
  EXPECT_TRUE(IsUtf8("\xE2\x82\xAC \xF0\x9F\x98\x80"));
  // In order: a lead byte alone, another one cut short, an overlong NUL, a surrogate, a value
  // above U+10FFFF and a three-byte character without its last byte.
  for (const char* bad : {"\xE9", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(IsUtf8(bad)) << bad;
  }
}

}  // namespace
