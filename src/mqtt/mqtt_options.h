// The MQTT options of a link side: words of the RX or TX parameter list from
// element 1 on. A prefix is compared without regard to case and the value
// keeps its case; the last occurrence wins, except TOPIC= on the RX side,
// where every occurrence adds a subscription filter. Flag words (RETAIN=Y,
// TLS_SSL=Y, SETTABLE=Y, DISCOVERY=Y) count only with the value Y.
#pragma once
#include <string>
#include <vector>

struct TmqttOptions {
  std::string server;
  int port = 0;                     // 0: 1883, or 8883 with TLS_SSL=Y
  std::string user, pwd;            // USER=, PWD= (never shown)
  std::string clientId;             // CLIENTID=, else "zolma-<host>-<tag>-<dim>-rx|tx" (tag: the installation directory)
  int keepAlive = 60;               // KEEPALIVE= seconds, 5..65535
  bool tls = false;                 // TLS_SSL=Y
  std::string caFile;               // CAFILE=: CA certificates of a private broker
  std::vector<std::string> topics;  // RX: every filter; TX: the last topic only
  int qos = 0;                      // QOS=0|1|2
  bool retain = false;              // RETAIN=Y (TX)
  std::string availTopic;           // AVAIL=, else "zolma/<clientid>/availability"
  std::vector<std::string> mirror;  // MIRROR=dim[,dim...] (TX), upper-cased
  bool settable = false;            // SETTABLE=Y (RX)
  bool discovery = false;           // DISCOVERY=Y (TX)
  std::string ha;                   // HA= (TX): Home Assistant components, see mqtt_discovery.h
};

// `dimName` and `txSide` make the default client id. `err` names the first
// unusable option (the side does not connect); empty when all are usable.
TmqttOptions ReadMqttOptions(const std::vector<std::string>& pars, const std::string& dimName, bool txSide,
                             std::string& err);

// Whether `topic` matches the subscription `filter` ("+" one level, "#" the
// rest, both only as whole levels; "$" topics only by a filter naming them).
bool MqttTopicMatches(const std::string& filter, const std::string& topic);

// A TX message's optional first word TOPIC=t: moves t to `topic` and removes
// the word (and the blank after it) from `msg`. False when there is none.
bool TakeTopicWord(std::string& msg, std::string& topic);
