// The topic pages of INFO and INFOPAGE: one text per group of keys, each
// starting "\nInfo: " with the keys of the group joined by "/".
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The text of a topic key (compared after upper-casing); empty when the key
// is no topic.
std::string InfoTopic(std::string_view key);

// The classic default key list of INFOPAGE (94 keys), in its order.
const std::vector<std::string>& InfoPageDefaultTopics();
// What INFOPAGE shows without keys: the classic list followed by the topics
// added to the system since (COM:MQTT, ...), in table order.
const std::vector<std::string>& InfoPageAllTopics();

// Every key of the topic table, in table order (for the generated manual and
// the tests).
std::vector<std::string> InfoTopicKeys();

// One group of keys sharing a text. `keys` is the title: keys joined by "/".
struct InfoTopicEntry {
  const char* keys;
  const char* body;
};

// The groups, by file: general topics, connection kinds, ZEB device commands.
void AddGeneralTopics(std::vector<InfoTopicEntry>& out);
void AddConnectionTopics(std::vector<InfoTopicEntry>& out);
void AddZebTopics(std::vector<InfoTopicEntry>& out);
