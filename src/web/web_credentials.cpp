/*
 * Keeps the web server's users and tokens in two maps, checks logins against them and writes them
 * to one text file. Load fills the maps and sets the path that later saves use, so it must come
 * first. A change takes gSaveMu, alters the map and builds the file text under mu_, then writes
 * with mu_ released; when the write fails the old state is put back. CheckPassword and CheckToken
 * take just mu_, so a slow disk does not hold up logins.
 */
#include "web/web_credentials.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/text.h"
#include "platform/safe_file.h"

namespace {
constexpr size_t kMaxAuthFile = 1 << 20;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Writers (the WEB command) are serialised here, so two changes never write
// the file at once; readers never take it, so it may be held across the
// write.
std::mutex gSaveMu;

std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Takes lower-case digits, the form Hex writes: "1f" gives 1 * 16 + 15 = 31, while "1F" is
// refused. On failure `out` may hold the bytes read so far.
bool FromHex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

bool IsHexOf(const std::string& s, size_t bytes) {
  std::vector<unsigned char> b;
  return s.size() == bytes * 2 && FromHex(s, b);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  std::string w;
  while (in >> w) f.push_back(w);
  return f;
}
}  // namespace

// A value outside the enum reads as view, the lowest role.
const char* WebRoleName(WebRole role) {
  switch (role) {
    case WebRole::admin: return "admin";
    case WebRole::operate: return "operate";
    default: return "view";
  }
}

std::optional<WebRole> WebRoleFromName(const std::string& name) {
  std::string up = UpperCase(name);
  if (up == "VIEW") return WebRole::view;
  if (up == "OPERATE") return WebRole::operate;
  if (up == "ADMIN") return WebRole::admin;
  return std::nullopt;
}

std::string RandomHex(size_t n) {
  std::vector<unsigned char> b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) return std::string();
  return Hex(b.data(), n);
}

std::string Sha256Hex(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return Hex(d, sizeof d);
}

std::string PasswordHashHex(const std::string& password, const std::string& saltHex, int iterations) {
  std::vector<unsigned char> salt;
  // A salt that is not hex or a count below 1 gives an empty text, which SetUser and CheckPassword
  // take as a failure and not as a hash.
  if (!FromHex(saltHex, salt) || iterations < 1) return std::string();
  unsigned char out[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), sizeof out, out) != 1)
    return std::string();
  std::string hex = Hex(out, sizeof out);
  // A plain memset of a buffer that is not read again may be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(out, sizeof out);
  return hex;
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool ValidWebName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

bool WebCredentials::Load(const std::string& path, std::string& err) {
  std::string data;
  long long size = 0;
  FileTake t = ReadRegularFile(path, kMaxAuthFile, data, size, err);
  std::lock_guard<std::mutex> lock(mu_);
  path_ = path;
  // Cleared before the result is looked at, so a missing or unreadable file leaves empty tables,
  // not the entries of an earlier load.
  users_.clear();
  tokens_.clear();
  skipped_ = 0;
  if (t == FileTake::missing) return true;
  if (t != FileTake::ok) {
    if (t == FileTake::notRegular) err = "not a regular file";
    if (t == FileTake::tooBig) err = "file too big";
    return false;
  }
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Fields(line);
    if (f.empty()) continue;
    // The role is the third field in both kinds of line, so it is read once ahead of the tests; a
    // line too short to have one gets none and is skipped.
    std::optional<WebRole> role = f.size() > 2 ? WebRoleFromName(f[2]) : std::nullopt;
    // Eight digits at most keep std::stoi within an int. A count of 0 passes this test but not the
    // one below, and falls through to the skip counter. Of two lines with the same name the later
    // one wins.
    if (f[0] == "user" && f.size() == 7 && ValidWebName(f[1]) && role && f[3] == "pbkdf2-sha256" &&
        f[4].size() < 9 && f[4].find_first_not_of("0123456789") == std::string::npos && IsHexOf(f[5], kSaltBytes) &&
        IsHexOf(f[6], kHashBytes)) {
      int iterations = std::stoi(f[4]);
      if (iterations >= 1) {
        users_[f[1]] = User{*role, iterations, f[5], f[6]};
        continue;
      }
    } else if (f[0] == "token" && f.size() == 5 && ValidWebName(f[1]) && role && f[3] == "sha256" &&
               IsHexOf(f[4], kHashBytes)) {
      tokens_[f[1]] = Token{*role, f[4]};
      continue;
    }
    ++skipped_;
  }
  return true;
}

// The caller holds mu_. The field order must match what Load expects, so the two change together.
std::string WebCredentials::TextLocked() const {
  std::string text;
  for (const auto& [name, u] : users_)
    text += "user " + name + " " + WebRoleName(u.role) + " pbkdf2-sha256 " + std::to_string(u.iterations) + " " +
            u.salt + " " + u.hash + "\n";
  for (const auto& [name, t] : tokens_) text += "token " + name + " " + WebRoleName(t.role) + " sha256 " + t.hash + "\n";
  return text;
}

// The file is made empty first (nothing secret in it yet), restricted to its
// owner, and only then replaced by the content, which keeps those bits.
bool WebCredentials::SaveLocked(const std::string& text, std::string& err) const {
  struct stat st;
  // lstat looks at a symlink itself, so one in place of the file is refused as not regular instead
  // of being followed.
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      err = std::strerror(errno);
      return false;
    }
    if (!CreateFileExclusive(path_, "", err)) return false;
  } else if (!S_ISREG(st.st_mode)) {
    err = "not a regular file";
    return false;
  }
  // The file may have been swapped since lstat: O_NOFOLLOW refuses a symlink, O_NONBLOCK keeps a
  // FIFO from blocking the open, and fstat checks the file that was really opened.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool chmodOk = regular && ::fchmod(fd, 0600) == 0;
  // Saved at once, because close may change errno.
  int e = errno;
  ::close(fd);
  if (!chmodOk) {
    err = regular ? std::strerror(e) : "not a regular file";
    return false;
  }
  return ReplaceFileAtomically(path_, text, err);
}

// Salt and hash are made before any lock is taken, as the PBKDF2 rounds are slow and would hold up
// others. A fresh salt is drawn at each change, so the same password gives a different hash.
bool WebCredentials::SetUser(const std::string& name, const std::string& password, WebRole role, std::string& err) {
  std::string salt = RandomHex(kSaltBytes);
  if (salt.empty()) {
    err = "no random numbers";
    return false;
  }
  std::string hash = PasswordHashHex(password, salt, kPasswordIterations);
  if (hash.empty()) {
    err = "hash failed";
    return false;
  }
  std::lock_guard<std::mutex> save(gSaveMu);
  std::string text;
  User before{};
  bool had;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = users_.find(name);
    had = it != users_.end();
    if (had) before = it->second;
    // The new entry counts for logins from here on, before the file is written; a failed save
    // below undoes it.
    users_[name] = User{role, kPasswordIterations, salt, hash};
    text = TextLocked();
  }
  if (SaveLocked(text, err)) return true;
  // gSaveMu is still held, so no other writer has changed the table since, and the old entry can
  // be put back without losing a change.
  std::lock_guard<std::mutex> lock(mu_);
  if (had) users_[name] = before;
  else users_.erase(name);
  return false;
}

// Serves both maps: `before` takes its type from the map, so it holds a User or a Token. An
// unknown name ends before anything is written.
template <typename Entries>
bool WebCredentials::EraseAndSave(Entries& entries, const std::string& name, const char* missing, std::string& err) {
  std::lock_guard<std::mutex> save(gSaveMu);
  std::string text;
  typename Entries::mapped_type before;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries.find(name);
    if (it == entries.end()) {
      err = missing;
      return false;
    }
    before = it->second;
    entries.erase(it);
    text = TextLocked();
  }
  if (SaveLocked(text, err)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  entries[name] = before;
  return false;
}

bool WebCredentials::RemoveUser(const std::string& name, std::string& err) {
  return EraseAndSave(users_, name, "no such user", err);
}

std::string WebCredentials::NewToken(const std::string& name, WebRole role, std::string& err) {
  std::string token = RandomHex(32);
  if (token.empty()) {
    err = "no random numbers";
    return std::string();
  }
  std::lock_guard<std::mutex> save(gSaveMu);
  std::string text;
  Token before{};
  bool had;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tokens_.find(name);
    had = it != tokens_.end();
    if (had) before = it->second;
    // Just the hash goes into the table. An entry of the same name is replaced, so its old token
    // stops working at once, unless the save fails and the entry is put back.
    tokens_[name] = Token{role, Sha256Hex(token)};
    text = TextLocked();
  }
  if (SaveLocked(text, err)) return token;
  std::lock_guard<std::mutex> lock(mu_);
  if (had) tokens_[name] = before;
  else tokens_.erase(name);
  return std::string();
}

bool WebCredentials::RevokeToken(const std::string& name, std::string& err) {
  return EraseAndSave(tokens_, name, "no such token", err);
}

std::optional<WebPrincipal> WebCredentials::CheckPassword(const std::string& user, const std::string& password) const {
  // Values for a name that is not in the table: the salt is valid hex of the usual length, so
  // PasswordHashHex does its full work instead of returning early. `known` then refuses the login
  // whatever the hash is.
  User u{WebRole::view, kPasswordIterations, std::string(kSaltBytes * 2, '0'), std::string()};
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = users_.find(user);
    if (it != users_.end()) {
      u = it->second;
      known = true;
    }
  }
  std::string hash = PasswordHashHex(password, u.salt, u.iterations);
  if (!known || hash.empty() || !SameSecret(hash, u.hash)) return std::nullopt;
  return WebPrincipal{user, u.role, false};
}

std::optional<WebPrincipal> WebCredentials::CheckToken(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  std::string hash = Sha256Hex(token);
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<WebPrincipal> found;
  for (const auto& [name, t] : tokens_) {
    // The loop goes on after a match, so its length does not show where in the table the token
    // was.
    if (SameSecret(hash, t.hash)) found = WebPrincipal{name, t.role, true};
  }
  return found;
}

std::vector<std::pair<std::string, WebRole>> WebCredentials::Users() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<std::string, WebRole>> out;
  for (const auto& [name, u] : users_) out.emplace_back(name, u.role);
  return out;
}

std::vector<std::pair<std::string, WebRole>> WebCredentials::Tokens() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<std::string, WebRole>> out;
  for (const auto& [name, t] : tokens_) out.emplace_back(name, t.role);
  return out;
}

int WebCredentials::Skipped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return skipped_;
}
