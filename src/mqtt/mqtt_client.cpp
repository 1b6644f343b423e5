/*
 * Joins two sides through one object: libmosquitto's network thread comes in by the static
 * callbacks, which file messages, notes and the connection state, and the caller's threads publish
 * and drain what was filed. Start sets up the library handle completely before the network thread
 * runs, so the callbacks may read the options and filters without a lock. Publish and Flush take
 * pubMu_ first and mu_ inside it, while callbacks take mu_ alone; keeping that order rules out a
 * deadlock. Messages published without a connection wait in offline_ and leave through FlushLocked
 * ahead of newer ones.
 */
#include "mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <chrono>
#include <cstring>

namespace {
// Unread notes held for TakeNotes: the 51st pushes out the oldest.
constexpr size_t kNotesMax = 50;

void LibraryInit() {
  // The library's global set-up is not thread-safe; sessions started at the same time wait here
  // until the first caller has finished it.
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// A libmosquitto result as words for outMsg.
std::string ErrorText(int rc) {
  // MOSQ_ERR_ERRNO only says that the reason is in errno, so the system's own text is taken for
  // it.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}
}  // namespace

uint64_t MqttClient::NextSerial() {
  // Atomic, because sessions may be made on several threads at once; the first one gets 1.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

// The order matters: login, TLS and will are part of connecting and must be set before it, and the
// callbacks before the network thread starts. On an early return the shared pointer destroys the
// client, whose destructor then only frees the handle, as loopStarted_ is still false.
std::shared_ptr<MqttClient> MqttClient::Start(const TmqttOptions& o, bool rx,
                                              const std::vector<std::string>& setFilters, std::string& err) {
  LibraryInit();
  std::shared_ptr<MqttClient> c(new MqttClient(o));
  c->rx_ = rx;
  c->setFilters_ = setFilters;
  // The raw pointer comes back as `self` in the callbacks; it stays valid because the destructor
  // stops the network thread first. An RX session asks for a persistent session, which the broker
  // finds again by the client id.
  c->mosq_ = mosquitto_new(o.clientId.c_str(), !rx, c.get());
  if (!c->mosq_) {
    err = "MQTT session not created: " + std::string(std::strerror(errno));
    return nullptr;
  }
  mosquitto* m = c->mosq_;
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  int rc = MOSQ_ERR_SUCCESS;
  if (!o.user.empty() || !o.pwd.empty()) {
    // An empty password is passed as null, so that none is sent, rather than one of zero length.
    rc = mosquitto_username_pw_set(m, o.user.c_str(), o.pwd.empty() ? nullptr : o.pwd.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && o.tls) {
    // The broker's certificate and host name are always verified: against
    // CAFILE= when given, else against the system's CA certificates.
    rc = o.caFile.empty() ? mosquitto_tls_set(m, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                          : mosquitto_tls_set(m, o.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // The 1 demands a verified peer certificate; the next call keeps the host name check on.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      err = "MQTT TLS setup failed (CAFILE=" + o.caFile + "): " + ErrorText(rc);
      return nullptr;
    }
  }
  // The will travels in the CONNECT packet, so it cannot be added later. 7 is the length of
  // "offline"; being retained, it also reaches those who subscribe after the loss.
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_will_set(m, o.availTopic.c_str(), 7, "offline", 1, true);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_reconnect_delay_set(m, 1, 30, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    err = "MQTT options refused: " + ErrorText(rc);
    return nullptr;
  }
  mosquitto_connect_callback_set(m, &MqttClient::OnConnect);
  mosquitto_disconnect_callback_set(m, &MqttClient::OnDisconnect);
  mosquitto_message_callback_set(m, &MqttClient::OnMessage);
  mosquitto_subscribe_callback_set(m, &MqttClient::OnSubscribe);
  mosquitto_log_callback_set(m, &MqttClient::OnLog);
  rc = mosquitto_connect_async(m, o.server.c_str(), o.port, o.keepAlive);
  if (rc != MOSQ_ERR_SUCCESS) {
    // Not fatal: the network thread keeps trying with back-off.
    std::lock_guard<std::mutex> lock(c->mu_);
    c->Note("MQTT cannot connect to " + o.server + ":" + std::to_string(o.port) + ": " + ErrorText(rc));
  }
  rc = mosquitto_loop_start(m);
  if (rc != MOSQ_ERR_SUCCESS) {
    err = "MQTT network thread not started: " + ErrorText(rc);
    return nullptr;
  }
  // Tells the destructor that there is a thread to end.
  c->loopStarted_ = true;
  return c;
}

MqttClient::~MqttClient() {
  if (!mosq_) return;
  if (loopStarted_) {
    // A clean disconnect makes the broker discard the will, so "offline" has to be published by
    // hand.
    if (connected_.load()) {
      std::lock_guard<std::mutex> lock(pubMu_);
      mosquitto_publish(mosq_, nullptr, o_.availTopic.c_str(), 7, "offline", 0, true);
    }
    // Must come before the stop: without force, mosquitto_loop_stop waits for the thread to end,
    // and the disconnect is what lets it end.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
  }
  mosquitto_destroy(mosq_);
}

void MqttClient::Note(const std::string& text) {
  // A broker that keeps refusing gives the same reason at every retry.
  // Bounded: notes naming topics can differ without end.
  if (noted_.size() >= 200) noted_.clear();
  // TakeNotes does not clear noted_, so a reason already handed out stays silent until OnConnect
  // clears the set after a successful connection.
  if (!noted_.insert(text).second) return;
  if (notes_.size() >= kNotesMax) notes_.erase(notes_.begin());
  notes_.push_back(text);
}

void MqttClient::OnConnect(mosquitto* m, void* self, int rc) {
  auto* c = static_cast<MqttClient*>(self);
  if (rc != 0) {
    std::lock_guard<std::mutex> lock(c->mu_);
    c->Note("MQTT connection refused by " + c->o_.server + ":" + std::to_string(c->o_.port) + ": " +
            mosquitto_connack_string(rc));
    return;
  }
  std::lock_guard<std::mutex> lock(c->mu_);
  c->noted_.clear();
  // The ids belong to the previous connection; one left here would hold back the "connected" note
  // below.
  c->pendingSubs_.clear();
  // The SUBACK callback cannot run before this one returns (it runs on this
  // thread), so the ids are recorded in time.
  if (c->rx_) {
    for (const std::string& f : c->o_.topics) {
      int mid = 0;
      if (mosquitto_subscribe(m, &mid, f.c_str(), c->o_.qos) == MOSQ_ERR_SUCCESS) c->pendingSubs_[mid] = f;
    }
    // Set filters are subscribed with QoS 1 whatever QoS the options give to the topics.
    for (const std::string& f : c->setFilters_) {
      int mid = 0;
      if (mosquitto_subscribe(m, &mid, f.c_str(), 1) == MOSQ_ERR_SUCCESS) c->pendingSubs_[mid] = f;
    }
  }
  // Replaces the retained "offline" of the will; 6 is the length of "online".
  mosquitto_publish(m, nullptr, c->o_.availTopic.c_str(), 6, "online", 1, true);
  c->connected_.store(true);
  // An RX session says it is connected once the broker has confirmed every
  // subscription: from then on nothing published to its filters is missed.
  if (c->pendingSubs_.empty()) c->Note("MQTT connected to " + c->o_.server + ":" + std::to_string(c->o_.port));
  c->cv_.notify_all();
}

void MqttClient::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
  auto* c = static_cast<MqttClient*>(self);
  std::lock_guard<std::mutex> lock(c->mu_);
  auto it = c->pendingSubs_.find(mid);
  // An id that is not waiting is ignored, so it cannot trigger a second "connected" note.
  if (it == c->pendingSubs_.end()) return;
  // 0x80 in the SUBACK: the broker refused the filter (its ACL, for one).
  if (count < 1 || !granted || granted[0] > 2) c->Note("MQTT subscription to " + it->second + " refused by the broker");
  c->pendingSubs_.erase(it);
  if (c->pendingSubs_.empty()) c->Note("MQTT connected to " + c->o_.server + ":" + std::to_string(c->o_.port));
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<MqttClient*>(self);
  // The exchange reads and clears in one step, so failed retries after a loss find false and add
  // no further note.
  bool was = c->connected_.exchange(false);
  if (rc == 0 || !was) return;  // our own disconnect, or a refused connection
  std::lock_guard<std::mutex> lock(c->mu_);
  c->Note("MQTT connection to " + c->o_.server + ":" + std::to_string(c->o_.port) + " lost, reconnecting");
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
  auto* c = static_cast<MqttClient*>(self);
  if (!msg || !msg->topic) return;
  std::string topic(msg->topic);
  bool isSet = false, wanted = false;
  // A topic that matches both a set filter and an ordinary one goes to sets_ alone, see the choice
  // of queue below.
  for (const std::string& f : c->setFilters_) isSet = isSet || MqttTopicMatches(f, topic);
  for (const std::string& f : c->o_.topics) wanted = wanted || (c->rx_ && MqttTopicMatches(f, topic));
  // The RX session persists at the broker: filters of an earlier TOPIC=
  // list may still be subscribed there. Only the current ones deliver.
  if (!isSet && !wanted) return;
  std::lock_guard<std::mutex> lock(c->mu_);
  size_t len = msg->payloadlen > 0 ? static_cast<size_t>(msg->payloadlen) : 0;
  if (len > kMqttPayloadMax) {
    c->Note("MQTT message on " + topic + " dropped: " + std::to_string(len) + " bytes, more than " +
            std::to_string(kMqttPayloadMax));
    return;
  }
  // The library frees `msg` after the callback, so topic and payload are copied. An empty payload
  // is kept as a message with empty text.
  TmqttMessage m{topic, std::string(static_cast<const char*>(msg->payload), len), msg->retain};
  std::deque<TmqttMessage>& q = isSet ? c->sets_ : c->inbox_;
  // Each queue has its own limit: with 1000 waiting, the oldest goes and the new one is still
  // taken.
  if (q.size() >= kMqttInboxMax) {
    q.pop_front();
    c->Note("MQTT receive queue full (" + std::to_string(kMqttInboxMax) + "): oldest messages dropped");
  }
  q.push_back(std::move(m));
  // A set message wakes TakeMessages too, but its condition looks at inbox_ only, so it goes on
  // waiting.
  c->cv_.notify_all();
}

void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text) {
  // `level` is a bit mask, hence the test with & instead of a comparison.
  if (!(level & MOSQ_LOG_ERR) || !text) return;
  auto* c = static_cast<MqttClient*>(self);
  std::string t(text);
  // OpenSSL's reasons ("certificate verify failed") are what a user needs.
  std::string::size_type p = t.find("OpenSSL Error");
  std::lock_guard<std::mutex> lock(c->mu_);
  if (p != std::string::npos) {
    // The reason stands after the last colon: "OpenSSL Error[0]: error:...:certificate verify
    // failed" becomes "certificate verify failed".
    std::string::size_type r = t.rfind(':');
    c->Note("MQTT TLS error with " + c->o_.server + ":" + std::to_string(c->o_.port) + ": " +
            (r == std::string::npos ? t : t.substr(r + 1)));
  } else {
    c->Note("MQTT error: " + t);
  }
}

// Sends kept messages from the front, one at a time. mu_ is released before each publish, so the
// callbacks are not held up by it; the caller's pubMu_ keeps another publisher from slipping in
// between.
void MqttClient::FlushLocked() {
  for (;;) {
    Pending p;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Checked again for each message: when the connection goes halfway, the rest stays queued in
      // order.
      if (offline_.empty() || !connected_.load()) return;
      p = std::move(offline_.front());
      offline_.pop_front();
    }
    int rc = mosquitto_publish(mosq_, nullptr, p.topic.c_str(), static_cast<int>(p.payload.size()),
                               p.payload.data(), p.qos, p.retain);
    // A QoS 1/2 message the library took stays with it (it resends after a
    // reconnection); only a refusal before that puts it back in front.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
      std::lock_guard<std::mutex> lock(mu_);
      Note("MQTT publish to " + p.topic + " failed: " + ErrorText(rc));
      return;
    }
  }
}

void MqttClient::Flush() {
  std::lock_guard<std::mutex> lock(pubMu_);
  FlushLocked();
}

size_t MqttClient::OfflineCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return offline_.size();
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  std::lock_guard<std::mutex> plock(pubMu_);
  FlushLocked();
  if (connected_.load()) {
    bool keptEmpty;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // FlushLocked can return with messages left; a new QoS 1/2 message then has to queue behind
      // them to keep the order.
      keptEmpty = offline_.empty();
    }
    if (keptEmpty) {
      int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                 qos, retain);
      // With QoS 1/2 the library has stored the message despite MOSQ_ERR_NO_CONN and sends it
      // after reconnecting; keeping it in offline_ as well would send it twice.
      if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && qos > 0)) return;
      std::lock_guard<std::mutex> lock(mu_);
      Note("MQTT publish to " + topic + " failed: " + ErrorText(rc));
      return;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (qos == 0) {
    Note("MQTT not connected: QoS 0 message to " + topic + " dropped");
    return;
  }
  if (offline_.size() >= kMqttOfflineMax) {
    offline_.pop_front();
    Note("MQTT offline queue full (" + std::to_string(kMqttOfflineMax) + "): oldest message dropped");
  }
  offline_.push_back(Pending{topic, payload, qos, retain});
}

std::vector<TmqttMessage> MqttClient::TakeMessages(int waitMs) {
  std::unique_lock<std::mutex> lock(mu_);
  if (inbox_.empty() && waitMs > 0) {
    // The condition guards against early wake-ups; on a timeout the result is empty. With `waitMs`
    // of 0 or less the call only polls.
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !inbox_.empty(); });
  }
  std::vector<TmqttMessage> out(std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
  inbox_.clear();
  return out;
}

std::vector<TmqttMessage> MqttClient::TakeSets() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<TmqttMessage> out(std::make_move_iterator(sets_.begin()), std::make_move_iterator(sets_.end()));
  sets_.clear();
  return out;
}

std::vector<std::string> MqttClient::TakeNotes() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.swap(notes_);
  return out;
}
