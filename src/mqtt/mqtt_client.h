// One MQTT session of a link side, on libmosquitto. The library runs its own
// network thread (connect, reconnect with back-off from 1 to 30 seconds,
// keep-alive, delivery); this object is what that thread and the side's
// process thread share, every field behind `mu_` or atomic.
//
// Life: Start() connects in the background and returns at once; a broker
// that cannot be reached yet is retried for as long as the object lives.
// On each connection the session subscribes its filters and publishes the
// retained "online" on its availability topic; the will sets "offline" when
// the connection is lost, and the destructor publishes "offline" before a
// clean disconnect. The destructor stops the network thread: no callback
// runs after it.
#pragma once
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mqtt/mqtt_options.h"

struct mosquitto;
struct mosquitto_message;

// Largest payload taken from the broker (the program's 1 MB text limit).
constexpr size_t kMqttPayloadMax = 1 << 20;
// Received messages waiting for the RX process; beyond, the oldest go.
constexpr size_t kMqttInboxMax = 1000;
// QoS 1/2 messages kept while disconnected; beyond, the oldest go.
constexpr size_t kMqttOfflineMax = 1000;

struct TmqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;  // kept by the broker from before this session subscribed
};

class MqttClient {
 public:
  // Null with `err` set when the options cannot make a session (no server,
  // unreadable CAFILE=, library refusal). `rx`: the session subscribes to
  // the option's topics and `setFilters` (whose messages are kept apart, see
  // TakeSets) and persists at the broker; a TX session subscribes to
  // nothing and starts clean.
  static std::shared_ptr<MqttClient> Start(const TmqttOptions& o, bool rx,
                                           const std::vector<std::string>& setFilters, std::string& err);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  bool Connected() const { return connected_.load(); }
  // Differs between any two sessions of the program's life.
  uint64_t Serial() const { return serial_; }
  const TmqttOptions& Options() const { return o_; }

  // Publishes, or keeps a QoS 1/2 message while disconnected (the oldest is
  // dropped beyond kMqttOfflineMax with a note). A QoS 0 message sent while
  // disconnected is dropped with a note. Kept messages go first, in order,
  // once connected (here or in Flush()).
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
  void Flush();
  size_t OfflineCount() const;

  // Waits up to `waitMs` for received messages and takes them all.
  std::vector<TmqttMessage> TakeMessages(int waitMs);
  // The messages whose topics matched a set filter.
  std::vector<TmqttMessage> TakeSets();
  // Diagnostics (without stamp or line end) noted since the last call.
  std::vector<std::string> TakeNotes();

 private:
  explicit MqttClient(const TmqttOptions& o) : o_(o) {}
  void Note(const std::string& text);  // caller holds mu_
  void FlushLocked();                  // caller holds pubMu_
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnDisconnect(mosquitto* m, void* self, int rc);
  static void OnMessage(mosquitto* m, void* self, const mosquitto_message* msg);
  static void OnSubscribe(mosquitto* m, void* self, int mid, int count, const int* granted);
  static void OnLog(mosquitto* m, void* self, int level, const char* text);

  const TmqttOptions o_;
  const uint64_t serial_ = NextSerial();
  static uint64_t NextSerial();
  bool rx_ = false;
  std::vector<std::string> setFilters_;
  mosquitto* mosq_ = nullptr;
  bool loopStarted_ = false;
  std::atomic<bool> connected_{false};
  // Publishers (the TX thread, shutdown) take pubMu_ so kept messages leave
  // in order; it is never taken by a library callback, and mu_ is never held
  // while calling into the library.
  std::mutex pubMu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<TmqttMessage> inbox_;  // guarded by mu_
  std::deque<TmqttMessage> sets_;   // guarded by mu_
  struct Pending {
    std::string topic, payload;
    int qos;
    bool retain;
  };
  std::deque<Pending> offline_;     // guarded by mu_
  std::vector<std::string> notes_;  // guarded by mu_
  std::map<int, std::string> pendingSubs_;  // guarded by mu_: message id -> filter awaiting its SUBACK
  std::set<std::string> noted_;     // guarded by mu_: notes since the last connection, each kept once
};
