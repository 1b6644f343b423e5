// The e-mail option words, the envelope address rules and the SUBJ=/TO=
// words of a TX message.
#include <gtest/gtest.h>

#include "messaging/mail_options.h"

namespace {

std::vector<std::string> Pars(std::initializer_list<const char*> words) {
  // A parameter list starts with the protocol word; the options follow it.
  std::vector<std::string> v{"SMTP"};
  for (const char* w : words) v.emplace_back(w);
  return v;
}

TEST(MailOptions, WordsKeepTheirCaseAndTheLastOneWins) {
  // Keywords match in any case and values keep theirs, except ENC and KMOD, which come back in
  // upper case. PWD is given twice and the later one counts.
  TmailOptions o = ReadMailOptions(Pars({"server=Mail.Example", "PORT=465", "User=Ann", "pwd=S3cret", "PWD=Other",
                                         "subj=Hello", "FROM=a@x", "to=b@y/c@z", "CAFILE=/etc/My.pem", "tls_ssl=y",
                                         "KEY=kK", "kmod=aes_sha256", "ENC=_cryp", "_zip=Y", "clean=Y"}),
                                   false);
  EXPECT_EQ(o.server, "Mail.Example");
  EXPECT_EQ(o.port, "465");
  EXPECT_EQ(o.user, "Ann");
  EXPECT_EQ(o.pwd, "Other");
  EXPECT_EQ(o.subj, "Hello");
  EXPECT_EQ(o.to, "b@y/c@z");
  EXPECT_EQ(o.caFile, "/etc/My.pem");
  EXPECT_TRUE(o.tls);
  EXPECT_FALSE(o.startTls);
  EXPECT_TRUE(o.clean);
  EXPECT_TRUE(o.zip);
  EXPECT_EQ(o.enc, "_CRYP");
  EXPECT_EQ(o.key, "kK");
  EXPECT_EQ(o.kmod, "AES_SHA256");
}

TEST(MailOptions, FlagsCountOnlyAsWholeWords) {
  // "YES" and "Y2" only begin with Y and do not switch anything on; the value has to be exactly Y.
  TmailOptions o = ReadMailOptions(Pars({"TLS_SSL=YES", "STARTTLS=N", "CLEAN=Y2", "ZIP=Y", "ENC=B64"}), false);
  EXPECT_FALSE(o.tls);
  EXPECT_FALSE(o.startTls);
  EXPECT_FALSE(o.clean);
  EXPECT_FALSE(o.zip);     // ZIP=Y is the TX process's own compression
  EXPECT_EQ(o.enc, "");    // ENC=B64 likewise
}

// 180 seconds is the default and also the answer to zero, negative, empty or non-numeric values.
// "12x" is rejected as a whole, not read as 12, and 0.5 is raised to 1, so the interval never
// becomes 0.
TEST(MailOptions, EveryInterval) {
  struct Case {
    std::vector<std::string> words;
    bool tx;
    int every;
  } cases[] = {
      {{}, true, 180},
      {{"EVERY=30"}, true, 30},
      {{"EVERY=0"}, false, 180},
      {{"EVERY=-5"}, false, 180},
      {{"EVERY=abc"}, true, 180},
      {{"EVERY="}, true, 180},
      {{"EVERY=12x"}, true, 180},
      {{"EVERY=10", "EVERY=20"}, true, 10},   // the TX side takes the first
      {{"EVERY=10", "EVERY=20"}, false, 20},  // the RX side the last
      {{"every=0.5"}, false, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pars{"IMAP"};
    pars.insert(pars.end(), c.words.begin(), c.words.end());
    // The label tests for an empty list first, because the default case has no words[0] to print.
    EXPECT_EQ(ReadMailOptions(pars, c.tx).everySec, c.every) << (c.words.empty() ? "" : c.words[0]) << " tx=" << c.tx;
  }
}

TEST(MailOptions, EndpointCarriesTheTimeOutAndTls) {
  TmailOptions o = ReadMailOptions(Pars({"SERVER=h", "PORT=25", "STARTTLS=Y", "USER=u", "PWD=p"}), true);
  MailEndpoint e = MailEndpointOf(o);
  // No option sets the time-out here; 5000 ms comes from the conversion itself.
  EXPECT_EQ(e.timeoutMs, 5000);
  EXPECT_TRUE(e.startTls);
  // STARTTLS=Y alone must not switch on implicit TLS as well; the two are separate ways to start
  // encryption.
  EXPECT_FALSE(e.implicitTls);
  EXPECT_EQ(e.host, "h");
  EXPECT_EQ(e.password, "p");
}

TEST(MailAddresses, AddressPartAndQuotedSplit) {
  struct Case {
    const char* text;
    const char* address;
  } cases[] = {
      {"a@x", "a@x"},
      {"  a@x ", "a@x"},
      {"Ann <a@x>", "a@x"},
      {"\"Smith, Ann\" <a@x>", "a@x"},
      {"<a@x>", "a@x"},
      {"Ann <a@x", "Ann <a@x"},
      {"", ""},
  };
  // Text in front of <...> is dropped and outer blanks are trimmed. Without the closing '>' the
  // text is returned whole, with no guess at an address.
  for (const Case& c : cases) EXPECT_EQ(MailAddressPart(c.text), c.address) << c.text;

  // The comma in "Smith, Ann" is inside quotes and does not split. The blank before b@y is
  // trimmed, and ",," yields an empty part, so callers have to expect empty entries.
  std::vector<std::string> parts = SplitOutsideQuotes("\"Smith, Ann\" <a@x>, b@y,,c@z", ',');
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "\"Smith, Ann\" <a@x>");
  EXPECT_EQ(parts[1], "b@y");
  EXPECT_EQ(parts[2], "");
  EXPECT_EQ(parts[3], "c@z");
}

TEST(MailMessage, SubjectAndRecipientWords) {
  struct Case {
    const char* msg;
    const char* subject;
    const char* recipients;
    const char* body;
  } cases[] = {
      {"put V.0 1", "S", "t@x", "put V.0 1"},
      {"SUBJ=new TO=a@x/b@y put V.0 1", "new", "a@x,b@y", "put V.0 1"},
      {"TO=a@x SUBJ=new put V.0 1", "new", "a@x", "put V.0 1"},  // second word of at least three
      {"put SUBJ=new V.0", "new", "t@x", "put V.0"},
      {"put SUBJ=new", "S", "t@x", "put SUBJ=new"},  // second word of only two: body
      {"SUBJ=alone", "S", "t@x", "SUBJ=alone"},      // a single word stays the body
      {"subj=x to=y put", "x", "y", "put"},
      {"  put   V.0    2 ", "S", "t@x", "put V.0 2"},
  };
  for (const Case& c : cases) {
    // "S" and "t@x" are the defaults for a message without its own words. A SUBJ= or TO= word
    // counts when it comes first with more text behind it, or second among at least three words;
    // it then leaves the body. Slashes between recipients become commas, so a@x/b@y gives
    // "a@x,b@y", and runs of blanks in the body shrink to one.
    TmailOut m = SplitMailMessage(c.msg, "S", "t@x");
    EXPECT_EQ(m.subject, c.subject) << c.msg;
    EXPECT_EQ(m.recipients, c.recipients) << c.msg;
    EXPECT_EQ(m.body, c.body) << c.msg;
  }
}

}  // namespace
