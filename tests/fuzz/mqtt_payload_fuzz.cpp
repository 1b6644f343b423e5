// The MQTT receive path against arbitrary payloads: the payload becomes
// lines decoded as compressed and base64 text (the options a side has),
// and the topic filter matcher agrees with libmosquitto's on every valid
// filter/topic pair made from the input. Never a crash.
#include <mosquitto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mqtt/mqtt_link.h"
#include "mqtt/mqtt_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> kOptions[] = {
      {"MQTT"}, {"MQTT", "ZIP=Y"}, {"MQTT", "ENC=B64"}, {"MQTT", "ENC=B64", "ZIP=Y"}};
  std::vector<std::string> notes;
  const auto& pars = kOptions[size ? data[0] & 3 : 0];
  std::vector<std::string> lines = MqttPayloadLines(pars, in, notes);
  for (const std::string& l : lines) {
    if (l.empty()) std::abort();  // empty lines are never queued
  }
  size_t cut = in.find('\n');
  if (cut != std::string::npos) {
    std::string filter = in.substr(0, cut), topic = in.substr(cut + 1);
    if (filter.find('\0') == std::string::npos && topic.find('\0') == std::string::npos &&
        mosquitto_sub_topic_check(filter.c_str()) == MOSQ_ERR_SUCCESS &&
        mosquitto_pub_topic_check(topic.c_str()) == MOSQ_ERR_SUCCESS) {
      bool lib = false;
      if (mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &lib) == MOSQ_ERR_SUCCESS &&
          lib != MqttTopicMatches(filter, topic)) {
        std::abort();
      }
    }
  }
  return 0;
}
