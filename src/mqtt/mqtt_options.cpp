/*
 * Turns the words of a link side's parameter list into a TmqttOptions and holds the topic helpers
 * that go with it. ReadMqttOptions works in three steps whose order counts: it reads the words,
 * derives what was left out from what was read, then checks the combination. The first problem
 * found stays in err and the options come back all the same, so a caller tests err before using
 * them.
 */
#include "mqtt/mqtt_options.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "interp/command.h"
#include "mqtt/mqtt_discovery.h"

namespace {
// Takes plain decimal digits only, so a sign or a blank fails. The limit of six characters holds v
// to 999999, well inside long. On failure out keeps its old value.
bool ParseNumber(const std::string& s, long lo, long hi, long& out) {
  if (s.empty() || s.size() > 6) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string HostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == 0) return "host";
  std::string h(buf);
  for (char& c : h) {
    if (c == '.') c = '-';
  }
  return h;
}

// Tells installations on one host apart: the installation directory (the
// current one: the program's own, or --dir=), hashed (FNV-1a, 32 bits) so
// the id stays short and stable. Two installations run from one program
// file therefore never share a client id.
std::string InstallationTag() {
  std::error_code ec;
  std::string path = std::filesystem::current_path(ec).string();
  if (ec) path.clear();
  uint32_t h = 2166136261u;
  // The unsigned product wraps modulo 2^32, which FNV-1a relies on. An unreadable directory leaves
  // path empty, and the tag is then the start value, 811c9dc5.
  for (unsigned char c : path) h = (h ^ c) * 16777619u;
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", h);
  return hex;
}

// Empty parts are dropped: "a,,b," gives A and B.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(',', start);
    std::string part = UpperCase(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (!part.empty()) out.push_back(part);
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// A topic to publish to: not empty, no wildcard, no NUL.
bool UsableTopic(const std::string& t) {
  return !t.empty() && t.find_first_of("+#") == std::string::npos && t.find('\0') == std::string::npos;
}

// A filter: "+" and "#" only as whole levels, "#" only last.
bool UsableFilter(const std::string& f) {
  if (f.empty() || f.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t p = f.find('/', start);
    std::string level = f.substr(start, p == std::string::npos ? std::string::npos : p - start);
    // A wildcard must be the whole level: "a/+/b" passes, "a+/b" fails because "a+" has two
    // characters. Empty levels, as in "a//b", pass.
    if (level.find_first_of("+#") != std::string::npos && level.size() != 1) return false;
    if (level == "#" && p != std::string::npos) return false;
    if (p == std::string::npos) return true;
    start = p + 1;
  }
}
}  // namespace

TmqttOptions ReadMqttOptions(const std::vector<std::string>& pars, const std::string& dimName, bool txSide,
                             std::string& err) {
  TmqttOptions o;
  err.clear();
  long n = 0;
  for (size_t i = 1; i < pars.size(); ++i) {
    const std::string& w = pars[i];
    std::string up = UpperCase(w);
    auto value = [&](size_t len) { return w.substr(len); };
    if (StartsWithNoCase(up, "SERVER=")) {
      o.server = value(7);
    } else if (StartsWithNoCase(up, "PORT=")) {
      // A refused number leaves the field as it was and reading goes on. PORT=0 is out of range,
      // which keeps 0 free to mean "not given" after the loop.
      if (!ParseNumber(value(5), 1, 65535, n)) err = err.empty() ? "bad PORT=" : err;
      else o.port = static_cast<int>(n);
    } else if (StartsWithNoCase(up, "USER=")) {
      o.user = value(5);
    } else if (StartsWithNoCase(up, "PWD=")) {
      o.pwd = value(4);
    } else if (StartsWithNoCase(up, "CLIENTID=")) {
      o.clientId = value(9);
    } else if (StartsWithNoCase(up, "KEEPALIVE=")) {
      if (!ParseNumber(value(10), 5, 65535, n)) err = err.empty() ? "bad KEEPALIVE=" : err;
      else o.keepAlive = static_cast<int>(n);
    } else if (StartsWithNoCase(up, "TLS_SSL=")) {
      o.tls = up == "TLS_SSL=Y";
    } else if (StartsWithNoCase(up, "CAFILE=")) {
      o.caFile = value(7);
    } else if (StartsWithNoCase(up, "TOPIC=")) {
      if (txSide) o.topics.clear();
      o.topics.push_back(value(6));
    } else if (StartsWithNoCase(up, "QOS=")) {
      if (!ParseNumber(value(4), 0, 2, n)) err = err.empty() ? "bad QOS=" : err;
      else o.qos = static_cast<int>(n);
    } else if (StartsWithNoCase(up, "RETAIN=")) {
      o.retain = up == "RETAIN=Y";
    } else if (StartsWithNoCase(up, "AVAIL=")) {
      o.availTopic = value(6);
    } else if (StartsWithNoCase(up, "MIRROR=")) {
      o.mirror = SplitCommas(value(7));
    } else if (StartsWithNoCase(up, "SETTABLE=")) {
      o.settable = up == "SETTABLE=Y";
    } else if (StartsWithNoCase(up, "DISCOVERY=")) {
      o.discovery = up == "DISCOVERY=Y";
    } else if (StartsWithNoCase(up, "HA=")) {
      o.ha = value(3);
    }
  }
  // Can only be settled after the loop, since TLS_SSL= may be the last word.
  if (o.port == 0) o.port = o.tls ? 8883 : 1883;
  if (o.clientId.empty()) {
    // A broker ends the older session when a second client connects with the same id, so the
    // suffix keeps the two sides of one DIM apart.
    o.clientId = "zolma-" + HostName() + "-" + InstallationTag() + "-" + dimName + (txSide ? "-tx" : "-rx");
  }
  if (o.availTopic.empty()) o.availTopic = "zolma/" + o.clientId + "/availability";
  if (!err.empty()) return o;
  if (o.server.empty()) {
    err = "SERVER= missing";
  } else if (!UsableTopic(o.availTopic)) {
    // The default topic contains the client id, so CLIENTID=a+b without AVAIL= also ends here.
    err = "bad AVAIL=";
  } else if (txSide && !o.topics.empty() && !UsableTopic(o.topics.back())) {
    err = "bad TOPIC=";
  } else if (txSide && o.topics.empty() && !o.mirror.empty()) {
    err = "MIRROR= needs TOPIC=";
  } else if (txSide && !o.ha.empty()) {
    std::map<std::string, ThaEntity> ha;
    // A trial run for err alone: the parsed map is dropped and o.ha stays text.
    ParseHaOption(o.ha, ha, err);
  } else if (!txSide) {
    for (const std::string& f : o.topics) {
      if (!UsableFilter(f)) err = err.empty() ? "bad TOPIC=" + f : err;
    }
  }
  return o;
}

// Walks both texts level by level; f and t are the starts of the current levels, and t turns npos
// once the topic is used up.
bool MqttTopicMatches(const std::string& filter, const std::string& topic) {
  if (!topic.empty() && topic[0] == '$' && (filter.empty() || filter[0] == '+' || filter[0] == '#')) return false;
  size_t f = 0, t = 0;
  for (;;) {
    size_t fe = filter.find('/', f);
    std::string fl = filter.substr(f, fe == std::string::npos ? std::string::npos : fe - f);
    if (fl == "#") return true;
    if (t == std::string::npos) return false;  // topic ended before the filter
    size_t te = topic.find('/', t);
    std::string tl = topic.substr(t, te == std::string::npos ? std::string::npos : te - t);
    if (fl != "+" && fl != tl) return false;
    // The last filter level must meet the last topic level: "a/+" matches "a/b" but not "a/b/c".
    if (fe == std::string::npos) return te == std::string::npos;
    f = fe + 1;
    t = te == std::string::npos ? std::string::npos : te + 1;
    if (t == std::string::npos) {
      // "a/#" matches "a" too: only a last "#" level may follow.
      return filter.substr(f) == "#";
    }
  }
}

// "TOPIC=a/b on" gives topic "a/b" and leaves "on". Without a blank msg ends up empty; "TOPIC= on"
// gives an empty topic, for which MqttSend uses the side's own.
bool TakeTopicWord(std::string& msg, std::string& topic) {
  if (!StartsWithNoCase(msg, "TOPIC=")) return false;
  size_t end = msg.find(' ');
  topic = msg.substr(6, end == std::string::npos ? std::string::npos : end - 6);
  msg.erase(0, end == std::string::npos ? msg.size() : end + 1);
  return true;
}
