/*
 * One command serves three jobs, chosen after parsing. TEXT= is split off first, then the
 * remaining parameters set flags. With neither ENCODE, DECODE nor KMOD= it tests hashes, and on
 * request ciphers, by running them on the key and text. Otherwise a direction and KMOD= must come
 * together: DECODE treats each line as its own message, while ENCODE turns the whole text into
 * one.
 */
#include "payload/testcryp.h"

#include <cstdlib>

#include "interp/lists.h"
#include "interp/output.h"
#include "payload/ciphers.h"
#include "payload/encryption.h"
#include "payload/hashes.h"

namespace {
constexpr const char* kKeyVariable = "ZOLMA_TESTCRYP_KEY";
constexpr const char* kBuiltInKey = "zolmaTest";

// Six lines, 155 bytes in UTF-8, each ended by a line feed: with salts of the
// default length the frame stays within the 189 bytes a receiver decodes.
constexpr const char kSampleText[] =
    "Zolma payload test: 6 lines of sample text.\n"
    "Digits 0123456789 and signs !?#$%&*+-/=@\n"
    "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6" "ln, \xc3\xa7" "a va?\n"
    "Temp=21.5 C; Door=OPEN\n"
    "Line five.\n"
    "The end.\n";

const std::string kHelp = MakeHelp("TESTCRYP",
    "TESTCRYP [HASH|HASH=name] [CIPHER] [ENCODE|DECODE] [KEY=text] [KMOD=mode] [FILE=path]\n"
    "         [TEXT=text ...] [FL=e|E|?] [HELP]\n"
    "Tries the hashes and ciphers of the cipher/hash payload encryption.\n"
    "HASH           lists the hashes that work with the key\n"
    "HASH=name      checks one hash (HAVAL MD4 MD5 RIPEMD128 RIPEMD160 SHA1 SHA256\n"
    "               SHA512 TIGER); with CIPHER also lists which ciphers work with it\n"
    "CIPHER         (or CIPHER=name) asks for the cipher listing of one hash\n"
    "ENCODE         encrypts the text with KEY= and KMOD= and prints it as >>>...<<<;\n"
    "               with FILE= the result is also written to that file\n"
    "DECODE         decrypts every line of the text, or of the file FILE=\n"
    "KEY=text       the key text, case kept. Without KEY= the key is the value of the\n"
    "               environment variable ZOLMA_TESTCRYP_KEY, or a built-in default key\n"
    "               when that variable is not set\n"
    "KMOD=mode      cipher_hash[_saltlength[_passes]], e.g. KMOD=AES_SHA256_10_0\n"
    "TEXT=text      the text; every later parameter belongs to it. Without TEXT= a\n"
    "               built-in sample text of six lines is used\n"
    "ENCODE and DECODE need KMOD=; KMOD= needs ENCODE or DECODE.\n"
    "RC2 runs with an effective key length equal to the key's length in bits (the\n"
    "digest length: 128 bits with MD5), as RFC 2268 allows; a peer whose RC2 uses\n"
    "another effective length (some libraries default to 1024 bits) must set it to\n"
    "the key length to read our messages.\n"
    "Example: TESTCRYP ENCODE KEY=secret KMOD=AES_SHA256 TEXT=hello world");

// Writes straight through OutLine, not through the command object's Say.
void SayAlways(std::string_view line) { OutLine(line); }
}  // namespace

// A variable that is set but empty still counts as set: the built-in key is used only when getenv
// returns null.
std::string TestCrypDefaultKey() {
  const char* v = std::getenv(kKeyVariable);
  return v ? std::string(v) : std::string(kBuiltInKey);
}

std::string CmdTestCryp(const Params& all) {
  // TEXT= takes every later parameter, unexamined: the skeleton only sees the
  // parameters before it.
  Params p;
  std::string text = kSampleText;
  for (size_t i = 0; i < all.size(); ++i) {
    // The first parameter is never taken as text. The rest are joined with single blanks, so
    // TEXT=a KEY=b yields the text "a KEY=b" and sets no key.
    if (i > 0 && StartsWithNoCase(all[i], "TEXT=")) {
      text = all[i].substr(5);
      for (size_t j = i + 1; j < all.size(); ++j) text += " " + all[j];
      break;
    }
    p.push_back(all[i]);
  }

  Cmd c(p, kHelp);
  bool allHashes = false;
  std::string hash;  // the selected hash when not all
  bool cipherListing = false;
  bool encode = false, decode = false;
  bool haveMode = false;
  // Filled in before parsing, so KEY= simply overwrites it; KEY= with nothing after it gives an
  // empty key, not the default.
  std::string key = TestCrypDefaultKey();
  std::string mode, file;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        // Later parameters win: ENCODE and DECODE clear each other, and HASH=name cancels an
        // earlier HASH. Keywords are compared in up, but values are cut from prm to keep their
        // case. A name after CIPHER= is ignored.
        if (up == "HASH") allHashes = true;
        else if (StartsWithNoCase(prm, "HASH=")) allHashes = false, hash = UpperCase(prm.substr(5));
        else if (up == "CIPHER" || StartsWithNoCase(prm, "CIPHER=")) cipherListing = true;
        else if (up == "ENCODE") encode = true, decode = false;
        else if (up == "DECODE") decode = true, encode = false;
        else if (StartsWithNoCase(prm, "KEY=")) key = prm.substr(4);
        else if (StartsWithNoCase(prm, "KMOD=")) mode = prm.substr(5), haveMode = true;
        else if (StartsWithNoCase(prm, "FILE=")) file = prm.substr(5);
        else return false;
        return true;
      }))
    return c.result;
  if (!c.execute) return c.result;

  if (!encode && !decode && !haveMode) {
    // An empty digest is the sign of failure, both here and in the loop below.
    if (!allHashes && HashKeyText(hash, key).digest.empty()) {
      c.Say("...wrong hash \"" + hash + "\"");
      return c.result;
    }
    std::string supported, unsupported;
    for (const std::string& h : HashNames()) {
      // An exact comparison, which is why HASH= was upper-cased while parsing.
      if (!allHashes && h != hash) continue;
      (HashKeyText(h, key).digest.empty() ? unsupported : supported) += h + " ";
    }
    if (!supported.empty()) {
      c.Say("");
      c.Say("Supported hash:");
      c.Say(supported);
    }
    if (!unsupported.empty()) {
      c.Say("");
      c.Say("Unsupported hash:");
      c.Say(unsupported);
    }
    // The digest serves as the cipher key, so the listing needs one chosen hash; beside a plain
    // HASH, CIPHER has no effect.
    if (!allHashes && cipherListing) {
      c.Say("");
      c.Say("Supported cipher (hash=" + hash + "):");
      const TDigest digest = HashKeyText(hash, key).digest;
      for (const std::string& name : CipherNames()) {
        const std::string sealed = RunCipher(name, digest, text, true);
        // Yes means the round trip returned exactly the same text, so TEXT= also decides what the
        // ciphers are tried on.
        const bool yes = RunCipher(name, digest, sealed, false) == text;
        c.Say((yes ? "Yes -> " : "No  -> ") + name);
      }
    }
    return c.result;
  }

  // At least one side is set here, so a mismatch means one is missing: ENCODE alone gives true
  // against false and ends with the message.
  if ((encode || decode) != haveMode) {
    c.Say("wrong parameters: see the \"TESTCRYP HELP\" command");
    return c.result;
  }

  if (decode) {
    if (!file.empty()) {
      TextFileResult r = ReadTextFile(file);
      if (r.ok) {
        c.Say("...loaded file " + file);
        c.Say("");
        text = r.text;
      } else {
        // Without this, a failed load would go on to decrypt TEXT= or the sample instead.
        text.clear();
        c.Say("...file " + file + " not found.");
      }
    }
    if (text.empty()) return c.result;
    for (const std::string& line : SplitLineBreaks(text)) {
      if (line.empty()) continue;
      c.Say(">>>" + DecryptText(line, key, mode) + "<<<");
      SayAlways("");
    }
    return c.result;
  }

  // Only ENCODE gets this far. The file receives the result without the >>> and <<< marks, which
  // DECODE does not strip from its lines.
  const std::string sealed = EncryptText(text, key, mode);
  c.Say(">>>" + sealed + "<<<");
  c.Say("");
  if (!file.empty()) {
    TextFileResult w = WriteTextFile(file, sealed);
    // On failure, w.text is printed as the message.
    SayAlways(w.ok ? "...created file " + file : w.text);
  }
  return c.result;
}
