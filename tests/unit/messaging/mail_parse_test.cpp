// Reading received mails: senders, subject and the command lines of the
// text part, for the shapes mail clients send.
#include <gtest/gtest.h>

#include "messaging/mail_parse.h"

namespace {

// Each row is one raw mail with the senders, subject and command lines expected from it. In the
// multipart row the base64 part decodes to two newline-separated commands, while the html
// sibling's V.0 9 and the attachment's V.3 3 must not show up.
TEST(MailParse, Shapes) {
  struct Case {
    const char* name;
    // A std::string because the "not a mail" row starts with a NUL byte: built with its length of
    // 10 it keeps all bytes, where a plain C string would end at once and repeat the "empty" row.
    std::string raw;
    // Bare addresses without display names; a group such as "team: a@x, b@y;" yields its members.
    std::vector<std::string> from;
    // Expected in UTF-8 whatever the mail's charset, so ISO-8859-1 =F6 becomes C3 B6; empty when
    // the header is absent.
    std::string subject;
    // Blank lines are left out, and a quoted-printable soft break joins its lines: "put V.0 =" and
    // "7" give "put V.0 7". With html alone, the markup itself is the text.
    std::vector<std::string> lines;
  } cases[] = {
      {"plain",
       "From: bob@x.org\r\nTo: a@y\r\nSubject: zolma\r\n\r\nput V.0 1\r\n\r\nput V.1 2\r\n",
       {"bob@x.org"}, "zolma", {"put V.0 1", "put V.1 2"}},
      {"display name and encoded words",
       "From: =?UTF-8?B?QsO2Yg==?= <bob@x.org>\r\nSubject: =?ISO-8859-1?Q?z=F6lma?=\r\n\r\nput V.0 1\r\n",
       {"bob@x.org"}, "z\xC3\xB6lma", {"put V.0 1"}},
      {"quoted-printable latin-1 text",
       "From: bob@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\nput S.0 \"caf=E9\"\r\nput V.0 =\r\n7\r\n",
       {"bob@x.org"}, "s", {"put S.0 \"caf\xC3\xA9\"", "put V.0 7"}},
      {"multipart: the plain part, not the html or the attachment",
       "From: Bob <bob@x.org>\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"OUT\"\r\n\r\n"
       "--OUT\r\nContent-Type: multipart/alternative; boundary=\"IN\"\r\n\r\n"
       "--IN\r\nContent-Type: text/html\r\n\r\n<p>put V.0 9</p>\r\n"
       "--IN\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "cHV0IFYuMCAxCnB1dCBWLjEgMgo=\r\n--IN--\r\n"
       "--OUT\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nput V.3 3\r\n"
       "--OUT--\r\n",
       {"bob@x.org"}, "s", {"put V.0 1", "put V.1 2"}},
      {"html only", "From: bob@x.org\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n", {"bob@x.org"}, "", {"<b>x</b>"}},
      {"no body", "From: bob@x.org\r\nSubject: s\r\n\r\n", {"bob@x.org"}, "s", {}},
      {"not a mail", std::string("\0\xff\x01garbage", 10), {}, "", {}},
      {"empty", "", {}, "", {}},
      {"group sender", "From: team: a@x, b@y;\r\n\r\nput V.0 1\r\n", {"a@x", "b@y"}, "", {"put V.0 1"}},
  };
  for (const Case& c : cases) {
    TreceivedMail m = ParseReceivedMail(c.raw);
    EXPECT_EQ(m.fromAddresses, c.from) << c.name;
    EXPECT_EQ(m.subject, c.subject) << c.name;
    EXPECT_EQ(m.bodyLines, c.lines) << c.name;
  }
}

// Addresses match as a whole and regardless of case, so a longer domain that merely begins with
// x.org is refused. An empty list or an empty entry accepts nobody.
TEST(MailParse, SenderAcceptance) {
  struct Case {
    const char* from;
    // One matching entry at any position is enough.
    std::vector<std::string> accepted;
    bool ok;
  } cases[] = {
      {"bob@x.org", {"bob@x.org"}, true},
      {"BOB@X.ORG", {"bob@x.org"}, true},
      {"Bob Example <bob@x.org>", {"ann@y", "bob@x.org"}, true},
      {"\"Example, Bob\" <bob@x.org>", {"bob@x.org"}, true},
      {"eve@evil.example", {"bob@x.org"}, false},
      // The display name is no sender: only the address counts.
      {"\"<bob@x.org>\" <eve@evil.example>", {"bob@x.org"}, false},
      {"bob@x.org.evil.example", {"bob@x.org"}, false},
      {"bob@x.org", {}, false},
      {"bob@x.org", {""}, false},
  };
  for (const Case& c : cases) {
    TreceivedMail m = ParseReceivedMail(std::string("From: ") + c.from + "\r\n\r\nput V.0 1\r\n");
    EXPECT_EQ(MailSenderAccepted(c.accepted, m), c.ok) << c.from;
  }
}

}  // namespace
