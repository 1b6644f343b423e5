// The sender's schedule and what happens to a batch when the server cannot
// be reached: it is kept (at most kMailBatchMax messages) for the next
// session, which comes EVERY= seconds after the start of the previous one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "messaging/mail_link.h"
#include "platform/clock.h"

namespace {

class ManualClock : public Clock {
 public:
  double NowUtc() override { return 46000.5 + double(ms_.load()) / 86400000.0; }
  double NowLocal() override { return NowUtc() + 1.0 / 24.0; }
  void SleepMs(int ms) override { ms_.fetch_add(ms); }
  void Advance(long long ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<long long> ms_{0};
};

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class MailSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock);
    dim = NewDimRecord("M", "STR", 1);
    dim->txConnPars.Set({"SMTP", "SERVER=127.0.0.1", "PORT=" + std::to_string(port.Port()), "USER=u",
                         "PWD=Secr3t-pw", "FROM=a@x", "TO=b@y", "SUBJ=s", "EVERY=30", "STARTTLS=Y"});
  }
  void TearDown() override { SetClock(nullptr); }
  size_t Count(const std::string& what) {
    std::string t = dim->txProc.outMsg.Get();
    size_t n = 0;
    for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1)) ++n;
    return n;
  }
  ManualClock clock;
  RefusingPort port;
  TdimPtr dim;
};

TEST_F(MailSenderTest, FirstSessionComesEveryAfterCreation) {
  std::vector<std::string> batch{"put V.0 1"};
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_TRUE(dim->txProc.outMsg.Empty());  // no session was tried
  clock.Advance(31000);
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_EQ(Count("ERROR: login KO"), 1u);
}

TEST_F(MailSenderTest, UnreachableServerKeepsTheBatchUntilTheNextSession) {
  dim->mailSendTime.store(0);  // a session is due at once
  std::vector<std::string> batch{"put V.0 1", "put V.1 2", "SUBJ=x put V.2 3"};
  const std::vector<std::string> sent = batch;
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_EQ(batch, sent);
  EXPECT_EQ(Count("ERROR: login KO"), 1u);
  EXPECT_EQ(Count("3 message(s) kept for the next session"), 1u);
  EXPECT_EQ(Count("Secr3t-pw"), 0u);
  EXPECT_DOUBLE_EQ(dim->mailSendTime.load(), clock.NowLocal());

  // Within the interval nothing is tried; a new message joins the batch.
  clock.Advance(29000);
  batch.push_back("put V.3 4");
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_EQ(batch.size(), 4u);
  EXPECT_EQ(Count("ERROR: login KO"), 1u);

  // The interval counts from the start of the previous session.
  clock.Advance(1001);
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_EQ(batch.size(), 4u);
  EXPECT_EQ(Count("ERROR: login KO"), 2u);
}

TEST_F(MailSenderTest, KeptBatchIsBoundedOldestDropped) {
  std::vector<std::string> batch;
  for (int i = 0; i < 105; ++i) batch.push_back("put V.0 " + std::to_string(i));
  EXPECT_FALSE(MailSend(dim, batch));
  ASSERT_EQ(batch.size(), kMailBatchMax);
  EXPECT_EQ(batch.front(), "put V.0 5");
  EXPECT_EQ(batch.back(), "put V.0 104");
  EXPECT_EQ(Count("5 oldest message(s) dropped"), 1u);
}

TEST_F(MailSenderTest, MessageThatCannotBeEncryptedIsDroppedNotKept) {
  std::vector<std::string> pars = dim->txConnPars.Get();
  pars.push_back("ENC=_CRYP");
  pars.push_back("KMOD=_01_00");  // the "_xx_yy" method needs a key; there is none
  dim->txConnPars.Set(pars);
  dim->mailSendTime.store(0);
  std::vector<std::string> batch{"put V.0 1"};
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(Count("mail not sent: String Key may not be empty"), 1u);
  EXPECT_EQ(Count("ERROR: login KO"), 0u);
}

TEST_F(MailSenderTest, MissingServerIsALoginFailure) {
  dim->txConnPars.Set({"SMTP", "FROM=a@x", "TO=b@y"});
  dim->mailSendTime.store(0);
  std::vector<std::string> batch{"put V.0 1"};
  EXPECT_FALSE(MailSend(dim, batch));
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_EQ(Count("ERROR: login KO"), 1u);
}

}  // namespace
