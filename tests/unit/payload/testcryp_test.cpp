// TESTCRYP through the dispatcher, as typed at the prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "interp/dispatcher.h"
#include "interp/flags.h"
#include "payload/encryption.h"
#include "payload/testcryp.h"
#include "test_support/capture.h"

namespace {
// Gives the text between the first ">>>" and the first "<<<": for ">>>abc<<<" a is 0 and b is 6,
// so substr(3, 3) yields "abc". A missing marker gives "?", which keeps "no result printed" apart
// from an empty result. Base64 has neither "<" nor ">", so a sealed text cannot be cut short.
std::string Between(const std::string& out) {
  const size_t a = out.find(">>>"), b = out.find("<<<");
  return (a == std::string::npos || b == std::string::npos) ? "?" : out.substr(a + 3, b - a - 3);
}

// Only builds a name; the process id keeps test runs going on at the same time from sharing a
// file. The caller removes what gets created.
std::string TempPath(const char* name) {
  return std::string(ZOLMA_BINARY_DIR) + "/testcryp_" + name + "_" + std::to_string(::getpid());
}
}  // namespace

TEST(TestCryp, HashListings) {
  Capture cap;
  // The last HASH wins, so "HASH=SHA1 HASH" lists all the names again. A wrong hash stops the
  // command before any cipher listing, yet the answer stays "0".
  const std::pair<const char*, const char*> cases[] = {
      {"TESTCRYP HASH", "\nSupported hash:\nHAVAL MD4 MD5 RIPEMD128 RIPEMD160 SHA1 SHA256 SHA512 TIGER \n"},
      {"testcryp hash=sha1", "\nSupported hash:\nSHA1 \n"},
      {"TESTCRYP HASH=FOO", "...wrong hash \"FOO\"\n"},
      {"TESTCRYP HASH=FOO CIPHER", "...wrong hash \"FOO\"\n"},
      {"TESTCRYP", "...wrong hash \"\"\n"},
      {"TESTCRYP HASH CIPHER", "\nSupported hash:\nHAVAL MD4 MD5 RIPEMD128 RIPEMD160 SHA1 SHA256 SHA512 TIGER \n"},
      {"TESTCRYP HASH=SHA1 HASH", "\nSupported hash:\nHAVAL MD4 MD5 RIPEMD128 RIPEMD160 SHA1 SHA256 SHA512 TIGER \n"},
      {"TESTCRYP FL=e HASH", ""},
  };
  for (auto [line, out] : cases) {
    // The whole captured text is compared, so the output of the previous case has to go first.
    cap.Clear();
    EXPECT_EQ(Dispatch(line), "0") << line;
    EXPECT_EQ(cap.Text(), out) << line;
  }
}

TEST(TestCryp, CipherListingAnswersByKeyLength) {
  Capture cap;
  EXPECT_EQ(Dispatch("TESTCRYP CIPHER HASH=SHA512"), "0");
  const std::string out = cap.Text();
  EXPECT_NE(out.find("\nSupported hash:\nSHA512 \n\nSupported cipher (hash=SHA512):\nNo  -> BLOWFISH\n"), std::string::npos)
      << out;
  std::string yes;
  // Each name is searched with the arrow before it and the line end after it; otherwise DES would
  // match inside 3DES, and ICE inside ICE2 or THINICE.
  for (const char* c : {"BLOWFISH", "CAST128", "CAST256", "DES", "3DES", "ICE", "THINICE", "ICE2", "IDEA", "MARS",
                        "MISTY1", "RC2", "RC4", "RC5", "RC6", "AES", "SERPENT", "TEA", "TWOFISH"}) {
    const bool isYes = out.find(std::string("Yes -> ") + c + "\n") != std::string::npos;
    // Two differing booleans mean exactly one of the "Yes" and "No" lines is there; a cipher
    // listed twice with opposite answers, or left out, fails here.
    EXPECT_NE(isYes, out.find(std::string("No  -> ") + c + "\n") != std::string::npos) << c;
    if (isYes) yes += std::string(c) + " ";
  }
  EXPECT_EQ(yes, "MARS RC2 RC4 RC5 RC6 ");

  cap.Clear();
  Dispatch("TESTCRYP CIPHER=x HASH=md5");
  const std::string md5 = cap.Text();
  for (const char* c : {"DES", "ICE", "THINICE"}) EXPECT_NE(md5.find(std::string("No  -> ") + c + "\n"), std::string::npos);
  // The three ciphers checked above refuse a 128-bit MD5 digest, which leaves 19 - 3 = 16 of the
  // names. Counting the marks also catches a "Yes" for a name the list does not have.
  size_t yesCount = 0;
  for (size_t at = md5.find("Yes -> "); at != std::string::npos; at = md5.find("Yes -> ", at + 1)) ++yesCount;
  EXPECT_EQ(yesCount, 16u);
}

TEST(TestCryp, EncodeAndDecodeByHand) {
  Capture cap;
  EXPECT_EQ(Dispatch("TESTCRYP ENCODE KMOD=AES_SHA256 KEY=Pa55 TEXT=hello world"), "0");
  const std::string first = Between(cap.Text());
  cap.Clear();
  Dispatch("TESTCRYP ENCODE KMOD=AES_SHA256 KEY=Pa55 TEXT=hello world");
  const std::string second = Between(cap.Text());
  EXPECT_NE(first, second);  // fresh salts every time
  for (const std::string& sealed : {first, second}) {
    cap.Clear();
    // The mode is given in lower case and after the key, so this also covers upper-casing and free
    // parameter order. TEXT= stays last because it takes the rest of the line.
    Dispatch("TESTCRYP DECODE KEY=Pa55 KMOD=aes_sha256 TEXT=" + sealed);
    EXPECT_EQ(cap.Text(), ">>>hello world<<<\n\n");
  }
  EXPECT_EQ(cap.Text().find("Pa55"), std::string::npos);

  // The "_xx_yy" method is not reachable from here.
  cap.Clear();
  Dispatch("TESTCRYP ENCODE KEY=k KMOD=_10_0 TEXT=hello");
  // The markers are printed even when nothing was enciphered, so a refused mode shows up as an
  // empty result.
  EXPECT_EQ(cap.Text(), ">>><<<\n\n");

  // Without TEXT= the built-in sample text of six lines and 155 bytes.
  cap.Clear();
  Dispatch("TESTCRYP ENCODE KEY=k KMOD=AES_SHA256");
  const std::string sample = DecryptText(Between(cap.Text()), "k", "AES_SHA256");
  // The sample must fit one frame: 155 bytes, two "!" and two salts of at most 10 make 177, under
  // the limit of 189.
  EXPECT_EQ(sample.size(), 155u);
  EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 6);
  EXPECT_EQ(sample.back(), '\n');
}

TEST(TestCryp, WrongCombinationsAndParameters) {
  Capture cap;
  const char* wrong = "wrong parameters: see the \"TESTCRYP HELP\" command\n";
  // In the last line TEXT= takes "a b KMOD=AES_SHA256" as its value, which leaves ENCODE without a
  // mode.
  for (const char* line : {"TESTCRYP ENCODE KEY=x", "TESTCRYP DECODE", "TESTCRYP KMOD=AES_SHA256",
                           "TESTCRYP ENCODE TEXT=a b KMOD=AES_SHA256"}) {
    cap.Clear();
    EXPECT_EQ(Dispatch(line), "0") << line;
    EXPECT_EQ(cap.Text(), wrong) << line;
  }
  // TEXT= swallows what follows, even words the skeleton would take.
  cap.Clear();
  EXPECT_EQ(Dispatch("TESTCRYP ENCODE KMOD=AES_SHA256 KEY=k TEXT=a HELP FL=e"), "0");
  EXPECT_EQ(DecryptText(Between(cap.Text()), "k", "AES_SHA256"), "a HELP FL=e");
  // A bad parameter is reported and the command still runs.
  cap.Clear();
  EXPECT_EQ(Dispatch("TESTCRYP BOGUS HASH=MD5"), "1");
  EXPECT_EQ(cap.Text(), "TESTCRYP err.1: parameter \"BOGUS\" not valid.\n\nSupported hash:\nMD5 \n");
  // HELP prints the help and skips the action; FL=? returns it.
  cap.Clear();
  EXPECT_EQ(Dispatch("TESTCRYP HASH HELP"), "0");
  EXPECT_NE(cap.Text().find("Help: TESTCRYP\n"), std::string::npos);
  EXPECT_NE(cap.Text().find("ZOLMA_TESTCRYP_KEY"), std::string::npos);
  EXPECT_EQ(cap.Text().find("Supported hash"), std::string::npos);
  EXPECT_EQ(Dispatch("TESTCRYP FL=?").rfind("\nHelp: TESTCRYP\n", 0), 0u);
}

TEST(TestCryp, FilesInAndOut) {
  Capture cap;
  const std::string out = TempPath("out");
  // A file left by an earlier run with the same process id would otherwise hide a failure to
  // create it.
  std::remove(out.c_str());
  EXPECT_EQ(Dispatch("TESTCRYP FL=e ENCODE KEY=k KMOD=SERPENT_MD5 FILE=" + out + " TEXT=line one"), "0");
  EXPECT_EQ(cap.Text(), "...created file " + out + "\n");  // printed whatever the echo says
  std::ifstream in(out);
  std::string sealed;
  std::getline(in, sealed);
  EXPECT_EQ(DecryptText(sealed, "k", "SERPENT_MD5"), "line one");

  // Three encrypted lines and an empty one: three results, each followed by an empty line.
  const std::string lines = TempPath("lines");
  {
    std::ofstream f(lines);
    // Mixes CR LF and LF line ends, which must give the same result. The empty third line adds no
    // output: four lines in, three results out.
    f << sealed << "\r\n" << EncryptText("two", "k", "SERPENT_MD5") << "\n\n" << EncryptText("three", "k", "SERPENT_MD5") << "\n";
  }
  cap.Clear();
  EXPECT_EQ(Dispatch("TESTCRYP DECODE KEY=k KMOD=SERPENT_MD5 FILE=" + lines), "0");
  EXPECT_EQ(cap.Text(), "...loaded file " + lines + "\n\n>>>line one<<<\n\n>>>two<<<\n\n>>>three<<<\n\n");
  cap.Clear();
  Dispatch("TESTCRYP FL=e DECODE KEY=k KMOD=SERPENT_MD5 FILE=" + lines);
  EXPECT_EQ(cap.Text(), "\n\n\n");  // the empty lines ignore the echo flags

  cap.Clear();
  Dispatch("TESTCRYP DECODE KEY=k KMOD=SERPENT_MD5 FILE=" + lines + ".missing");
  EXPECT_EQ(cap.Text(), "...file " + lines + ".missing not found.\n");
  cap.Clear();
  Dispatch("TESTCRYP ENCODE KEY=k KMOD=AES_MD5 FILE=/nonexistent-dir/x TEXT=t");
  const std::string text = cap.Text();
  EXPECT_EQ(text.find("...created file"), std::string::npos);
  // Checks only that more than two line ends are printed, without pinning the wording of the
  // failure.
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2);
  std::remove(out.c_str());
  std::remove(lines.c_str());
}

TEST(TestCryp, DefaultKeyIsASetting) {
  Capture cap;
  ::setenv("ZOLMA_TESTCRYP_KEY", "from-the-environment", 1);
  // No KEY= here, so the key can only come from the environment variable, which must be set before
  // the command runs.
  Dispatch("TESTCRYP ENCODE KMOD=AES_SHA256 TEXT=via setting");
  EXPECT_EQ(DecryptText(Between(cap.Text()), "from-the-environment", "AES_SHA256"), "via setting");
  ::unsetenv("ZOLMA_TESTCRYP_KEY");
  const std::string builtIn = TestCrypDefaultKey();
  EXPECT_EQ(builtIn.size(), 9u);
  cap.Clear();
  Dispatch("TESTCRYP ENCODE KMOD=AES_SHA256 TEXT=via default");
  EXPECT_EQ(DecryptText(Between(cap.Text()), builtIn, "AES_SHA256"), "via default");
  EXPECT_EQ(cap.Text().find(builtIn), std::string::npos);
}

// RC2's effective key length is a choice peers must share: the help says
// which one the method makes, and the cipher makes exactly that one.
TEST(TestCryp, HelpStatesTheRc2EffectiveKeyLength) {
  // FL=? hands the help back as the command's answer, so no capture is needed.
  const std::string help = Dispatch("TESTCRYP FL=?");
  EXPECT_NE(help.find("RC2 runs with an effective key length equal to the key's length in bits"), std::string::npos)
      << help;
  EXPECT_NE(help.find("1024 bits"), std::string::npos) << help;
}
