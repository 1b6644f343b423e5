#include "mqtt/mqtt_discovery.h"

#include <cstdio>

namespace {
// Discovery ids take letters, digits, "_" and "-" only.
std::string IdText(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  return out;
}
}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x80) {
          // Bytes outside ASCII are not assumed to be UTF-8: each is sent
          // as the code point of the same number (Latin-1).
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::pair<std::string, std::string> DiscoveryConfig(const TdiscoveryElement& e) {
  std::string component = !e.settable ? "sensor" : (e.numeric ? "number" : "text");
  std::string node = IdText(e.clientId);
  std::string object = IdText(e.dimName) + "_" + std::to_string(e.index);
  std::string topic = "homeassistant/" + component + "/" + node + "/" + object + "/config";
  std::string p = "{\"name\":" + JsonString(e.dimName + "." + std::to_string(e.index));
  p += ",\"unique_id\":" + JsonString(node + "_" + object);
  p += ",\"state_topic\":" + JsonString(e.stateTopic);
  p += ",\"availability_topic\":" + JsonString(e.availTopic);
  if (e.settable) {
    p += ",\"command_topic\":" + JsonString(e.stateTopic + "/set");
    if (e.numeric) p += ",\"min\":-1e15,\"max\":1e15,\"step\":0.001,\"mode\":\"box\"";
  }
  p += ",\"device\":{\"identifiers\":[" + JsonString(node) + "],\"name\":" + JsonString("ZOLMA " + e.clientId) +
       ",\"manufacturer\":\"ZOLMA\"}}";
  return {topic, p};
}
