/*
 * Keeps web sessions and failed logins in memory, with the current time supplied by the caller.
 * Sessions are stored under the SHA-256 of their id, not the id itself: Create hands the id out,
 * and Find and End hash what they get to reach the entry. For logins, Failed records times per
 * address, Allowed counts those still inside the window, and RetryAfterSeconds measures when the
 * oldest one leaves it.
 */
#include "web/web_sessions.h"

WebSession WebSessions::Create(const std::string& user, WebRole role, std::string& id, int64_t nowMs) {
  id = RandomHex(32);
  WebSession s{user, role, RandomHex(16)};
  std::string key = Sha256Hex(id);
  std::lock_guard<std::mutex> lock(mu_);
  // A full table gives up the session unused for longest, found by a scan of all entries.
  if (byHash_.size() >= kMaxSessions) {
    auto oldest = byHash_.begin();
    for (auto it = byHash_.begin(); it != byHash_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    byHash_.erase(oldest);
  }
  byHash_[key] = Entry{s, nowMs};
  return s;
}

std::optional<WebSession> WebSessions::Find(const std::string& id, int64_t nowMs) {
  if (id.size() != 64) return std::nullopt;
  std::string key = Sha256Hex(id);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = byHash_.find(key);
  if (it == byHash_.end()) return std::nullopt;
  // Each successful Find restarts the idle time. Expired entries are removed only when asked for,
  // so Count may include some.
  if (nowMs - it->second.lastUse > kSessionIdleMs) {
    byHash_.erase(it);
    return std::nullopt;
  }
  it->second.lastUse = nowMs;
  return it->second.s;
}

void WebSessions::End(const std::string& id) {
  std::string key = Sha256Hex(id);
  std::lock_guard<std::mutex> lock(mu_);
  byHash_.erase(key);
}

void WebSessions::EndUser(const std::string& user) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = byHash_.begin(); it != byHash_.end();) {
    if (it->second.s.user == user) it = byHash_.erase(it);
    else ++it;
  }
}

void WebSessions::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  byHash_.clear();
}

size_t WebSessions::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return byHash_.size();
}

// The caller holds mu_. Times are appended as failures come, so the oldest is in front.
void LoginBrake::PruneLocked(std::deque<int64_t>& d, int64_t nowMs) {
  while (!d.empty() && nowMs - d.front() >= kLoginWindowMs) d.pop_front();
}

bool LoginBrake::Allowed(const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = failures_.find(address);
  if (it == failures_.end()) return true;
  PruneLocked(it->second, nowMs);
  if (it->second.empty()) {
    failures_.erase(it);
    return true;
  }
  return static_cast<int>(it->second.size()) < kMaxFailedLogins;
}

int LoginBrake::RetryAfterSeconds(const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = failures_.find(address);
  if (it == failures_.end() || it->second.empty()) return 1;
  int64_t wait = kLoginWindowMs - (nowMs - it->second.front());
  // Rounds up to whole seconds, at least 1: 1000 ms gives 1, 1001 ms gives 2.
  return wait <= 1000 ? 1 : static_cast<int>((wait + 999) / 1000);
}

void LoginBrake::Failed(const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mu_);
  // Addresses are few in practice; a flood of distinct ones is bounded here.
  if (failures_.size() > 10000) failures_.clear();
  std::deque<int64_t>& d = failures_[address];
  PruneLocked(d, nowMs);
  d.push_back(nowMs);
}

void LoginBrake::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.clear();
}
