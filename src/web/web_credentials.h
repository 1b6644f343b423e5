// Who may use the web server: users with a password and bearer tokens for
// scripts, each with a role, kept in one file of the installation directory.
//
// Nothing secret is kept in the clear, in the file or in memory: a password
// is kept as a salted PBKDF2-HMAC-SHA256 hash (kPasswordIterations rounds),
// a token (32 random bytes, high entropy, so a fast hash is enough) as its
// SHA-256. Comparisons of hashes take constant time. The file is written
// whole in one step, with mode 0600, never through a symlink, and read
// without following one.
//
// File format, one entry a line (fields separated by one blank):
//   user NAME ROLE pbkdf2-sha256 ITERATIONS SALT_HEX HASH_HEX
//   token NAME ROLE sha256 HASH_HEX
// Lines that do not fit are skipped (and counted), so a damaged file keeps
// what it still holds.
//
// Threads: every member function may be called from any thread; one mutex
// guards the tables. The slow hash of a login is computed outside it.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class WebRole { view = 0, operate = 1, admin = 2 };

// "view", "operate", "admin"; and back (any case), nullopt for another word.
const char* WebRoleName(WebRole role);
std::optional<WebRole> WebRoleFromName(const std::string& name);

inline constexpr int kPasswordIterations = 100000;
inline constexpr const char* kWebAuthFileName = "zolma.web.auth";

// Hex of `n` random bytes from OpenSSL's generator; empty when it fails.
std::string RandomHex(size_t n);
// SHA-256 of `text` as 64 hex digits.
std::string Sha256Hex(const std::string& text);
// PBKDF2-HMAC-SHA256 of `password` with `saltHex`, 32 bytes as hex.
std::string PasswordHashHex(const std::string& password, const std::string& saltHex, int iterations);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

// A name of a user or token: 1..32 of letters, digits, "_", "-", ".".
bool ValidWebName(const std::string& name);

struct WebPrincipal {
  std::string name;  // the user's or the token's name
  WebRole role = WebRole::view;
  bool token = false;
};

class WebCredentials {
 public:
  // Reads `path` (a missing file is an empty table). False with `err` when
  // the file is there but cannot be read; the table is then empty.
  bool Load(const std::string& path, std::string& err);
  const std::string& Path() const { return path_; }  // constant after Load

  // Adds or changes a user and writes the file. False with `err` when the
  // file cannot be written (the table is then unchanged).
  bool SetUser(const std::string& name, const std::string& password, WebRole role, std::string& err);
  // Removes a user; false when there was none or the file was not written.
  bool RemoveUser(const std::string& name, std::string& err);
  // Makes a token (replacing one of the same name) and writes the file; the
  // token's text is returned once and never kept. Empty with `err` on failure.
  std::string NewToken(const std::string& name, WebRole role, std::string& err);
  bool RevokeToken(const std::string& name, std::string& err);

  // The user when `password` is theirs, else nullopt. Costs one slow hash
  // even for an unknown user, so the time tells nothing.
  std::optional<WebPrincipal> CheckPassword(const std::string& user, const std::string& password) const;
  // The token's principal when `token` is a valid, not revoked token.
  std::optional<WebPrincipal> CheckToken(const std::string& token) const;

  // Names and roles for listings (never a hash).
  std::vector<std::pair<std::string, WebRole>> Users() const;
  std::vector<std::pair<std::string, WebRole>> Tokens() const;
  int Skipped() const;  // lines of the file left out at Load

 private:
  struct User {
    WebRole role;
    int iterations;
    std::string salt;  // hex
    std::string hash;  // hex
  };
  struct Token {
    WebRole role;
    std::string hash;  // hex of SHA-256
  };
  std::string TextLocked() const;
  bool SaveLocked(const std::string& text, std::string& err) const;
  // Removes `name` from `entries` (users_ or tokens_) and saves the file;
  // puts the entry back when the save fails. `missing`: the error when
  // there is no such entry.
  template <typename Entries>
  bool EraseAndSave(Entries& entries, const std::string& name, const char* missing, std::string& err);

  std::string path_;
  mutable std::mutex mu_;
  std::map<std::string, User> users_;    // guarded by mu_
  std::map<std::string, Token> tokens_;  // guarded by mu_
  int skipped_ = 0;                      // guarded by mu_
};
