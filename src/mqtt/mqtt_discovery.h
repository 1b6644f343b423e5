// Home Assistant MQTT discovery for mirrored DIM elements: one retained
// configuration message per element under "homeassistant/", so a Home
// Assistant connected to the same broker shows the elements without any
// configuration of its own.
//
// Every element belongs to one Home Assistant device per installation (the
// installation directory's name plus a random id stored in that directory,
// so ids survive moving the directory or the program). Without HA= the
// elements of a DIM the RX side lets set (SETTABLE=Y) appear as "number"
// (numeric types) or "text" (STR, DT) entities, others as "sensor"; HA=
// chooses the component per DIM or element (switch, binary_sensor, sensor,
// number, text) with unit, device class and state class.
//
// A TX side announces mirrored DIMs as they appear (also DIMs created after
// it connected) and withdraws the configurations and retained values of a
// mirrored DIM that is deleted (empty retained messages).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dim/dim_record.h"

class MqttClient;

// What HA= asks for one DIM or element.
struct ThaEntity {
  std::string component;    // switch, binary_sensor, sensor, number, text
  std::string unit;         // unit_of_measurement, empty for none
  std::string deviceClass;  // empty for none
  std::string stateClass;   // sensor: measurement, total, total_increasing; "-" none; empty: default
};

// Parses the value of HA=: entries separated by ",", each
// NAME[.index]:component[:unit[:device_class[:state_class]]]. Names are
// upper-cased; false with `err` naming the first unusable entry.
bool ParseHaOption(const std::string& value, std::map<std::string, ThaEntity>& out, std::string& err);

struct TdiscoveryElement {
  std::string nodeId;      // the installation's id (the device)
  std::string deviceName;  // the device's name
  std::string availTopic;  // the TX session's availability topic
  std::string stateTopic;  // <TOPIC>/<DIM>/<index>
  std::string dimName;
  int index = 0;
  TdimKind kind = dk_i32;
  bool settable = false;
  bool utc = false;        // DT values are UTC (else the installation's local time)
  ThaEntity ha;            // HA= for this element; empty component: the default
};

// The component an element is announced as: HA='s choice when the type and
// the side allow it, else the default. `note` explains a choice not taken.
std::string DiscoveryComponent(const TdiscoveryElement& e, std::string* note = nullptr);

// (topic, payload) of the configuration message of one element. The payload
// is a JSON object; every text in it is escaped.
std::pair<std::string, std::string> DiscoveryConfig(const TdiscoveryElement& e);

// The configuration topic of an element for `component`.
std::string DiscoveryTopic(const std::string& nodeId, const std::string& dimName, int index,
                           const std::string& component);

// `text` as a JSON string literal, quotes included. Valid UTF-8 passes as it
// is; other bytes outside ASCII are taken as Latin-1.
std::string JsonString(const std::string& text);

// The installation's device id: the installation directory's name (ids
// characters only) and a random id kept in "zolma.id" in that directory,
// made on first use. Any thread.
std::string InstallationNodeId();
// The installation directory's name ("ZOLMA " + name is the device name).
std::string InstallationName();

// The discovery state of one TX side, owned by its thread.
class DiscoveryMemory {
 public:
  // A new session: everything is announced again.
  void Reset() { announced_.clear(); }
  // Announces the mirrored DIMs not announced yet (or made again since) and
  // withdraws the ones that are gone. Returns the names withdrawn (their
  // retained values were cleared, so the mirror publishes them afresh).
  std::vector<std::string> Cycle(TdimH& dim, MqttClient& c);

 private:
  struct Announced {
    const TdimH* record = nullptr;  // compared only, never followed
    double created = 0;
    TdimKind kind = dk_unknown;
    int32_t count = 0;
    std::vector<std::string> configTopics;
    std::vector<std::string> stateTopics;
  };
  std::map<std::string, Announced> announced_;
};
