/*
 * Applies a link's encoding and compression to one text in place, as the parameter list directs.
 * Sending encodes and then compresses, and receiving undoes this in reverse order. Compression
 * errors are caught and reported through `err`, while exceptions from the encryption calls pass on
 * to the caller.
 */
#include "payload/link_codec.h"

#include "base/text.h"
#include "payload/base64.h"
#include "payload/compression.h"
#include "payload/encryption.h"

namespace {
// The first ENC= value from element 1 on that is B64 or CRYP, upper-cased; empty if none.
std::string EncMode(const std::vector<std::string>& pars) {
  // An unrecognised value does not end the search: "ENC=_B64" followed by "ENC=b64" gives "B64".
  for (size_t i = 1; i < pars.size(); ++i) {
    if (!StartsWithNoCase(pars[i], "ENC=")) continue;
    std::string v = UpperCase(pars[i].substr(4));
    if (v == "B64" || v == "CRYP") return v;
  }
  return "";
}

bool Zip(const std::vector<std::string>& pars) {
  for (size_t i = 1; i < pars.size(); ++i) {
    // The whole parameter must match, and a later "ZIP=N" does not switch it off again.
    if (UpperCase(pars[i]) == "ZIP=Y") return true;
  }
  return false;
}

// The value of the last parameter (element 1 on) starting with `prefix`.
std::string LastValue(const std::vector<std::string>& pars, const char* prefix) {
  std::string v;
  const size_t n = std::char_traits<char>::length(prefix);
  for (size_t i = 1; i < pars.size(); ++i) {
    // A later empty value also replaces an earlier one: "KEY=a" then "KEY=" gives "".
    if (StartsWithNoCase(pars[i], prefix)) v = pars[i].substr(n);
  }
  return v;
}
}  // namespace

bool LinkEncodeMessage(const std::vector<std::string>& pars, std::string& msg, std::string& err) {
  const std::string mode = EncMode(pars);
  if (mode == "B64") {
    msg = Base64Encode(msg);
  } else if (mode == "CRYP") {
    // The key keeps its case; only the mode is upper-cased.
    const std::string key = LastValue(pars, "KEY=");
    const std::string kmod = UpperCase(LastValue(pars, "KMOD="));
    msg = (!kmod.empty() && kmod[0] == '_') ? EncryptTextIdea(msg, key, kmod) : EncryptText(msg, key, kmod);
    // An empty result is the failure sign here, so nothing is compressed or sent after it.
    if (msg.empty()) {
      // The mode (KMOD=) is a secret like the key: the message does not name it.
      err = "ERR_CRYP: message not encrypted";
      return false;
    }
  }
  if (Zip(pars)) {
    try {
      msg = CompressText(msg);
    } catch (const PayloadError& e) {
      err = std::string("ERR_ZIP: ") + e.what();
      return false;
    }
  }
  return true;
}

bool LinkDecodeLine(const std::vector<std::string>& pars, std::string& line, std::string& err) {
  if (Zip(pars)) {
    try {
      line = DecompressText(line);
    } catch (const PayloadError& e) {
      err = std::string("ERR_ZIP: ") + e.what();
      // With this, `line` is empty on each path that returns false.
      line.clear();
      return false;
    }
  }
  const std::string mode = EncMode(pars);
  if (mode == "B64") {
    line = Base64DecodeLenient(line);
  } else if (mode == "CRYP") {
    const std::string key = LastValue(pars, "KEY=");
    const std::string kmod = UpperCase(LastValue(pars, "KMOD="));
    line = (!kmod.empty() && kmod[0] == '_') ? DecryptTextIdea(line, key, kmod) : DecryptText(line, key, kmod);
    if (line.empty()) {
      err = "ERR_CRYP: line not decrypted";
      return false;
    }
  }
  // Catches an empty Base64 result, and also a line that decompressed to nothing when no encoding
  // is set.
  if (line.empty()) {
    err = "ERR_DECODE: empty line";
    return false;
  }
  return true;
}
