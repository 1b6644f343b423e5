// The "_xx_yy" method: IDEA in electronic code book with 16-bit words taken
// low byte first (key and data), 1 + yy nested layers of base64.
#include <crypto++/idea.h>

#include "payload/base64.h"
#include "payload/encryption.h"
#include "payload/mode_text.h"

namespace {
constexpr size_t kMaxSaltLength = 65535;

struct IdeaMode {
  bool ok = false;
  size_t s = 0;
  int passes = 0;  // extra passes
};

// fields: "", salt length, extra passes. "_" means "_10_0"; "_xx_" gets "0".
IdeaMode ParseIdeaMode(std::string_view mode, bool sending) {
  std::vector<std::string> f = SplitMode(mode);
  IdeaMode m;
  if (f.size() < 2 || !f[0].empty()) return m;
  if (f.size() == 2 && f[1].empty()) f = {"", "10", "0"};
  if (f.size() == 3 && f[2].empty()) f[2] = "0";
  if (f[1].empty()) {
    if (sending) return m;
    m.s = 0;  // a receiver then accepts only empty salts
  } else {
    m.s = SaltLengthField(f[1]);
  }
  m.passes = f.size() == 3 ? PassesField(f[2]) : 0;
  m.ok = !(sending && m.s > kMaxSaltLength);
  return m;
}

// The 16-byte IDEA key from the key text, in the library's high-byte-first
// word order.
std::string IdeaKey(std::string_view keyText) {
  if (keyText.empty()) throw PayloadError("String Key may not be empty");
  std::string k(keyText.substr(0, 16));
  k.resize(16, '\0');
  for (size_t i = 0; i < 16; i += 2) std::swap(k[i], k[i + 1]);
  return k;
}

// Runs every 8-byte block (the last one completed with zero bytes) through
// `t`, swapping the bytes of each 16-bit word on the way in and out.
std::string EcbSwapped(CryptoPP::BlockTransformation& t, std::string_view in) {
  std::string data(in);
  data.resize((data.size() + 7) / 8 * 8, '\0');
  auto* p = reinterpret_cast<CryptoPP::byte*>(data.data());
  for (size_t b = 0; b < data.size(); b += 8) {
    for (size_t i = 0; i < 8; i += 2) std::swap(p[b + i], p[b + i + 1]);
    t.ProcessBlock(p + b);
    for (size_t i = 0; i < 8; i += 2) std::swap(p[b + i], p[b + i + 1]);
  }
  return data;
}

std::string EncryptPass(std::string_view in, std::string_view keyText) {
  const std::string ct = IdeaEcbLowByteFirst(in, keyText, true);
  return ct.empty() ? "" : Base64Encode(ct);
}

std::string DecryptPass(std::string_view in, std::string_view keyText) {
  const std::string bytes = Base64DecodeLenient(in);
  if (bytes.empty()) return "";
  std::string plain = IdeaEcbLowByteFirst(bytes, keyText, false);
  plain.resize(bytes.size());  // only as many bytes as were received
  return plain;
}
}  // namespace

std::string IdeaEcbLowByteFirst(std::string_view data, std::string_view keyText, bool encrypt) {
  const std::string key = IdeaKey(keyText);
  const auto* k = reinterpret_cast<const CryptoPP::byte*>(key.data());
  if (encrypt) {
    CryptoPP::IDEA::Encryption e(k, key.size());
    return EcbSwapped(e, data);
  }
  CryptoPP::IDEA::Decryption d(k, key.size());
  return EcbSwapped(d, data);
}

std::string EncryptTextIdea(std::string_view message, std::string_view keyText, std::string_view mode) {
  const IdeaMode m = ParseIdeaMode(mode, true);
  if (!m.ok) return "";
  std::string text = Frame(message, m.s);
  for (int pass = 0; pass <= m.passes; ++pass) {
    text = EncryptPass(text, keyText);
    if (text.empty()) return "";
  }
  return text;
}

std::string DecryptTextIdea(std::string_view received, std::string_view keyText, std::string_view mode) {
  const IdeaMode m = ParseIdeaMode(mode, false);
  if (!m.ok) return "";
  std::string text(received);
  for (int pass = 0; pass <= m.passes; ++pass) {
    text = DecryptPass(text, keyText);
    if (text.empty()) return "";
  }
  return Unframe(text, m.s);
}
