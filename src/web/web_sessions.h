// Browser sessions of the web server and the brake on login attempts.
//
// A session is made by a login: a random id (the cookie's value, 32 bytes as
// hex) and a random CSRF token the page sends back with every change. Only
// the id's SHA-256 is kept, so the table itself holds nothing a thief could
// present. Sessions end on logout, after kSessionIdleMs without use, when
// their user is removed or changed, or when the table is full (the least
// recently used goes).
//
// Failed logins are counted per client address over the last minute; past
// kMaxFailedLogins every login from that address is refused (429) until the
// oldest failure is a minute old.
//
// Threads: any thread; one mutex guards each table, held for table work only.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "web/web_credentials.h"

inline constexpr int64_t kSessionIdleMs = 8LL * 3600 * 1000;
inline constexpr size_t kMaxSessions = 1000;
inline constexpr int kMaxFailedLogins = 5;
inline constexpr int64_t kLoginWindowMs = 60 * 1000;

struct WebSession {
  std::string user;
  WebRole role = WebRole::view;
  std::string csrf;
};

class WebSessions {
 public:
  // A new session; `id` receives the cookie value.
  WebSession Create(const std::string& user, WebRole role, std::string& id, int64_t nowMs);
  // The session of a cookie value, touched; nullopt when unknown or expired.
  std::optional<WebSession> Find(const std::string& id, int64_t nowMs);
  void End(const std::string& id);
  // Every session of `user` ends (a removed user, a changed password or role).
  void EndUser(const std::string& user);
  void Clear();
  size_t Count() const;

 private:
  struct Entry {
    WebSession s;
    int64_t lastUse;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> byHash_;  // guarded by mu_; key: SHA-256 hex of the id
};

class LoginBrake {
 public:
  // True when a login from `address` may be tried now.
  bool Allowed(const std::string& address, int64_t nowMs);
  // Seconds until the next attempt is allowed (at least 1).
  int RetryAfterSeconds(const std::string& address, int64_t nowMs);
  void Failed(const std::string& address, int64_t nowMs);
  void Clear();

 private:
  void PruneLocked(std::deque<int64_t>& d, int64_t nowMs);
  std::mutex mu_;
  std::map<std::string, std::deque<int64_t>> failures_;  // guarded by mu_
};
