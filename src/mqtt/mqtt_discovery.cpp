/*
 * Announces mirrored DIMs to Home Assistant through MQTT discovery: every element gets a retained
 * JSON configuration naming its state topic, and an empty retained message takes it back.
 * DiscoveryMemory::Cycle drives this by reading the HA= entries, filling one TdiscoveryElement per
 * DIM element, letting DiscoveryConfig build topic and payload, and publishing them through the
 * MqttClient. What was announced is remembered in announced_, so an unchanged DIM costs nothing on
 * the next call and a vanished one can be withdrawn. The ids rest on InstallationNodeId, which
 * keeps its random part in a file so that entities stay the same after a restart.
 */
#include "mqtt/mqtt_discovery.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

#include "base/text.h"
#include "comm/connection.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/lists.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_options.h"
#include "platform/safe_file.h"
#include "process/main_proc_state.h"

namespace {
// Serves both as the list of names HA= accepts and as the list of topics Cycle clears; a name
// added here also needs its branch in DiscoveryConfig.
const char* const kComponents[] = {"switch", "binary_sensor", "sensor", "number", "text"};

// Discovery ids take letters, digits, "_" and "-" only.
std::string IdText(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // Works byte by byte: a letter of two UTF-8 bytes becomes "__".
    out.push_back(ok ? c : '_');
  }
  return out;
}

// Checks the lead bytes and that each is followed by its continuation bytes; `n` is how many must
// follow. JsonString uses the answer to choose between UTF-8 and Latin-1.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) n = 0;
    else if (c >= 0xc2 && c <= 0xdf) n = 1;
    else if (c >= 0xe0 && c <= 0xef) n = 2;
    else if (c >= 0xf0 && c <= 0xf4) n = 3;
    else return false;
    // The last continuation byte must lie inside the text: a lone 0xc3 at the end has n = 1 and i
    // + 1 equal to the size, so it fails here before being read past.
    if (i + n >= s.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// Every kind but these two counts as a number, so only data kinds may be passed; Cycle checks
// IsDataKind beforehand.
bool Numeric(TdimKind k) { return k != dk_str && k != dk_dt; }
bool Integer(TdimKind k) { return Numeric(k) && k != dk_r32 && k != dk_r64; }

// min and max of an element type as JSON numbers.
std::pair<const char*, const char*> Range(TdimKind k) {
  switch (k) {
    case dk_byte: return {"0", "255"};
    case dk_i16: return {"-32768", "32767"};
    case dk_u16: return {"0", "65535"};
    case dk_i32: return {"-2147483648", "2147483647"};
    case dk_u32: return {"0", "4294967295"};
    case dk_i64: return {"-9223372036854775808", "9223372036854775807"};
    case dk_u64: return {"0", "18446744073709551615"};
    // Taken by the real types. The limits are text so that the 64-bit ones reach the JSON digit
    // for digit.
    default: return {"-1e15", "1e15"};
  }
}

// Empty fields are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty field.
// The result therefore has at least one element, which ParseHaOption needs for f[0].
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// Changes ASCII letters only, whatever the locale.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Used when HA= names no component and as the fallback for one that does not suit the type.
std::string DefaultComponent(const TdiscoveryElement& e) {
  return !e.settable ? "sensor" : (Numeric(e.kind) ? "number" : "text");
}

std::mutex gIdMu;
std::string gNodeId;  // guarded by gIdMu; made once

std::string DirectoryName() {
  std::error_code ec;
  // The error_code form does not throw; on failure, or in a root directory whose file name is
  // empty, the fixed name below is used.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::string name = ec ? std::string() : cwd.filename().string();
  return name.empty() ? std::string("zolma") : name;
}
}  // namespace

// Reads "name:component[:unit[:device class[:state class]]]" entries. "t1.0:Sensor:kW:Power" is
// stored under "T1.0" with component "sensor", unit "kW" and device class "power". The unit keeps
// its case because Home Assistant tells units apart by it. On false, `out` still holds the entries
// before the bad one.
bool ParseHaOption(const std::string& value, std::map<std::string, ThaEntity>& out, std::string& err) {
  out.clear();
  for (const std::string& entry : Split(value, ',')) {
    // Lets an empty option or a trailing comma pass.
    if (entry.empty()) continue;
    std::vector<std::string> f = Split(entry, ':');
    ThaEntity e;
    std::string name = UpperCase(f[0]);
    if (f.size() < 2 || f.size() > 5 || name.empty()) {
      err = "bad HA=" + entry;
      return false;
    }
    e.component = Lower(f[1]);
    bool known = false;
    for (const char* c : kComponents) known = known || e.component == c;
    if (!known) {
      err = "bad HA=" + entry + " (component: switch, binary_sensor, sensor, number, text)";
      return false;
    }
    if (f.size() > 2) e.unit = f[2];
    if (f.size() > 3) e.deviceClass = Lower(f[3]);
    if (f.size() > 4) {
      e.stateClass = Lower(f[4]);
      // An empty state class leaves the choice to DiscoveryConfig; "-" means that none is to be
      // sent.
      if (e.stateClass != "measurement" && e.stateClass != "total" && e.stateClass != "total_increasing" &&
          e.stateClass != "-" && !e.stateClass.empty()) {
        err = "bad HA=" + entry + " (state class: measurement, total, total_increasing, -)";
        return false;
      }
    }
    for (const std::string& t : {e.unit, e.deviceClass}) {
      if (t.find_first_of("\"\\") != std::string::npos) {
        err = "bad HA=" + entry;
        return false;
      }
    }
    // When a name appears twice, the later entry wins.
    out[name] = e;
  }
  return true;
}

std::string JsonString(const std::string& text) {
  const bool utf8 = ValidUtf8(text);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) {
          // Text that is not UTF-8 is taken as Latin-1: each byte is sent
          // as the code point of the same number.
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

// Returns the wanted component if the element can carry it, otherwise a substitute with the reason
// in `note`, which may be null. The type is tested before SETTABLE=, so "number" on a DIM of type
// STR becomes "text" when settable and "sensor" when not.
std::string DiscoveryComponent(const TdiscoveryElement& e, std::string* note) {
  const std::string& want = e.ha.component;
  if (want.empty()) return DefaultComponent(e);
  auto refuse = [&](const std::string& why, const std::string& instead) {
    if (note) *note = "HA " + e.dimName + "." + std::to_string(e.index) + ": " + want + " " + why + ", " + instead + " used";
    return instead;
  };
  if (want == "sensor") return want;
  if ((want == "switch" || want == "binary_sensor" || want == "number") && !Numeric(e.kind)) {
    return refuse("needs a numeric type", DefaultComponent(e));
  }
  if (want == "text" && Numeric(e.kind)) return refuse("needs type STR or DT", DefaultComponent(e));
  if (want == "binary_sensor") return want;
  // switch, number and text write the element: the RX side must take sets.
  if (!e.settable) return refuse("needs SETTABLE=Y on the RX side", want == "switch" ? "binary_sensor" : "sensor");
  return want;
}

// For node "plant_1", DIM "T1", index 0 and "sensor" this gives
// "homeassistant/sensor/plant_1/T1_0/config". The component is part of the topic, so changing it
// changes the topic.
std::string DiscoveryTopic(const std::string& nodeId, const std::string& dimName, int index,
                           const std::string& component) {
  return "homeassistant/" + component + "/" + IdText(nodeId) + "/" + IdText(dimName) + "_" + std::to_string(index) +
         "/config";
}

std::pair<std::string, std::string> DiscoveryConfig(const TdiscoveryElement& e) {
  // Asked again without a note; it gives the same answer as in Cycle, as it depends on the element
  // alone.
  const std::string component = DiscoveryComponent(e);
  const std::string node = IdText(e.nodeId);
  const std::string object = IdText(e.dimName) + "_" + std::to_string(e.index);
  std::string p = "{\"name\":" + JsonString(e.dimName + "." + std::to_string(e.index));
  // The id does not contain the component, which is why Cycle clears the topics of the other
  // components.
  p += ",\"unique_id\":" + JsonString(node + "_" + object);
  p += ",\"state_topic\":" + JsonString(e.stateTopic);
  p += ",\"availability_topic\":" + JsonString(e.availTopic);
  const std::string command = ",\"command_topic\":" + JsonString(e.stateTopic + "/set");
  const std::string onOff = ",\"payload_on\":\"1\",\"payload_off\":\"0\"";
  if (component == "switch") {
    p += command + onOff + ",\"state_on\":\"1\",\"state_off\":\"0\"";
  } else if (component == "binary_sensor") {
    p += onOff;
  } else if (component == "number") {
    auto [lo, hi] = Range(e.kind);
    // A dk_byte element gets min 0, max 255 and step 1; real types get steps of 0.001.
    p += command + ",\"min\":" + lo + ",\"max\":" + hi + ",\"step\":" + (Integer(e.kind) ? "1" : "0.001") +
         ",\"mode\":\"box\"";
  } else if (component == "text") {
    p += command + ",\"min\":0,\"max\":255,\"mode\":\"text\"";
  }
  std::string deviceClass = e.ha.deviceClass;
  if (component == "sensor" && e.kind == dk_dt) {
    // Element text YYYY.MM.DD.HH.mm.ss.zzz as ISO 8601 for a timestamp
    // sensor: UTC values carry their offset, local ones take Home
    // Assistant's time zone (the installation's, as a rule).
    deviceClass = "timestamp";
    // The template cuts by fixed positions and "~" joins as text: "2024.03.05.14.07.09.250"
    // becomes "2024-03-05T14:07:09.250".
    std::string iso =
        "value[0:4] ~ '-' ~ value[5:7] ~ '-' ~ value[8:10] ~ 'T' ~ value[11:13] ~ ':' ~ value[14:16] ~ ':' ~ "
        "value[17:19] ~ '.' ~ value[20:23]";
    p += ",\"value_template\":" +
         JsonString(e.utc ? "{{ as_datetime(" + iso + " ~ '+00:00') }}" : "{{ as_local(as_datetime(" + iso + ")) }}");
  }
  // A unit given for another component is left out without a note.
  if (!e.ha.unit.empty() && (component == "sensor" || component == "number")) {
    p += ",\"unit_of_measurement\":" + JsonString(e.ha.unit);
  }
  if (!deviceClass.empty()) p += ",\"device_class\":" + JsonString(deviceClass);
  if (component == "sensor" && Numeric(e.kind)) {
    // Statistics and graphs in Home Assistant need a state class.
    std::string sc = e.ha.stateClass.empty() ? "measurement" : e.ha.stateClass;
    // A numeric sensor without a state class gets "measurement"; "-" suppresses the key, for
    // numbers that are no measurements.
    if (sc != "-") p += ",\"state_class\":" + JsonString(sc);
  }
  // The shared identifier makes Home Assistant group all elements of the installation under one
  // device.
  p += ",\"device\":{\"identifiers\":[" + JsonString(node) + "],\"name\":" + JsonString(e.deviceName) +
       ",\"manufacturer\":\"Corvantix\",\"model\":\"ZOLMA\"}";
  p += ",\"origin\":{\"name\":\"ZOLMA\"}}";
  return {DiscoveryTopic(e.nodeId, e.dimName, e.index, component), p};
}

std::string InstallationName() { return DirectoryName(); }

// Gives the directory name plus 16 hexadecimal digits, "plant 1" becoming "plant_1_" and the
// digits. The lock is held during the file work so that the threads of this process settle on one
// id; between processes the exclusive creation of the file decides.
std::string InstallationNodeId() {
  std::lock_guard<std::mutex> lock(gIdMu);
  if (!gNodeId.empty()) return gNodeId;
  const std::string file = "zolma.id";
  // Guards against an empty or damaged file: exactly 16 lower-case hexadecimal digits are
  // accepted.
  auto usable = [](const std::string& id) {
    return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  std::string id;
  TextFileResult r = ReadTextFile(file);
  if (r.ok) id = r.text.substr(0, r.text.find_first_of("\r\n"));
  if (!usable(id)) {
    std::random_device rd;
    // Two draws are combined to fill the 64-bit seed.
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    // 16 digits and the closing zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(gen()));
    id = hex;
    std::string err;
    if (!CreateFileExclusive(file, id + "\n", err)) {
      // Another side made it first: take that one.
      TextFileResult again = ReadTextFile(file);
      std::string other = again.ok ? again.text.substr(0, again.text.find_first_of("\r\n")) : std::string();
      // If the other file gives no usable id either, the one just made serves for this run.
      if (usable(other)) id = other;
    }
  }
  gNodeId = IdText(DirectoryName()) + "_" + id;
  return gNodeId;
}

// Compares each mirrored DIM with what was announced, then announces, skips or withdraws it.
// Returns the names withdrawn in this call. All goes out with QoS 1, so the client keeps it while
// there is no connection.
std::vector<std::string> DiscoveryMemory::Cycle(TdimH& dim, MqttClient& c) {
  std::vector<std::string> withdrawn;
  const TmqttOptions& o = c.Options();
  if (o.topics.empty()) return withdrawn;
  std::string err;
  std::map<std::string, ThaEntity> ha;
  ParseHaOption(o.ha, ha, err);
  // Looked up at most once per call, and only when some DIM has to be announced.
  bool settableKnown = false, settable = false;
  auto withdraw = [&](const Announced& a) {
    // An empty retained payload deletes the broker's retained message; on a configuration topic it
    // also makes Home Assistant remove the entity.
    for (const std::string& t : a.configTopics) c.Publish(t, "", 1, true);
    for (const std::string& t : a.stateTopics) c.Publish(t, "", 1, true);
  };
  for (const std::string& name : o.mirror) {
    TdimPtr target = FindDim(name);
    auto seen = announced_.find(name);
    if (!target || !IsDataKind(target->kind)) {
      if (seen != announced_.end()) {
        withdraw(seen->second);
        announced_.erase(seen);
        withdrawn.push_back(name);
      }
      continue;
    }
    // The same record as last time: nothing to do (its size never changes).
    if (seen != announced_.end() && seen->second.record == target.get() && seen->second.created == target->created) {
      continue;
    }
    TdimAdrData a = ParseDimAddress(name + ".0");
    // Nothing is recorded for this name, so the next call tries again.
    if (a.invalid) continue;
    // A last index of 9 means 10 elements, 0 to 9.
    int32_t count = a.lastIndex + 1;
    if (!settableKnown) {
      std::vector<std::string> rx = dim.rxConnPars.Get();
      std::string rxErr;
      settable = !rx.empty() && UpperCase(rx[0]) == "MQTT" && ReadMqttOptions(rx, dim.name, false, rxErr).settable;
      settableKnown = true;
    }
    Announced now;
    now.record = target.get();
    now.created = target->created;
    now.kind = target->kind;
    now.count = count;
    for (int32_t i = 0; i < count; ++i) {
      TdiscoveryElement e;
      e.nodeId = InstallationNodeId();
      e.deviceName = "ZOLMA " + InstallationName();
      e.availTopic = o.availTopic;
      // The last topic of the list is the base: "plant", DIM "T1" and element 0 give "plant/T1/0".
      e.stateTopic = o.topics.back() + "/" + name + "/" + std::to_string(i);
      e.dimName = name;
      e.index = i;
      e.kind = target->kind;
      e.settable = settable;
      e.utc = gProcShared.utcTime.load();
      // An entry for the single element, such as "T1.3", goes before one for the whole DIM, "T1".
      auto it = ha.find(name + "." + std::to_string(i));
      if (it == ha.end()) it = ha.find(name);
      if (it != ha.end()) e.ha = it->second;
      std::string note;
      std::string component = DiscoveryComponent(e, &note);
      // Written for element 0 only, so that a large array does not repeat the same reason for each
      // element.
      if (!note.empty() && i == 0) dim.txProc.outMsg.Append(UtcStampPrefix() + note + "\n", kOutMsgKeep);
      auto [topic, payload] = DiscoveryConfig(e);
      // A component chosen earlier (another HA= before a restart) would
      // leave a second entity with the same id: its configuration goes.
      for (const char* other : kComponents) {
        // Sent ahead of the new configuration, so the old entity is gone before its id is used
        // again.
        if (component != other) c.Publish(DiscoveryTopic(e.nodeId, name, i, other), "", 1, true);
      }
      c.Publish(topic, payload, 1, true);
      now.configTopics.push_back(topic);
      now.stateTopics.push_back(e.stateTopic);
    }
    // Elements the DIM had before and has no more.
    if (seen != announced_.end()) {
      // Both topic lists are filled together, so position i is element i in each. A DIM made again
      // with 4 elements instead of 10 has 4 to 9 withdrawn here.
      for (size_t i = static_cast<size_t>(count); i < seen->second.configTopics.size(); ++i) {
        c.Publish(seen->second.configTopics[i], "", 1, true);
        c.Publish(seen->second.stateTopics[i], "", 1, true);
      }
    }
    // Comes last because `seen` refers to the entry that this overwrites.
    announced_[name] = std::move(now);
  }
  return withdrawn;
}
