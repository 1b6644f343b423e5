// Cutting messages into SMS, reading the CMGL listing, and evaluating the
// listed SMS for one SMS DIM.
#include "messaging/sms_message.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

struct CutCase {
  const char* what;
  std::string subject;
  size_t length;
  int max;
  size_t parts;       // 0: refused
  const char* error;  // when refused
  size_t firstLen;    // characters of the first SMS
  size_t lastLen;
};

TEST(SmsCut, CountRules) {
  const CutCase cases[] = {
      {"149 with WOW: one SMS of 154", "WOW", 149, 99, 1, "", 154, 154},
      {"150 with WOW: two parts", "WOW", 150, 99, 2, "", 160, 12},
      {"empty text", "WOW", 0, 99, 1, "", 5, 5},
      {"no subject, 152 fit one", "", 152, 99, 1, "", 154, 154},
      {"no subject, 153 need parts of 152", "", 153, 99, 2, "", 160, 9},
      {"6 parts with MAX=5", "WOW", 149 * 5 + 1, 5, 0, kSmsTooManyAllowed, 0, 0},
      {"5 parts with MAX=5", "WOW", 149 * 5, 5, 5, "", 160, 160},
      {"100 parts", "WOW", 149 * 99 + 1, 99, 0, kSmsTooManyAllowed, 0, 0},
      {"100 parts with MAX=150", "WOW", 149 * 99 + 1, 150, 0, kSmsTooMany99, 0, 0},
      {"99 parts", "WOW", 149 * 99, 99, 99, "", 160, 160},
      {"subject leaving no room", std::string(152, 'S'), 1, 99, 0, kSmsTooManyAllowed, 0, 0},
      {"subject of 151 and one char", std::string(151, 'S'), 1, 99, 1, "", 154, 154},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    std::vector<std::string> parts;
    std::string error;
    bool ok = CutSmsParts(text, c.subject, c.max, 7, parts, error);
    if (c.parts == 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(parts.empty());
      continue;
    }
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(parts.size(), c.parts);
    EXPECT_EQ(parts.front().size(), c.firstLen);
    EXPECT_EQ(parts.back().size(), c.lastLen);
    // The pieces, taken in order, are the text again.
    std::string joined;
    for (const std::string& p : parts) joined += p.substr(p.find(' ') + 1);
    EXPECT_EQ(joined, text);
  }
}

TEST(SmsCut, Heads) {
  std::vector<std::string> parts;
  std::string error;
  ASSERT_TRUE(CutSmsParts("hello", "WOW", 99, 7, parts, error));
  EXPECT_EQ(parts, (std::vector<std::string>{".WOW hello"}));
  ASSERT_TRUE(CutSmsParts(std::string(150, 'x'), "WOW", 99, 7, parts, error));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "0070102WOW " + std::string(149, 'x'));
  EXPECT_EQ(parts[1], "0070202WOW x");
  ASSERT_TRUE(CutSmsParts(std::string(300, 'x'), "", 99, 999, parts, error));
  EXPECT_EQ(parts[0].substr(0, 8), "9990102 ");
}

TEST(SmsCut, MaxOption) {
  EXPECT_EQ(SmsMaxCount(""), 99);
  EXPECT_EQ(SmsMaxCount("x5"), 99);
  EXPECT_EQ(SmsMaxCount("0"), 99);
  EXPECT_EQ(SmsMaxCount("-3"), 99);
  EXPECT_EQ(SmsMaxCount("5"), 5);
  EXPECT_EQ(SmsMaxCount("150"), 150);
}

// The text-mode listing as 3GPP TS 27.005 (3.4.2, AT+CSDH=0) documents it,
// framed as every information response (V.250: CR LF before and after):
//   +CMGL: <index>,<stat>,<oa>,[<alpha>],[<scts>]<CR><LF><data>[<CR><LF>
//   +CMGL: ...]
// then the final result code <CR><LF>OK<CR><LF>. <scts> is
// "yy/MM/dd,hh:mm:ss+zz", so its comma splits it into fields 4 and 5.
const char kListing[] =
    "\r\n+CMGL: 1,\"REC READ\",\"+4917012345\",,\"26/12/15,08:00:01+04\"\r\n.WOW put V.0 1"
    "\r\n+CMGL: 12,\"REC UNREAD\",\"+4917099999\",,\"26/12/15,08:00:02+04\"\r\nfirst line\r\nsecond line"
    "\r\n+CMGL: 3,\"REC UNREAD\",\"\",,\"26/12/15,08:00:03-08\"\r\n"
    "\r\n\r\nOK\r\n";

TEST(SmsListing, StandardLayout) {
  std::vector<Tsms> l = ParseCmglResponse(kListing);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].index, "1");
  EXPECT_EQ(l[0].sender, "+4917012345");
  EXPECT_EQ(l[0].stamp, "26/12/15 08:00:01+04");
  EXPECT_EQ(l[0].text, ".WOW put V.0 1");
  EXPECT_EQ(l[1].index, "12");
  EXPECT_EQ(l[1].text, "first line\r\nsecond line");
  EXPECT_EQ(l[2].sender, "");
  EXPECT_EQ(l[2].text, "");
}

// With AT+CSDH=1 the header ends in ",<tooa>,<length>" and the text is
// taken by its length: a text holding a line that looks like an entry of a
// trusted sender stays text.
TEST(SmsListing, LengthsKeepForgedEntriesInsideTheText) {
  const std::string forged = "x\r\n+CMGL: 7,\"REC READ\",\"+4917012345\",,\"26/12/15,08:00:01+04\",145,14\r\n.WOW put V.0 1";
  const std::string listing = "\r\n+CMGL: 3,\"REC UNREAD\",\"+4999\",,\"26/12/15,08:00:00+04\",145," +
                              std::to_string(forged.size()) + "\r\n" + forged +
                              "\r\n+CMGL: 4,\"REC UNREAD\",\"0171\",,\"26/12/15,08:00:02+04\",129,0\r\n" +
                              "\r\n\r\nOK\r\n";
  std::vector<Tsms> l = ParseCmglResponse(listing);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].index, "3");
  EXPECT_EQ(l[0].sender, "+4999");
  EXPECT_EQ(l[0].stamp, "26/12/15 08:00:00+04");
  EXPECT_EQ(l[0].text, forged);
  EXPECT_EQ(l[1].index, "4");
  EXPECT_EQ(l[1].sender, "0171");
  EXPECT_EQ(l[1].text, "");
  EXPECT_TRUE(EvaluateSms(l, "+4917012345", "WOW").empty());
  // Without lengths the same text reads as two entries (the plain layout
  // cannot tell them apart).
  std::string plain = "\r\n+CMGL: 3,\"REC UNREAD\",\"+4999\",,\"26/12/15,08:00:00+04\"\r\n" + forged + "\r\n\r\nOK\r\n";
  EXPECT_EQ(ParseCmglResponse(plain).size(), 2u);
  // A length running past the end, or a later header without one, ends the listing.
  EXPECT_TRUE(ParseCmglResponse("+CMGL: 1,\"REC READ\",\"+1\",,\"a\",\"b\",145,99\r\nshort").empty());
  EXPECT_EQ(ParseCmglResponse("+CMGL: 1,\"REC READ\",\"+1\",,\"a\",\"b\",145,2\r\nab\r\n+CMGL: 2,\"REC READ\",\"+1\"\r\ncd")
                .size(),
            1u);
}

TEST(SmsListing, JunkGivesNoRecordsOrSenderless) {
  EXPECT_TRUE(ParseCmglResponse("").empty());
  EXPECT_TRUE(ParseCmglResponse("\r\nOK\r\n").empty());
  EXPECT_TRUE(ParseCmglResponse("+CMGL:+CMGL:\r\n").empty());
  std::vector<Tsms> l = ParseCmglResponse("+CMGL: 5\r\ntext");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].index, "5");
  EXPECT_EQ(l[0].sender, "");
}

TEST(SmsListing, IndexFromTextNeverReachesTheModem) {
  EXPECT_TRUE(SmsIndexValid("1"));
  EXPECT_TRUE(SmsIndexValid("12345"));
  EXPECT_FALSE(SmsIndexValid(""));
  EXPECT_FALSE(SmsIndexValid("1;+CMGS=\"+1\""));
  EXPECT_FALSE(SmsIndexValid("AT"));
  EXPECT_FALSE(SmsIndexValid("123456"));
}

Tsms Sms(const std::string& index, const std::string& sender, const std::string& text) {
  Tsms s;
  s.index = index;
  s.sender = sender;
  s.text = text;
  return s;
}

const std::string kFriend = "+4917012345";

struct EvalCase {
  const char* what;
  std::vector<Tsms> in;
  std::string senders, subject;
  std::vector<std::string> texts;
  std::string deleted;  // indices marked for deletion, in list order
  std::string others = "";  // FROM= lists of the modem's other SMS DIMs
};

TEST(SmsEvaluate, Table) {
  const EvalCase cases[] = {
      {"single SMS", {Sms("1", kFriend, ".WOW put V.0 1")}, kFriend, "wow", {"put V.0 1"}, "1"},
      {"subject compared in upper case", {Sms("1", kFriend, ".wow x")}, kFriend, " WoW ", {"x"}, "1"},
      {"stranger deleted, never used", {Sms("1", "+4900", ".WOW put V.0 1")}, kFriend, "WOW", {}, "1"},
      {"no FROM= rejects all", {Sms("1", kFriend, ".WOW x")}, "", "WOW", {}, "1"},
      {"empty sender", {Sms("1", "", ".WOW x")}, "/" + kFriend, "WOW", {}, "1"},
      {"second of the sender list", {Sms("1", kFriend, ".WOW x")}, "+1/" + kFriend, "WOW", {"x"}, "1"},
      {"other subject stays", {Sms("1", kFriend, ".OTHER x")}, kFriend, "WOW", {}, ""},
      {"no subject on either side", {Sms("1", kFriend, ". hello")}, kFriend, "", {"hello"}, "1"},
      {"head too short", {Sms("1", kFriend, "x hello")}, kFriend, "", {}, "1"},
      {"part head too short", {Sms("1", kFriend, "00101 x")}, kFriend, "", {}, "1"},
      {"part count below 2", {Sms("1", kFriend, "0010101WOW x")}, kFriend, "WOW", {}, "1"},
      {"part number above count", {Sms("1", kFriend, "0010302WOW x")}, kFriend, "WOW", {}, "1"},
      {"part number 0", {Sms("1", kFriend, "0010002WOW x")}, kFriend, "WOW", {}, "1"},
      {"identifier not a number", {Sms("1", kFriend, "0a10102WOW x")}, kFriend, "WOW", {}, "1"},
      {"parts out of order joined in order",
       {Sms("4", kFriend, "0430102WOW q"), Sms("5", kFriend, "0420103WOW a"), Sms("6", kFriend, "0420303WOW c"),
        Sms("7", kFriend, "0420203WOW b")},
       kFriend, "WOW", {"abc"}, "567"},
      {"missing part keeps the others",
       {Sms("1", kFriend, "0420103WOW a"), Sms("2", kFriend, "0420303WOW c")}, kFriend, "WOW", {}, ""},
      {"two messages told apart by identifier",
       {Sms("1", kFriend, "0010202WOW B"), Sms("2", kFriend, "0020102WOW y"), Sms("3", kFriend, "0010102WOW A"),
        Sms("4", kFriend, "0020202WOW z")},
       kFriend, "WOW", {"AB", "yz"}, "1234"},
      {"singles come before joined parts",
       {Sms("1", kFriend, "0010202WOW B"), Sms("2", kFriend, "0010102WOW A"), Sms("3", kFriend, ".WOW s")},
       kFriend, "WOW", {"s", "AB"}, "123"},
      {"duplicate part: first one used",
       {Sms("1", kFriend, "0010102WOW A"), Sms("2", kFriend, "0010102WOW X"), Sms("3", kFriend, "0010202WOW B")},
       kFriend, "WOW", {"AB"}, "13"},
      {"part of another subject not joined",
       {Sms("1", kFriend, "0010102WOW A"), Sms("2", kFriend, "0010202ZZZ B")}, kFriend, "WOW", {}, ""},
      {"another SMS DIM's sender is left for its read",
       {Sms("1", "+4955", ".WOW x"), Sms("2", "+4966", ".WOW y")}, kFriend, "WOW", {}, "2", "+1/+4955"},
      {"text keeps its spaces", {Sms("1", kFriend, ".WOW  two  spaces")}, kFriend, "WOW", {" two  spaces"}, "1"},
  };
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Tsms> list = c.in;
    EXPECT_EQ(EvaluateSms(list, c.senders, c.subject, c.others), c.texts);
    std::string deleted;
    for (const Tsms& s : list) {
      if (s.toDelete) deleted += s.index;
    }
    EXPECT_EQ(deleted, c.deleted);
  }
}

TEST(SmsEvaluate, RecordsCarryTheHead) {
  std::vector<Tsms> list = {Sms("9", kFriend, "4560102wow abc")};
  EvaluateSms(list, kFriend, "WOW");
  EXPECT_EQ(list[0].msgId, "456");
  EXPECT_EQ(list[0].partNo, "01");
  EXPECT_EQ(list[0].partCount, "02");
  EXPECT_EQ(list[0].subject, "WOW");
  EXPECT_EQ(list[0].text, "abc");
  EXPECT_FALSE(list[0].rejected);
  EXPECT_FALSE(list[0].toDelete);
}

// SMS-DELIVER PDUs (service-centre address first). The first is the
// well-known example of the GSM 7-bit packing ("hellohello", 3GPP TS 23.038
// 6.1.2.1.1) in a complete PDU; the others were built by the end-to-end
// tests' own modem from the standard's tables, not by this program.
TEST(SmsPdu, DeliverPdusDecode) {
  const struct {
    const char* pdu;
    const char* sender;
    const char* stamp;
    const char* text;
  } cases[] = {
      {"07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", "27838890001",
       "99/03/29 15:16:59+08", "hellohello"},
      {"0791947102000090040A9194710000100000622151800010400FAEEBF30A82D7E920AB0B06A2C900", "+4917000001", "26/12/15 08:00:01+04", ".WOW put V.0 42"},
      {"0791947102000090040A91947100001000006221518000104019E10D4ABC496D78E38D6F03DCF43694CD6B5306090011", "+4917000001", "26/12/15 08:00:01+04", "a{b}[c]|~^\\\xE2\x82\xAC $@_"},
      // 8-bit data (DCS 04) and UCS2 (DCS 08) with an international sender.
      {"00040B919471000000F10004622151800010400341420A", "+49170000001", "26/12/15 08:00:01+04", "AB\n"},
      {"00040B919471000000F1000862215180001040040041263A", "+49170000001", "26/12/15 08:00:01+04", "A\xE2\x98\xBA"},
      // A user data header (concatenation) in 7-bit: skipped with its fill bits.
      {"00440B919471000000F1000062215180001040"
       "0A050003010201C2E231",
       "+49170000001", "26/12/15 08:00:01+04", "abc"},
  };
  for (const auto& c : cases) {
    Tsms s;
    ASSERT_TRUE(DecodeSmsPdu(c.pdu, s)) << c.pdu;
    EXPECT_EQ(s.sender, c.sender) << c.pdu;
    EXPECT_EQ(s.stamp, c.stamp) << c.pdu;
    EXPECT_EQ(s.text, c.text) << c.pdu;
  }
}

TEST(SmsPdu, BrokenPdusAreRefusedWithoutReadingPastTheEnd) {
  const std::string good = "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37";
  for (size_t n = 0; n < good.size(); n += 2) {
    Tsms s;
    EXPECT_FALSE(DecodeSmsPdu(good.substr(0, n), s)) << n;
  }
  Tsms s;
  EXPECT_FALSE(DecodeSmsPdu("0G", s));
  EXPECT_FALSE(DecodeSmsPdu(good + "0", s));
  EXPECT_FALSE(DecodeSmsPdu("0002", s));  // a status report is no message
}

// Whatever a text holds, the PDU listing keeps it text: entries come only
// from the modem's own "+CMGL:" lines followed by their PDU line.
TEST(SmsPdu, ListingEntriesComeOnlyFromTheModem) {
  const std::string pdu = "0791947102000090040A91949900606600006221518000104042F88662356C1E993A508E259216872069314814B1442B5A2E7683C16030584CC46289C2A286C2757D5E41F03A1D6475C140369BADA1284AA54F29";
  const std::string listing = "\r\n+CMGL: 3,1,,40\r\n" + pdu + "\r\n+CMGL: 4,0,,24\r\n0791947102000090040A9194710000100000622151800010400FAEEBF30A82D7E920AB0B06A2C900\r\n\r\nOK\r\n";
  std::vector<Tsms> list = ParseCmglPdu(listing);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, "3");
  EXPECT_EQ(list[0].sender, "+4999000666");
  EXPECT_EQ(list[0].text.find("\r\n+CMGL: 9"), 1u);
  EXPECT_EQ(list[1].index, "4");
  EXPECT_EQ(list[1].sender, "+4917000001");
  EXPECT_EQ(list[1].text, ".WOW put V.0 42");
  // An entry whose PDU does not decode has no sender (deleted as a stranger's).
  list = ParseCmglPdu("\r\n+CMGL: 5,1,,3\r\nZZZZ\r\n\r\nOK\r\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sender, "");
}

}  // namespace
