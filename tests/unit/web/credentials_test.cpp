/*
 * Tests the web login layer from the stored credentials up to the sessions and the brake on failed
 * logins, along with the time stamps and hashes used beside them. The credential tests write
 * through one WebCredentials object, then look at the file itself or load it into a second object,
 * to prove that the file alone carries the state. Sessions and the brake take the current time in
 * milliseconds as an argument, so expiry is tested with chosen times and no waiting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support/temp_dir.h"
#include "web/web_credentials.h"
#include "web/web_data.h"
#include "web/web_sessions.h"

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t Mode(const std::string& path) {
  struct stat st;
  // lstat looks at the path itself, so a symlink would report its own mode and not its target's.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  // Drops the file type and keeps the permission bits along with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST(WebCredentials, PasswordsAreKeptAsSaltedHashesInAFileOfTheOwnerOnly) {
  TempDir dir;
  std::string path = dir.path() + "/" + kWebAuthFileName;
  WebCredentials c;
  std::string err;
  // A file that does not exist yet is no error; SetUser writes it.
  ASSERT_TRUE(c.Load(path, err)) << err;
  ASSERT_TRUE(c.SetUser("me", "correct horse", WebRole::admin, err)) << err;
  ASSERT_TRUE(c.SetUser("you", "correct horse", WebRole::view, err)) << err;
  EXPECT_EQ(Mode(path), 0600u);
  std::string text = Slurp(path);
  EXPECT_EQ(text.find("correct horse"), std::string::npos);
  // The same password of two users: different salts, different hashes.
  std::istringstream lines(text);
  std::string a, b;
  std::getline(lines, a);
  std::getline(lines, b);
  // The text after the last blank of a line is the hash, so only the hashes are compared here, not
  // the names or roles.
  EXPECT_NE(a.substr(a.rfind(' ')), b.substr(b.rfind(' ')));

  // A second reader of the file knows the same users.
  WebCredentials again;
  ASSERT_TRUE(again.Load(path, err));
  auto p = again.CheckPassword("me", "correct horse");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->role, WebRole::admin);
  // Tells a password login from a token login, which sets this flag.
  EXPECT_FALSE(p->token);
  EXPECT_FALSE(again.CheckPassword("me", "correct horsE"));
  EXPECT_FALSE(again.CheckPassword("nobody", "correct horse"));
  EXPECT_FALSE(again.CheckPassword("me", ""));

  ASSERT_TRUE(again.RemoveUser("me", err));
  // Removing a user who is already gone reports failure.
  EXPECT_FALSE(again.RemoveUser("me", err));
  EXPECT_FALSE(again.CheckPassword("me", "correct horse"));
  // The rewrite after a removal must keep the narrow mode as well.
  EXPECT_EQ(Mode(path), 0600u);
}

TEST(WebCredentials, AFileOpenToOthersIsRestrictedAtTheNextWrite) {
  TempDir dir;
  std::string path = dir.Write(kWebAuthFileName, "");
  ::chmod(path.c_str(), 0644);
  WebCredentials c;
  std::string err;
  // Loading accepts the wide mode; it is the write in SetUser that narrows it to 0600.
  ASSERT_TRUE(c.Load(path, err));
  ASSERT_TRUE(c.SetUser("me", "long enough", WebRole::operate, err)) << err;
  EXPECT_EQ(Mode(path), 0600u);
}

TEST(WebCredentials, TokensAreShownOnceAndKeptOnlyAsTheirHash) {
  TempDir dir;
  std::string path = dir.path() + "/" + kWebAuthFileName;
  WebCredentials c;
  std::string err;
  ASSERT_TRUE(c.Load(path, err));
  std::string t1 = c.NewToken("script", WebRole::operate, err);
  ASSERT_EQ(t1.size(), 64u);
  std::string t2 = c.NewToken("other", WebRole::view, err);
  EXPECT_NE(t1, t2);
  std::string text = Slurp(path);
  EXPECT_EQ(text.find(t1), std::string::npos);
  EXPECT_EQ(text.find(t2), std::string::npos);
  auto p = c.CheckToken(t1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "script");
  EXPECT_EQ(p->role, WebRole::operate);
  EXPECT_TRUE(p->token);
  // One character short: part of a token must not match.
  EXPECT_FALSE(c.CheckToken(t1.substr(1)));
  EXPECT_FALSE(c.CheckToken(""));
  // A new token of the same name replaces the old one.
  std::string t3 = c.NewToken("script", WebRole::view, err);
  EXPECT_FALSE(c.CheckToken(t1));
  EXPECT_TRUE(c.CheckToken(t3));
  ASSERT_TRUE(c.RevokeToken("script", err));
  EXPECT_FALSE(c.CheckToken(t3));
  // Revoking one name leaves the tokens of other names valid.
  EXPECT_TRUE(c.CheckToken(t2));
  WebCredentials again;
  ASSERT_TRUE(again.Load(path, err));
  // The revocation reached the file, so a restart does not bring the token back.
  EXPECT_FALSE(again.CheckToken(t3));
  EXPECT_TRUE(again.CheckToken(t2));
}

TEST(WebCredentials, LinesThatDoNotFitAreSkipped) {
  // Well-formed values, 32 and 64 hex digits, so that a row using them is refused for its own flaw
  // and not for its salt or hash.
  const std::string salt(32, 'a'), hash(64, 'b');
  const char* bad[] = {
      "user",
      "user me admin pbkdf2-sha256 100000 short bbbb",
      "user me boss pbkdf2-sha256 100000 SALT HASH",
      "user bad/name admin pbkdf2-sha256 100000 SALT HASH",
      "user me admin md5 100000 SALT HASH",
      "user me admin pbkdf2-sha256 0 SALT HASH",
      "user me admin pbkdf2-sha256 -5 SALT HASH",
      "user me admin pbkdf2-sha256 100000 SALT HASH extra",
      "token t view sha256 XYZ",
      "token t view sha1 HASH",
      "something else",
  };
  std::string content;
  for (const char* b : bad) {
    std::string line = b;
    for (auto [from, to] : {std::pair<std::string, std::string>{"SALT", salt}, {"HASH", hash}}) {
      size_t at = line.find(from);
      if (at != std::string::npos) line.replace(at, from.size(), to);
    }
    content += line + "\n";
  }
  // A good line after all the bad ones shows that loading carries on past them.
  content += "token good view sha256 " + hash + "\n";
  TempDir dir;
  std::string path = dir.Write(kWebAuthFileName, content);
  WebCredentials c;
  std::string err;
  ASSERT_TRUE(c.Load(path, err));
  // Each bad row counts once, and the good line does not.
  EXPECT_EQ(c.Skipped(), static_cast<int>(sizeof bad / sizeof bad[0]));
  EXPECT_TRUE(c.Users().empty());
  ASSERT_EQ(c.Tokens().size(), 1u);
  EXPECT_EQ(c.Tokens()[0].first, "good");
}

TEST(WebCredentials, ASymlinkIsNeitherReadNorWrittenThrough) {
  TempDir dir;
  std::string target = dir.Write("elsewhere", "untouched\n");
  std::string path = dir.path() + "/" + kWebAuthFileName;
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  WebCredentials c;
  std::string err;
  // The link's target is a readable file, so the refusal is due to the link itself.
  EXPECT_FALSE(c.Load(path, err));
  EXPECT_FALSE(c.SetUser("me", "long enough", WebRole::admin, err));
  // An empty string is how NewToken reports failure.
  EXPECT_FALSE(c.NewToken("t", WebRole::admin, err).size());
  EXPECT_EQ(Slurp(target), "untouched\n");
  // The refused SetUser must not leave the user in memory either.
  EXPECT_TRUE(c.Users().empty());
}

TEST(WebCredentials, RolesAndNames) {
  // Role names are matched without regard to case.
  for (auto [text, role] : {std::pair<const char*, WebRole>{"view", WebRole::view}, {"OPERATE", WebRole::operate},
                            {"Admin", WebRole::admin}}) {
    ASSERT_TRUE(WebRoleFromName(text));
    EXPECT_EQ(*WebRoleFromName(text), role);
  }
  EXPECT_FALSE(WebRoleFromName("root"));
  EXPECT_FALSE(WebRoleFromName(""));
  for (const char* ok : {"a", "me.too", "x_y-z", "ABC123"}) EXPECT_TRUE(ValidWebName(ok)) << ok;
  // A blank would split the name into two fields of the credentials file. The last name has 33
  // characters, which is too long; the one before it is a single letter in two UTF-8 bytes.
  for (const char* no : {"", "a b", "a/b", "a=b", "\xc3\xa9", "012345678901234567890123456789012"})
    EXPECT_FALSE(ValidWebName(no)) << no;
}

TEST(WebSessions, SessionsEndOnLogoutIdleTimeAndWithTheirUser) {
  WebSessions s;
  std::string id1, id2;
  WebSession a = s.Create("me", WebRole::admin, id1, 1000);
  s.Create("you", WebRole::view, id2, 1000);
  EXPECT_EQ(id1.size(), 64u);
  EXPECT_EQ(a.csrf.size(), 32u);
  // This lookup also counts as a use and moves the idle time's start from 1000 to 2000.
  auto f = s.Find(id1, 2000);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->csrf, a.csrf);
  EXPECT_FALSE(s.Find(id1.substr(1), 2000));
  // The right length, but never issued.
  EXPECT_FALSE(s.Find(std::string(64, '0'), 2000));
  // Each use keeps it alive for another idle time.
  EXPECT_TRUE(s.Find(id1, 2000 + kSessionIdleMs));
  // Last used at its creation at 1000, so it is 1001 ms past its idle time.
  EXPECT_FALSE(s.Find(id2, 2001 + kSessionIdleMs));
  s.EndUser("me");
  // Only 1000 ms after its last use, so it is EndUser that ended it, not the idle time.
  EXPECT_FALSE(s.Find(id1, 3000 + kSessionIdleMs));
  std::string id3;
  s.Create("me", WebRole::view, id3, 0);
  s.End(id3);
  EXPECT_FALSE(s.Find(id3, 0));
  // The expired session of "you" is gone too, although nobody logged it out.
  EXPECT_EQ(s.Count(), 0u);
}

TEST(WebSessions, FailedLoginsAreBrakedPerAddressForAMinute) {
  LoginBrake b;
  for (int i = 0; i < kMaxFailedLogins; ++i) {
    // Every attempt up to the limit is still allowed; only the one after the last counted failure
    // is refused.
    EXPECT_TRUE(b.Allowed("10.0.0.1", 1000 + i));
    b.Failed("10.0.0.1", 1000 + i);
  }
  EXPECT_FALSE(b.Allowed("10.0.0.1", 1010));
  EXPECT_TRUE(b.Allowed("10.0.0.2", 1010));
  // The wait is rounded up: the minute that began at 1000 has 59990 ms left at 1010, which gives
  // 60 seconds.
  EXPECT_EQ(b.RetryAfterSeconds("10.0.0.1", 1010), 60);
  EXPECT_FALSE(b.Allowed("10.0.0.1", 1000 + kLoginWindowMs - 1));
  // The window runs from the first failure at 1000 and is over at exactly 1000 + kLoginWindowMs;
  // the later failures do not extend it.
  EXPECT_TRUE(b.Allowed("10.0.0.1", 1000 + kLoginWindowMs));
}

TEST(WebData, UtcStampsInBothDirections) {
  double t;
  ASSERT_TRUE(ParseIsoUtc("2026-12-15T08:00:00.123Z", t));
  EXPECT_EQ(IsoUtcText(t), "2026-12-15T08:00:00.123Z");
  // The dotted form carries no Z, while the dashed form is refused without one.
  ASSERT_TRUE(ParseIsoUtc("2026.12.15.08.00.00.123", t));
  EXPECT_EQ(IsoUtcText(t), "2026-12-15T08:00:00.123Z");
  ASSERT_TRUE(ParseIsoUtc("2026-12-15T08:00:00Z", t));
  EXPECT_EQ(IsoUtcText(t), "2026-12-15T08:00:00.000Z");
  ASSERT_TRUE(ParseIsoUtc("2026-12-15T08:00:00.5Z", t));
  // The fraction is read as a decimal part, so .5 is 500 ms and not 5 ms.
  EXPECT_EQ(IsoUtcText(t), "2026-12-15T08:00:00.500Z");
  // A fraction needs one to three digits, month and hour must be in range, and nothing may stand
  // before or after the stamp.
  for (const char* bad : {"", "yesterday", "2026-12-15", "2026-12-15T08:00:00", "2026-12-15T08:00:00.123",
                          "2026-13-15T08:00:00Z", "2026-12-15T25:00:00Z", "2026-12-15T08:00:00.1234Z",
                          "2026-12-15T08:00:00.Z", "2026-12-15T08:00:00Zjunk", " 2026-12-15T08:00:00Z"})
    EXPECT_FALSE(ParseIsoUtc(bad, t)) << bad;
}

TEST(WebData, SecretsCompareWholly) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A matching beginning is not enough; the lengths must agree too.
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("", "a"));
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 7914's PBKDF2-HMAC-SHA256 vector ("passwd", "salt", 1 round).
  EXPECT_EQ(PasswordHashHex("passwd", "73616c74", 1),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
}
}  // namespace
