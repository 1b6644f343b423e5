// Home Assistant MQTT discovery for mirrored DIM elements: one retained
// configuration message per element under "homeassistant/", so a Home
// Assistant connected to the same broker shows the elements without any
// configuration of its own. Elements of a DIM the RX side lets set
// (SETTABLE=Y) appear as "number" (numeric types) or "text" (STR) entities
// with the set topic as their command topic; others as "sensor".
#pragma once
#include <string>
#include <utility>
#include <vector>

struct TdiscoveryElement {
  std::string clientId;    // the TX session's client id (the device)
  std::string availTopic;  // the TX session's availability topic
  std::string stateTopic;  // <TOPIC>/<DIM>/<index>
  std::string dimName;
  int index = 0;
  bool numeric = true;
  bool settable = false;
};

// (topic, payload) of the configuration message of one element. The payload
// is a JSON object; every text in it is escaped.
std::pair<std::string, std::string> DiscoveryConfig(const TdiscoveryElement& e);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);
