// The session object without a broker (a loopback port nobody listens on):
// what it keeps while disconnected, what it drops and what it says.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "mqtt/mqtt_client.h"

namespace {
// A loopback port that was free a moment ago and is closed now.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

std::shared_ptr<MqttClient> Unconnected() {
  TmqttOptions o;
  o.server = "127.0.0.1";
  o.port = ClosedPort();
  o.clientId = "unit-offline";
  o.availTopic = "unit/avail";
  o.topics = {"unit/t"};
  std::string err;
  auto c = MqttClient::Start(o, false, {}, err);
  EXPECT_EQ(err, "");
  return c;
}

bool HasNote(const std::vector<std::string>& notes, const std::string& part) {
  return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

TEST(MqttClientOffline, KeepsQos1And2BoundedAndDropsQos0) {
  auto c = Unconnected();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Connected());
  c->Publish("unit/t", "zero", 0, false);
  for (size_t i = 0; i < kMqttOfflineMax + 5; ++i) c->Publish("unit/t", std::to_string(i), i % 2 ? 1 : 2, false);
  EXPECT_EQ(c->OfflineCount(), kMqttOfflineMax);
  std::vector<std::string> notes = c->TakeNotes();
  EXPECT_TRUE(HasNote(notes, "QoS 0 message to unit/t dropped")) << notes.size();
  EXPECT_TRUE(HasNote(notes, "offline queue full (1000): oldest message dropped"));
  // Said once, not once per dropped message.
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("offline queue full") != std::string::npos; }),
            1);
}

TEST(MqttClientOffline, SaysWhyItCannotConnectAndStopsPromptly) {
  auto c = Unconnected();
  ASSERT_TRUE(c);
  std::vector<std::string> notes = c->TakeNotes();
  EXPECT_TRUE(HasNote(notes, "MQTT cannot connect to 127.0.0.1:")) << (notes.empty() ? "" : notes[0]);
  EXPECT_TRUE(c->TakeMessages(10).empty());
  // The network thread is retrying with back-off; ending the session must
  // not wait for the next attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto t0 = std::chrono::steady_clock::now();
  c.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(MqttClientOptions, UnreadableCaFileIsRefusedAtOnce) {
  TmqttOptions o;
  o.server = "127.0.0.1";
  o.port = ClosedPort();
  o.clientId = "unit-ca";
  o.availTopic = "unit/avail";
  o.tls = true;
  o.caFile = "/nonexistent/ca.pem";
  std::string err;
  EXPECT_FALSE(MqttClient::Start(o, false, {}, err));
  EXPECT_NE(err.find("MQTT TLS setup failed (CAFILE=/nonexistent/ca.pem)"), std::string::npos) << err;
}
}  // namespace
