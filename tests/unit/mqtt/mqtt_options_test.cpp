// The MQTT side options, topic filters (checked against libmosquitto's own
// matcher) and the per-message TOPIC= word.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_link.h"
#include "mqtt/mqtt_options.h"

namespace {
// Passes lists of option words to ReadMqttOptions and compares the resulting fields and the error
// text, which stays empty for usable options. The boolean argument selects the side: false for RX,
// true for TX, and several rules differ between them. The remaining tests cover topic matching,
// the topic word at the start of a message and the splitting of a payload into lines. No client is
// started here.
std::vector<std::string> Words(std::initializer_list<const char*> w) { return {w.begin(), w.end()}; }

TEST(MqttOptions, DefaultsAUserGetsWithOnlyAServer) {
  std::string err;
  TmqttOptions o = ReadMqttOptions(Words({"MQTT", "SERVER=broker.lan"}), "L", false, err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(o.server, "broker.lan");
  EXPECT_EQ(o.port, 1883);
  EXPECT_EQ(o.qos, 0);
  EXPECT_EQ(o.keepAlive, 60);
  EXPECT_FALSE(o.tls);
  EXPECT_FALSE(o.retain);
  EXPECT_TRUE(o.topics.empty());
  // Stable: the same installation and DIM give the same id; the sides differ.
  TmqttOptions again = ReadMqttOptions(Words({"MQTT", "SERVER=x"}), "L", false, err);
  TmqttOptions tx = ReadMqttOptions(Words({"MQTT", "SERVER=x"}), "L", true, err);
  // The two calls name different servers, so the server must not enter the client id.
  EXPECT_EQ(o.clientId, again.clientId);
  EXPECT_NE(o.clientId, tx.clientId);
  EXPECT_EQ(o.clientId.rfind("zolma-", 0), 0u);
  EXPECT_EQ(o.availTopic, "zolma/" + o.clientId + "/availability");
  // Without PORT= the default depends on TLS: 1883 without it, 8883 with it.
  EXPECT_EQ(ReadMqttOptions(Words({"MQTT", "SERVER=x", "TLS_SSL=Y"}), "L", true, err).port, 8883);
}

TEST(MqttOptions, WordsAndTheirValues) {
  std::string err;
  // Keywords are accepted in either case, while values such as "Ann" and "Se Cret" keep their case
  // and their blanks.
  TmqttOptions o = ReadMqttOptions(
      Words({"mqtt", "server=h", "Port=1884", "user=Ann", "PWD=Se Cret", "CLIENTID=Me", "keepalive=30",
             "tls_ssl=y", "CAFILE=/x/ca.pem", "TOPIC=a/+", "topic=b/#", "QOS=2", "RETAIN=Y", "AVAIL=av/x",
             "SETTABLE=Y"}),
      "L", false, err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(o.port, 1884);
  EXPECT_EQ(o.user, "Ann");
  EXPECT_EQ(o.pwd, "Se Cret");
  EXPECT_EQ(o.clientId, "Me");
  EXPECT_EQ(o.keepAlive, 30);
  EXPECT_TRUE(o.tls);
  EXPECT_EQ(o.caFile, "/x/ca.pem");
  EXPECT_EQ(o.topics, Words({"a/+", "b/#"}));  // RX: every filter
  EXPECT_EQ(o.qos, 2);
  EXPECT_TRUE(o.retain);
  EXPECT_EQ(o.availTopic, "av/x");
  EXPECT_TRUE(o.settable);
  TmqttOptions t = ReadMqttOptions(Words({"MQTT", "SERVER=h", "TOPIC=a", "TOPIC=b/c", "MIRROR=v,Temp"}), "L", true, err);
  EXPECT_EQ(t.topics, Words({"b/c"}));  // TX: the last one
  // Unlike other values, the names in MIRROR= are split at commas and upper-cased.
  EXPECT_EQ(t.mirror, Words({"V", "TEMP"}));
}

TEST(MqttOptions, UnusableWordsStopTheConnection) {
  // The tx flag matters for wildcards: "a/+" is a valid filter for RX, as the test above shows,
  // but TX publishes to its topic and cannot use one. For ports, 0 and 65536 lie just outside the
  // valid range of 1 to 65535.
  struct Case {
    std::vector<std::string> words;
    bool tx;
    const char* err;
  } cases[] = {
      {Words({"MQTT", "TOPIC=a"}), false, "SERVER= missing"},
      {Words({"MQTT", "SERVER=h", "PORT=0"}), false, "bad PORT="},
      {Words({"MQTT", "SERVER=h", "PORT=65536"}), false, "bad PORT="},
      {Words({"MQTT", "SERVER=h", "PORT=12a"}), false, "bad PORT="},
      {Words({"MQTT", "SERVER=h", "QOS=3"}), true, "bad QOS="},
      {Words({"MQTT", "SERVER=h", "KEEPALIVE=1"}), true, "bad KEEPALIVE="},
      {Words({"MQTT", "SERVER=h", "TOPIC=a/#/b"}), false, "bad TOPIC=a/#/b"},
      {Words({"MQTT", "SERVER=h", "TOPIC=a/b+"}), false, "bad TOPIC=a/b+"},
      {Words({"MQTT", "SERVER=h", "TOPIC="}), false, "bad TOPIC="},
      {Words({"MQTT", "SERVER=h", "TOPIC=a/+"}), true, "bad TOPIC="},
      {Words({"MQTT", "SERVER=h", "MIRROR=V"}), true, "MIRROR= needs TOPIC="},
      {Words({"MQTT", "SERVER=h", "AVAIL=a/#"}), true, "bad AVAIL="},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so that a message from the case before cannot satisfy the
    // comparison.
    std::string err;
    ReadMqttOptions(c.words, "L", c.tx, err);
    EXPECT_EQ(err, c.err) << c.words.back();
  }
}

TEST(MqttTopics, MatchingAgreesWithTheLibrary) {
  // The lists include the edge cases of MQTT matching: "a/#" also matches "a" itself, "#" does not
  // match "$SYS/x", and "/b" and "a//c" have empty levels. All 12 times 12 pairs are compared.
  const char* filters[] = {"a/b", "a/+", "a/#", "#", "+", "+/+", "a/+/c", "+/b/#", "/+", "a/b/c/#", "$SYS/#", "$SYS/+"};
  const char* topics[] = {"a/b", "a", "a/b/c", "a/c", "/b", "b", "a/", "/", "a//c", "x/b/y", "$SYS/x", "a/b/c/d"};
  for (const char* f : filters) {
    for (const char* t : topics) {
      bool lib = false;
      // The library must accept the filter and topic first; otherwise lib would keep its initial
      // false and the comparison would mean nothing.
      ASSERT_EQ(mosquitto_topic_matches_sub(f, t, &lib), MOSQ_ERR_SUCCESS) << f << " " << t;
      EXPECT_EQ(MqttTopicMatches(f, t), lib) << f << " vs " << t;
    }
  }
}

TEST(MqttTopics, TopicWordOfAMessage) {
  struct Case {
    const char* in;
    bool taken;
    const char* topic;
    const char* rest;
  } cases[] = {
      {"TOPIC=x/y put V.0 1", true, "x/y", "put V.0 1"},
      {"topic=Room/1 hi", true, "Room/1", "hi"},
      {"TOPIC=only", true, "only", ""},
      {"put TOPIC=x", false, "", "put TOPIC=x"},
      {"TOPICS=x y", false, "", "TOPICS=x y"},
  };
  for (const Case& c : cases) {
    // TakeTopicWord edits the message in place, so it needs a copy. When no topic word is taken,
    // the message stays as it was and topic stays empty.
    std::string msg = c.in, topic;
    EXPECT_EQ(TakeTopicWord(msg, topic), c.taken) << c.in;
    EXPECT_EQ(topic, c.topic) << c.in;
    EXPECT_EQ(msg, c.rest) << c.in;
  }
}

TEST(MqttPayload, LinesOfOnePayload) {
  std::vector<std::string> notes;
  // CR LF and LF both end a line, and the empty line between the second and third command yields
  // no entry.
  EXPECT_EQ(MqttPayloadLines(Words({"MQTT"}), "put V.0 1\r\nput V.1 2\n\nput V.2 3", notes),
            Words({"put V.0 1", "put V.1 2", "put V.2 3"}));
  EXPECT_EQ(MqttPayloadLines(Words({"MQTT", "ENC=B64"}), "cHV0IFYuMiAz\n", notes), Words({"put V.2 3"}));
  // Has to stand before the oversized payload, which adds to the same vector.
  EXPECT_TRUE(notes.empty());
  // One byte over the limit discards the whole payload instead of cutting it, and leaves a note.
  EXPECT_TRUE(MqttPayloadLines(Words({"MQTT"}), std::string(kMqttPayloadMax + 1, 'x'), notes).empty());
  EXPECT_EQ(notes, Words({"payload too big"}));
}
}  // namespace
