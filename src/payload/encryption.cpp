#include "payload/encryption.h"

#include "payload/ciphers.h"
#include "payload/hashes.h"
#include "payload/mode_text.h"
#include "payload/salt.h"

namespace {
// Salt lengths above this are refused when sending: they could only exhaust
// memory, and no receiver's range check needs them.
constexpr size_t kMaxSaltLength = 65535;

// The cipher/hash mode completed: AES_SHA256_10_0 for fewer than two fields,
// _10_0 appended to two, three or more unchanged.
std::vector<std::string> CompleteCipherMode(std::string_view mode) {
  std::vector<std::string> f = SplitMode(mode);
  if (f.size() < 2) return {"AES", "SHA256", "10", "0"};
  if (f.size() == 2) {
    f.emplace_back("10");
    f.emplace_back("0");
  }
  return f;
}
}  // namespace

std::string Frame(std::string_view message, size_t s) {
  std::string text = DrawSalt(s);
  text += '!';
  text += message;
  text += '!';
  text += DrawSalt(s);
  return text;
}

std::string Unframe(std::string_view text, size_t s) {
  auto edge = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  const size_t first = text.find('!');
  const size_t last = text.rfind('!');
  if (first == std::string_view::npos || first == last) return "";  // fewer than three pieces
  const size_t salt1 = first;
  const size_t salt2 = text.size() - last - 1;
  if (salt1 < s / 2 || salt1 > s || salt2 < s / 2 || salt2 > s) return "";
  return std::string(text.substr(first + 1, last - first - 1));
}

std::string EncryptText(std::string_view message, std::string_view keyText, std::string_view mode) {
  const std::vector<std::string> f = CompleteCipherMode(mode);
  if (f[0].empty() || f[1].empty() || f[2].empty()) return "";
  const size_t s = SaltLengthField(f[2]);
  // Refuse every message whose longest possible frame would not fit, so a
  // message is either always sent or never, whatever salts are drawn.
  if (s > kMaxSaltLength || message.size() + 2 + 2 * s > kMaxCipherBytes) return "";
  const HashResult h = HashKeyText(f[1], keyText);
  if (h.digest.empty()) return "";
  return RunCipher(f[0], h.digest, Frame(message, s), true);
}

std::string DecryptText(std::string_view received, std::string_view keyText, std::string_view mode) {
  const std::vector<std::string> f = CompleteCipherMode(mode);
  if (f[0].empty() || f[1].empty()) return "";
  const size_t s = (f.size() >= 3 && !f[2].empty()) ? SaltLengthField(f[2]) : 0;
  const HashResult h = HashKeyText(f[1], keyText);
  if (h.digest.empty()) return "";
  const std::string plain = RunCipher(f[0], h.digest, received, false);
  if (plain.empty()) return "";
  return Unframe(plain, s);
}
