// The AT dialogues against the modem simulator on pseudo-terminals: two
// joined modems, so an SMS sent through one is read through the other.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "messaging/at_modem.h"
#include "platform/serial_port.h"
#include "sms_sim_harness.h"

namespace {

// Runs the send, read and raw AT exchange functions over two serial ports that lead to two
// simulated modems, and checks both their results and the simulator's own output. Each test gets a
// fresh fixture, so it starts with a new simulator; port a belongs to kNumberA and port b to
// kNumberB. The simulator is another process, so a test first changes its state with Send, waits
// with WaitLine until that is confirmed, and only then starts a dialogue. LinesWith does not wait:
// it returns what has been collected since the last Mark.
class SmsModem : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no dialogue runs against a simulator that
    // did not announce its second modem in time.
    ASSERT_TRUE(sim.started) << sim.All();
    ASSERT_TRUE(a.Open(sim.linkA));
    ASSERT_TRUE(b.Open(sim.linkB));
    a.Configure(115200, 8, 'N', "1", false, false);
    b.Configure(115200, 8, 'N', "1", false, false);
  }
  static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
  // Declared before the ports, so it is constructed first and destroyed last: the port objects are
  // gone before the simulator is terminated.
  ModemSim sim;
  SerialPort a, b;
};

TEST_F(SmsModem, SentSmsLandsInTheOtherModemUnderTheSendersNumber) {
  sim.Mark();
  ASSERT_TRUE(SendOneSms(a, ModemSim::kNumberB, ".WOW put V.0 42"));
  // This wait has to come before LinesWith below, which would otherwise be asked before the
  // simulator's trace of the dialogue has arrived.
  EXPECT_TRUE(sim.WaitLine(std::string("sent ") + ModemSim::kNumberA + " -> " + ModemSim::kNumberB + ": .WOW put V.0 42"));
  // The dialogue the modem saw, in order.
  std::vector<std::string> seen = sim.LinesWith(ModemSim::kNumberA + std::string(" << "));
  sim.Mark();
  std::vector<std::string> want = {"ATE0", "AT+CMGF=1", "AT+CSCS=\"IRA\"", "AT+CMGS=\"+4910002\""};
  std::vector<std::string> got;
  // The separator is four characters long, so "+4910001 << ATE0" is cut to "ATE0".
  for (const std::string& l : seen) got.push_back(l.substr(l.find(" << ") + 4));
  EXPECT_EQ(got, want);

  std::vector<std::string> texts;
  // The lower-case name still finds ".WOW", and the name with its dot and the blank after it are
  // taken off the text.
  ASSERT_TRUE(SmsRead(b, ModemSim::kNumberA, "wow", texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"put V.0 42"}));
  // Reading also removes the SMS from the modem. The store was empty before, so the index is 1.
  EXPECT_TRUE(sim.WaitLine(std::string("deleted ") + ModemSim::kNumberB + " #1"));
  EXPECT_TRUE(sim.Store(ModemSim::kNumberB).empty());
}

// The listing checked against the layout of 3GPP TS 27.005 3.4.2 (text
// mode, AT+CSDH=0), written out here and not taken from our parser:
//   <CR><LF>+CMGL: <index>,<stat>,<oa>,[<alpha>],[<scts>]<CR><LF><data>
//   ... <CR><LF><CR><LF>OK<CR><LF>
// with <stat> a quoted status, <oa> a quoted number and <scts> the quoted
// "yy/MM/dd,hh:mm:ss+zz" (zone in quarter hours, signed).
TEST_F(SmsModem, ListingFollowsTheStandardLayout) {
  sim.Send(std::string("inject ") + ModemSim::kNumberB + " +4917012345 hello there");
  ASSERT_TRUE(sim.WaitLine("stored "));
  // The doubled backslashes send the characters \r\n as written, because a real line feed would
  // end the control line early. The simulator turns them into a line break, as the pattern below
  // expects.
  sim.Send(std::string("inject ") + ModemSim::kNumberB + " +4917099999 two\\r\\nlines");
  ASSERT_TRUE(sim.WaitLine("stored "));
  // Echo has to be off: regex_match must cover the whole reply, and an echoed command would stand
  // in front of the first header.
  ASSERT_TRUE(AtExchange(b, "ATE0", "\r", 1000));
  ASSERT_TRUE(AtExchange(b, "AT+CMGF=1", "\r", 1000));
  std::string reply;
  ASSERT_TRUE(AtExchange(b, "AT+CMGL=\"ALL\"", "\r", 1000, &reply));
  // The raw string needs its own delimiter because the pattern itself contains a parenthesis
  // followed by a quote. Each use adds four groups (index, status, number, time), so the second
  // entry starts at group 5 and its number is group 7.
  const std::string entry = R"re(\r\n\+CMGL: (\d+),"(REC UNREAD|REC READ|STO UNSENT|STO SENT)","([+0-9]*)",[^,\r\n]*,"(\d\d/\d\d/\d\d,\d\d:\d\d:\d\d[+-]\d\d)"\r\n)re";
  std::regex layout(entry + R"(hello there)" + entry + R"(two\r\nlines\r\n\r\nOK\r\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reply, m, layout)) << reply;
  EXPECT_EQ(m[1], "1");
  EXPECT_EQ(m[2], "REC UNREAD");
  EXPECT_EQ(m[3], "+4917012345");
  EXPECT_EQ(m[5], "2");
  EXPECT_EQ(m[7], "+4917099999");
  // With AT+CSDH=1 the header also gives <tooa> (145: international
  // number) and <length> (characters of <data>).
  ASSERT_TRUE(AtExchange(b, "AT+CSDH=1", "\r", 1000));
  ASSERT_TRUE(AtExchange(b, "AT+CMGL=\"ALL\"", "\r", 1000, &reply));
  // The status is a fixed REC READ here since the listing above has already marked both SMS as
  // read. There are again four groups: index, number, number type and length.
  const std::string withLength =
      R"re(\r\n\+CMGL: (\d+),"REC READ","([+0-9]*)",[^,\r\n]*,"\d\d/\d\d/\d\d,\d\d:\d\d:\d\d[+-]\d\d",(129|145),(\d+)\r\n)re";
  ASSERT_TRUE(std::regex_match(reply, m, std::regex(withLength + "hello there" + withLength + R"(two\r\nlines\r\n\r\nOK\r\n)")))
      << reply;
  EXPECT_EQ(m[3], "145");
  EXPECT_EQ(m[4], "11");
  // A line break counts as two characters: "two" 3, CR LF 2 and "lines" 5 make 10.
  EXPECT_EQ(m[8], "10");
  ASSERT_TRUE(AtExchange(b, "AT+CSDH=0", "\r", 1000));
  // Listed once, the SMS are read.
  ASSERT_TRUE(AtExchange(b, "AT+CMGL=\"REC READ\"", "\r", 1000, &reply));
  EXPECT_NE(reply.find("+CMGL: 1,\"REC READ\""), std::string::npos) << reply;
  ASSERT_TRUE(AtExchange(b, "AT+CMGL=\"REC UNREAD\"", "\r", 1000, &reply));
  // A listing without a match is still a success and consists of the final OK alone.
  EXPECT_EQ(reply, "\r\nOK\r\n");
}

TEST_F(SmsModem, UnknownCommandsAndBadIndicesAreErrors) {
  std::string reply;
  EXPECT_FALSE(AtExchange(b, "AT+CFUN=1", "\r", 1000, &reply));
  EXPECT_NE(reply.find("ERROR"), std::string::npos);
  // Nothing has been stored in this test, so index 7 names no SMS.
  EXPECT_FALSE(AtExchange(b, "AT+CMGD=7", "\r", 1000, &reply));
  EXPECT_NE(reply.find("+CMS ERROR: 321"), std::string::npos);
  // Text mode is needed for sending and listing.
  EXPECT_TRUE(AtExchange(b, "AT+CMGF=0", "\r", 1000));
  EXPECT_FALSE(AtExchange(b, "AT+CMGL=\"ALL\"", "\r", 1000));
}

TEST_F(SmsModem, ReadJoinsPartsAcrossReadsAndDeletesStrangers) {
  const std::string B = ModemSim::kNumberB, A = ModemSim::kNumberA;
  sim.Send("inject " + B + " " + A + " 0070302WOW c");      // malformed: part 3 of 2
  // After 007, which the parts share, come the part number and the count. Parts 03, 01 and 02 of
  // 03 are stored in that order and must still be joined as "abc".
  sim.Send("inject " + B + " " + A + " 0070303WOW c");
  sim.Send("inject " + B + " +4999 .WOW put V.0 666");     // a stranger
  sim.Send("inject " + B + " " + A + " .OTHER for another DIM");
  sim.Send("inject " + B + " " + A + " 0070103WOW a");
  // One wait for each injected SMS; WaitLine moves past the line it found, so five passes need
  // five separate lines.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sim.WaitLine("stored " + B));
  std::vector<std::string> texts;
  ASSERT_TRUE(SmsRead(b, A, "WOW", texts));
  EXPECT_TRUE(texts.empty());
  // The malformed part and the stranger are gone; the rest waits.
  std::vector<std::string> left = sim.Store(B);
  ASSERT_EQ(left.size(), 3u) << sim.All();
  // The first listing has turned part 3 into a read SMS. The next SmsRead must therefore take read
  // entries into account too, or the message would never be complete.
  EXPECT_NE(left[0].find("#2 REC READ " + A), std::string::npos) << left[0];
  EXPECT_NE(left[1].find(".OTHER for another DIM"), std::string::npos);
  EXPECT_NE(left[2].find("0070103WOW a"), std::string::npos);

  sim.Send("inject " + B + " " + A + " 0070203WOW b");
  ASSERT_TRUE(sim.WaitLine("stored " + B));
  ASSERT_TRUE(SmsRead(b, A, "WOW", texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"abc"}));
  left = sim.Store(B);
  ASSERT_EQ(left.size(), 1u) << sim.All();
  EXPECT_NE(left[0].find(".OTHER"), std::string::npos);
  // texts still holds "abc" at this point, so the comparison below also requires SmsRead to
  // replace the old contents.
  ASSERT_TRUE(SmsRead(b, A, "other", texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"for another DIM"}));
  EXPECT_TRUE(sim.Store(B).empty());
}

TEST_F(SmsModem, ForgedListingEntryInsideATextIsNotDeletedByItsIndex) {
  const std::string B = ModemSim::kNumberB;
  // The text has a line that looks like a listing header, with a second command in its index
  // field. An index copied as plain text into the delete command would carry that command to the
  // modem.
  sim.Send("inject " + B + " +4999 x\\r\\n+CMGL: 1;+CMGS=\"+1\",\"REC READ\",\"+4999\",,\"a\",\"b\"\\r\\n.WOW y");
  ASSERT_TRUE(sim.WaitLine("stored " + B));
  sim.Mark();
  std::vector<std::string> texts;
  ASSERT_TRUE(SmsRead(b, "+4917012345", "WOW", texts));
  EXPECT_TRUE(texts.empty());
  // Waiting for the deletion first makes sure that the loop below has the trace of the delete
  // command to look at.
  EXPECT_TRUE(sim.WaitLine("deleted " + B + " #1"));
  for (const std::string& l : sim.LinesWith(B + " << ")) EXPECT_EQ(l.find("CMGS"), std::string::npos) << l;
}

TEST_F(SmsModem, StrangerCannotForgeATrustedSenderInsideItsText) {
  const std::string B = ModemSim::kNumberB;
  // Here the inner header is well formed and names the very sender that SmsRead is asked for. The
  // line after it must still count as part of the stranger's text, and the deletion must go to the
  // real index 1, not to 9.
  sim.Send("inject " + B + " +4999 x\\r\\n+CMGL: 9,\"REC READ\",\"+4917012345\",,\"26/12/15,08:00:01+04\"\\r\\n.WOW put V.0 1");
  ASSERT_TRUE(sim.WaitLine("stored " + B));
  std::vector<std::string> texts;
  ASSERT_TRUE(SmsRead(b, "+4917012345", "WOW", texts));
  EXPECT_TRUE(texts.empty());
  EXPECT_TRUE(sim.WaitLine("deleted " + B + " #1"));
}

TEST_F(SmsModem, MessageBytesThatWouldEndTheTextAreRefused) {
  sim.Mark();
  // The literal is split because A is a hexadecimal digit and would be read as part of the \x1a
  // escape. That byte, Ctrl-Z, ends the text in the modem's text mode; Escape, below, abandons it.
  EXPECT_FALSE(SendOneSms(a, ModemSim::kNumberB, std::string("x\x1a") + "AT+CMGD=1"));
  EXPECT_FALSE(SendOneSms(a, ModemSim::kNumberB, std::string("x\x1b") + "y"));
  // The refusal is expected before the dialogue begins, so not even ATE0 is traced.
  EXPECT_TRUE(sim.LinesWith(ModemSim::kNumberA + std::string(" << ")).empty());
}

TEST_F(SmsModem, SilentModemGetsOneRetryAfterEscape) {
  sim.Send(std::string("fault ") + ModemSim::kNumberA + " mute");
  ASSERT_TRUE(sim.WaitLine("fault "));
  sim.Mark();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendOneSms(a, ModemSim::kNumberB, ".WOW x"));
  double took = Seconds(start);
  // Two attempts of one 1000 ms time-out each, 1500 ms apart.
  EXPECT_GE(took, 3.4);
  // The nominal time is 1000 + 1500 + 1000 = 3500 ms. The lower bound allows 100 ms of tolerance,
  // the upper one leaves room for a busy machine.
  EXPECT_LT(took, 8.0);
  // The modem saw: ATE0 (no answer), the Escape, ATE0 once more.
  const std::string seenBy = ModemSim::kNumberA + std::string(" << ");
  // The trace arrives through a pipe and may lag behind the return of SendOneSms, so this polls
  // for up to 500 times 10 ms and stops once three lines are there.
  for (int i = 0; i < 500 && sim.LinesWith(seenBy).size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> got;
  for (const std::string& l : sim.LinesWith(seenBy)) got.push_back(l.substr(l.find(" << ") + 4));
  EXPECT_EQ(got, (std::vector<std::string>{"ATE0", "<ESC>", "ATE0"}));
  sim.Mark();

  start = std::chrono::steady_clock::now();
  std::vector<std::string> texts;
  EXPECT_FALSE(SmsRead(a, ModemSim::kNumberB, "", texts));
  // Reading follows the same pattern as sending: two time-outs and the pause between them.
  EXPECT_GE(Seconds(start), 3.4);

  sim.Send(std::string("fault ") + ModemSim::kNumberA + " none");
  ASSERT_TRUE(sim.WaitLine("fault "));
  // The same open port must work again after the failed attempts, without being reopened.
  EXPECT_TRUE(SendOneSms(a, ModemSim::kNumberB, ".WOW x"));
}

TEST_F(SmsModem, ErrorAnswersFail) {
  sim.Send(std::string("fault ") + ModemSim::kNumberA + " error");
  ASSERT_TRUE(sim.WaitLine("fault "));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendOneSms(a, ModemSim::kNumberB, ".WOW x"));
  EXPECT_GE(Seconds(start), 1.4);  // the pause before the retry
  // Mark is not called in this test, so this searches the simulator's output from its start.
  EXPECT_TRUE(sim.LinesWith("sent ").empty());
}

TEST_F(SmsModem, SlowPromptWithinTwoSecondsIsAwaited) {
  sim.Send(std::string("fault ") + ModemSim::kNumberA + " slow 700");
  ASSERT_TRUE(sim.WaitLine("fault "));
  EXPECT_TRUE(SendOneSms(a, ModemSim::kNumberB, ".WOW slow"));
  EXPECT_TRUE(sim.WaitLine("sent " + std::string(ModemSim::kNumberA)));

  // 700 ms was inside the two seconds allowed for the prompt; 2600 ms is beyond them.
  sim.Send(std::string("fault ") + ModemSim::kNumberA + " slow 2600");
  ASSERT_TRUE(sim.WaitLine("fault "));
  sim.Mark();
  EXPECT_FALSE(SendOneSms(a, ModemSim::kNumberB, ".WOW too slow"));
  // The escape abandons the text the modem was waiting for: nothing is sent.
  EXPECT_TRUE(sim.LinesWith("sent ").empty()) << sim.All();
  sim.Send(std::string("fault ") + ModemSim::kNumberA + " none");
  ASSERT_TRUE(sim.WaitLine("fault "));
  EXPECT_TRUE(SendOneSms(a, ModemSim::kNumberB, ".WOW again"));
  EXPECT_TRUE(sim.WaitLine(": .WOW again"));
}

}  // namespace
