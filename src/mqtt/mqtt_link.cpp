#include "mqtt/mqtt_link.h"

#include <map>

#include "comm/connection.h"
#include "comm/link_state.h"
#include "comm/link_guard.h"
#include "dim/dim_value.h"
#include "dim/registry.h"
#include "interp/command.h"
#include "interp/lists.h"
#include "interp/output.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_discovery.h"
#include "payload/link_codec.h"

namespace {
// The session's connection notes as link states for the console.
void ReportMqttNote(TdimH& dim, bool rx, const std::string& n) {
  if (n.rfind("MQTT connected to ", 0) == 0) {
    ReportLinkState(dim, rx, false, "connected", n, false, "MQTT reconnected to " + n.substr(18));
  } else if (n.rfind("MQTT connection refused by ", 0) == 0) {
    ReportLinkState(dim, rx, true, "refused:" + n, n);
  } else if (n.rfind("MQTT TLS error with ", 0) == 0) {
    ReportLinkState(dim, rx, true, "tls:" + n, n);
  } else if (n.rfind("MQTT cannot connect to ", 0) == 0) {
    ReportLinkState(dim, rx, true, "unreachable", n);
  } else if (n.rfind("MQTT connection to ", 0) == 0 && n.find(" lost") != std::string::npos) {
    ReportLinkState(dim, rx, true, "lost", n);
  }
}

// The filters of the set messages: the TX side's topic and mirrored DIMs.
std::vector<std::string> SetFilters(TdimH& dim) {
  std::vector<std::string> tx = dim.txConnPars.Get();
  if (tx.empty()) return {};
  std::string err;
  TmqttOptions t = ReadMqttOptions(tx, dim.name, true, err);
  if (!err.empty() || t.topics.empty()) return {};
  std::vector<std::string> out;
  for (const std::string& name : t.mirror) out.push_back(t.topics.back() + "/" + name + "/+/set");
  return out;
}

void MoveNotes(TdimH& dim, bool rx, MqttClient& c) {
  SharedText& outMsg = rx ? dim.rxProc.outMsg : dim.txProc.outMsg;
  for (const std::string& n : c.TakeNotes()) {
    outMsg.Append(UtcStampPrefix() + n + "\n", kOutMsgKeep);
    ReportMqttNote(dim, rx, n);
  }
}

// "<base>/<DIM>/<index>/set" of a mirrored DIM: the element address
// "DIM.index", or empty when the topic is not one.
std::string SetAddress(const std::string& topic, const std::vector<std::string>& mirrored,
                       const std::string& base) {
  if (topic.size() <= base.size() + 1 || topic.compare(0, base.size() + 1, base + "/") != 0) return "";
  std::string rest = topic.substr(base.size() + 1);
  size_t a = rest.find('/');
  if (a == std::string::npos) return "";
  size_t b = rest.find('/', a + 1);
  if (b == std::string::npos || rest.substr(b) != "/set") return "";
  std::string name = rest.substr(0, a), index = rest.substr(a + 1, b - a - 1);
  if (index.empty() || index.size() > 6 || index.find_first_not_of("0123456789") != std::string::npos) return "";
  for (const std::string& m : mirrored) {
    if (m == name) return name + "." + index;
  }
  return "";
}

// Writes one set message: the payload is a literal converted to the
// element's type; a DIM address as payload is taken as that text, never read.
// A set message carries no signature: with SIGN=Y on the RX side it is
// refused. A retained one (kept by the broker from before this session) is
// taken once and then cleared at the broker, so the next connection does
// not write it again.
void ApplySet(TdimH& dim, MqttClient& client, const TmqttMessage& m) {
  if (m.retained && !m.payload.empty()) client.Publish(m.topic, "", 1, true);
  auto note = [&](const std::string& text) {
    dim.rxProc.outMsg.Append(UtcStampPrefix() + "MQTT set " + VisibleControls(m.topic) + " refused: " +
                                 VisibleControls(text) + "\n",
                             kOutMsgKeep);
  };
  if (m.retained && m.payload.empty()) return;  // our own clearing, or nothing to write
  if (SignWanted(dim.rxConnPars.Get())) return note("SIGN=Y takes signed command lines only");
  std::vector<std::string> tx = dim.txConnPars.Get();
  std::string err;
  TmqttOptions t = ReadMqttOptions(tx, dim.name, true, err);
  if (!err.empty() || t.topics.empty()) return;
  std::string address = SetAddress(m.topic, t.mirror, t.topics.back());
  if (address.empty()) return note("not a mirrored element");
  std::string source = CompactSpaces(m.payload);
  if (source.empty() || source.find_first_of("\r\n") != std::string::npos) return note("empty or several lines");
  TdimVal v;
  if (!ReadDimValue(address, v, true)) return note(address + " error");
  std::string error;
  bool ok;
  try {
    ok = ParseValueText(source, v.dimType, v, &error);
  } catch (const std::exception& e) {
    ok = false;
    error = e.what();
  }
  if (!ok) return note("...error writing \"" + source + "\" to " + address + " [" + error + "]");
  if (!WriteDimValue(address, v)) note("...error writing \"" + source + "\" to " + address);
}

// The mirror's memory: what each element was last published as, per DIM,
// and the DIM's change stamp then. Reset with every new session.
struct MirrorMemory {
  uint64_t session = 0;
  bool connected = false;
  DiscoveryMemory discovery;  // DISCOVERY=Y: what was announced
  std::map<std::string, double> changed;
  std::map<std::string, std::vector<std::string>> values;
};

void Mirror(TdimH& dim, MqttClient& c, MirrorMemory& mem) {
  const TmqttOptions& o = c.Options();
  if (o.mirror.empty() || o.topics.empty()) return;
  bool connected = c.Connected();
  // A new session or a new connection (the broker may have lost its
  // retained messages) publishes everything again.
  if (mem.session != c.Serial() || (connected && !mem.connected)) {
    mem.changed.clear();
    mem.values.clear();
    mem.discovery.Reset();
    mem.session = c.Serial();
  }
  mem.connected = connected;
  if (!connected) return;
  if (o.discovery) {
    // A withdrawn DIM's retained values were cleared: publish afresh if it comes back.
    for (const std::string& gone : mem.discovery.Cycle(dim, c)) {
      mem.changed.erase(gone);
      mem.values.erase(gone);
    }
  }
  for (const std::string& name : o.mirror) {
    TdimPtr target = FindDim(name);
    if (!target || !IsDataKind(target->kind)) continue;
    double stamp = target->changed.load();
    auto seen = mem.changed.find(name);
    if (seen != mem.changed.end() && seen->second == stamp) continue;
    mem.changed[name] = stamp;
    TdimAdrData a = ParseDimAddress(name + ".0");
    if (a.invalid) continue;
    std::vector<std::string>& last = mem.values[name];
    last.resize(static_cast<size_t>(a.lastIndex) + 1, std::string("\x01never"));
    for (int32_t i = 0; i <= a.lastIndex; ++i) {
      std::string text;
      if (!DimValueText(name + "." + std::to_string(i), "", text)) continue;
      if (text == last[i]) continue;
      last[i] = text;
      c.Publish(o.topics.back() + "/" + name + "/" + std::to_string(i), text, o.qos, true);
    }
  }
}

// One memory per TX thread: a TX thread serves one DIM side.
thread_local MirrorMemory tMirror;
}  // namespace

std::shared_ptr<MqttClient> OpenMqttSide(TdimH& dim, const std::vector<std::string>& pars, bool rx,
                                         std::string& err) {
  TmqttOptions o = ReadMqttOptions(pars, dim.name, !rx, err);
  if (err.empty() && rx && o.settable && SignWanted(pars)) {
    err = "SETTABLE=Y cannot be used with SIGN=Y (set messages carry no signature)";
  }
  if (!err.empty()) {
    err = "MQTT parameter error: " + err;
    return nullptr;
  }
  std::vector<std::string> sets = rx && o.settable ? SetFilters(dim) : std::vector<std::string>();
  // The RX session persists at the broker, so QoS 1/2 messages sent while it
  // is away (a broker restart, a reconnection) wait for it.
  return MqttClient::Start(o, rx, sets, err);
}

bool MqttReceive(TdimH& dim, const std::shared_ptr<MqttClient>& client, std::vector<std::string>& payloads,
                 bool wait) {
  payloads.clear();
  if (!client) return false;
  std::vector<TmqttMessage> got;
  int slices = wait ? 10 : 1;
  for (int slice = 0; slice < slices && got.empty(); ++slice) {
    for (const TmqttMessage& s : client->TakeSets()) ApplySet(dim, *client, s);
    MoveNotes(dim, true, *client);
    got = client->TakeMessages(wait ? 100 : 0);
    if (dim.rxProc.runState.load() != 2) break;
  }
  for (TmqttMessage& m : got) payloads.push_back(std::move(m.payload));
  return !payloads.empty();
}

void MqttSend(TdimH& dim, const std::shared_ptr<MqttClient>& client, const std::vector<std::string>& pars,
              const std::string& topic, const std::string& msg) {
  if (!client) return;
  // A _SHARE_ side publishes through the RX side's session with its own
  // TOPIC=, QOS= and RETAIN=.
  std::string err;
  TmqttOptions own = ReadMqttOptions(pars, dim.name, true, err);
  const TmqttOptions& o = !pars.empty() && UpperCase(pars[0]) == "_SHARE_" ? own : client->Options();
  std::string t = topic.empty() ? (o.topics.empty() ? std::string() : o.topics.back()) : topic;
  if (t.empty() || t.find_first_of("+#") != std::string::npos) {
    dim.txProc.outMsg.Append(UtcStampPrefix() + "MQTT message dropped: no usable topic\n", kOutMsgKeep);
    return;
  }
  client->Publish(t, msg, o.qos, o.retain);
  MoveNotes(dim, false, *client);
}

void MqttTxCycle(TdimH& dim, const std::shared_ptr<MqttClient>& client) {
  if (!client) return;
  if (client->Connected() && client->OfflineCount() > 0) client->Flush();
  Mirror(dim, *client, tMirror);
  MoveNotes(dim, false, *client);
}

std::vector<std::string> MqttPayloadLines(const std::vector<std::string>& pars, const std::string& payload,
                                          std::vector<std::string>& notes) {
  std::vector<std::string> out;
  if (payload.size() > kMqttPayloadMax) {
    notes.push_back("payload too big");
    return out;
  }
  for (std::string& line : SplitLineBreaks(payload)) {
    if (line.empty()) continue;
    std::string err;
    if (!LinkDecodeLine(pars, line, err)) {
      if (!err.empty()) notes.push_back(err);
      continue;
    }
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}
