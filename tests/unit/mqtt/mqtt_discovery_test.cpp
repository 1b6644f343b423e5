// Home Assistant discovery: the HA= option, the component chosen for each
// element type and side, the configuration payloads and the installation's
// device id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mqtt/mqtt_discovery.h"
#include "mqtt/mqtt_options.h"
#include "test_support/temp_dir.h"

namespace {
// Feeds HA= texts and hand-made elements to the discovery functions and compares the component,
// topic and JSON text that come back. Element supplies fixed names, so the expected topics and ids
// can be written out in full, while Has looks for a fragment and leaves the rest of a payload
// open. Most checks work on values in memory; the last test also changes the process's current
// directory, because the installation id is kept in a file there.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TdiscoveryElement Element(TdimKind kind, bool settable, ThaEntity ha = {}) {
  TdiscoveryElement e;
  e.nodeId = "home_0123456789abcdef";
  e.deviceName = "ZOLMA home";
  e.availTopic = "zolma/x/availability";
  e.stateTopic = "zb/state/V/1";
  e.dimName = "V";
  e.index = 1;
  e.kind = kind;
  e.settable = settable;
  e.ha = ha;
  return e;
}

TEST(MqttDiscovery, HaOptionEntries) {
  std::map<std::string, ThaEntity> ha;
  std::string err;
  // An entry reads name:component:unit:device class:state class, and fields at the end may be left
  // out. The literal is split after the degree sign because the C would otherwise be taken as
  // another hexadecimal digit of the escape.
  ASSERT_TRUE(ParseHaOption("T:switch,f:Binary_Sensor,TEMP:sensor:\xc2\xb0" "C:temperature,E.2:sensor:kWh:energy:total_increasing,"
                            "P:sensor::power:-",
                            ha, err))
      << err;
  EXPECT_EQ(ha.size(), 5u);
  EXPECT_EQ(ha["T"].component, "switch");
  EXPECT_EQ(ha["F"].component, "binary_sensor");  // names upper-cased, components lower-cased
  EXPECT_EQ(ha["TEMP"].unit, "\xc2\xb0" "C");
  EXPECT_EQ(ha["TEMP"].deviceClass, "temperature");
  EXPECT_EQ(ha["E.2"].stateClass, "total_increasing");
  EXPECT_EQ(ha["P"].unit, "");
  // The dash is kept as given; it later tells DiscoveryConfig to leave out the state class,
  // whereas an empty field selects the default.
  EXPECT_EQ(ha["P"].stateClass, "-");
  // Each entry breaks one rule: no component, an unknown component, no name, an unknown state
  // class, six fields instead of at most five, and a quote inside the unit.
  for (const char* bad : {"T", "T:lamp", ":switch", "T:sensor:C:temperature:sometimes", "T:sensor:a:b:c:d",
                          "T:sensor:\"x"}) {
    EXPECT_FALSE(ParseHaOption(bad, ha, err)) << bad;
    EXPECT_TRUE(Has(err, "bad HA=")) << bad;
  }
  // A TX side with an unusable HA= does not connect.
  ReadMqttOptions({"MQTT", "SERVER=h", "TOPIC=t", "HA=T:lamp"}, "Q", true, err);
  EXPECT_TRUE(Has(err, "bad HA=T:lamp")) << err;
}

TEST(MqttDiscovery, ComponentFollowsTypeAndSide) {
  // Here want is the component asked for in HA=, an input, and got is the one that
  // DiscoveryComponent is expected to choose.
  struct Case {
    TdimKind kind;
    bool settable;
    const char* want;
    const char* got;
  } cases[] = {
      {dk_i32, false, "", "sensor"},           {dk_i32, true, "", "number"},
      {dk_str, true, "", "text"},              {dk_dt, true, "", "text"},
      {dk_byte, true, "switch", "switch"},     {dk_byte, false, "switch", "binary_sensor"},
      {dk_str, true, "switch", "text"},        {dk_i16, false, "binary_sensor", "binary_sensor"},
      {dk_r64, true, "number", "number"},      {dk_r64, false, "number", "sensor"},
      {dk_str, true, "text", "text"},          {dk_i32, true, "text", "number"},
      {dk_str, false, "sensor", "sensor"},     {dk_u16, true, "sensor", "sensor"},
  };
  for (const Case& c : cases) {
    ThaEntity ha;
    ha.component = c.want;
    std::string note;
    EXPECT_EQ(DiscoveryComponent(Element(c.kind, c.settable, ha), &note), c.got)
        << DimKindName(c.kind) << " " << c.settable << " " << c.want;
    // A note is due exactly when a requested component was replaced. A settable dk_i32 with "text"
    // becomes "number" and gets one; with no request, or with "number", there is none.
    EXPECT_EQ(note.empty(), std::string(c.want).empty() || std::string(c.want) == c.got) << note;
  }
}

TEST(MqttDiscovery, PayloadsFollowTheSchemaOfEachComponent) {
  ThaEntity sw{"switch", "", "outlet", ""};
  // The pair is the configuration topic and its payload. Dim name and index are joined as V_1 in
  // the topic and in unique_id, while the command topic is the state topic with /set added.
  auto [topic, p] = DiscoveryConfig(Element(dk_byte, true, sw));
  EXPECT_EQ(topic, "homeassistant/switch/home_0123456789abcdef/V_1/config");
  EXPECT_TRUE(Has(p, "\"command_topic\":\"zb/state/V/1/set\""));
  EXPECT_TRUE(Has(p, "\"payload_on\":\"1\",\"payload_off\":\"0\",\"state_on\":\"1\",\"state_off\":\"0\""));
  EXPECT_TRUE(Has(p, "\"device_class\":\"outlet\""));
  EXPECT_TRUE(Has(p, "\"unique_id\":\"home_0123456789abcdef_V_1\""));
  EXPECT_TRUE(Has(p, "\"device\":{\"identifiers\":[\"home_0123456789abcdef\"],\"name\":\"ZOLMA home\""));

  // Integers: step 1 and the type's range.
  p = DiscoveryConfig(Element(dk_i16, true)).second;
  EXPECT_TRUE(Has(p, "\"min\":-32768,\"max\":32767,\"step\":1,")) << p;
  p = DiscoveryConfig(Element(dk_byte, true)).second;
  EXPECT_TRUE(Has(p, "\"min\":0,\"max\":255,\"step\":1,")) << p;
  p = DiscoveryConfig(Element(dk_r64, true)).second;
  EXPECT_TRUE(Has(p, "\"step\":0.001")) << p;

  // Sensors keep statistics: a state class, the unit as UTF-8.
  ThaEntity temp{"sensor", "\xc2\xb0" "C", "temperature", ""};
  p = DiscoveryConfig(Element(dk_r32, false, temp)).second;
  // One joined fragment also fixes the order of the three keys. The empty state class of temp has
  // become "measurement", the default for a numeric sensor.
  EXPECT_TRUE(Has(p, "\"unit_of_measurement\":\"\xc2\xb0" "C\",\"device_class\":\"temperature\",\"state_class\":\"measurement\""))
      << p;
  // An element that is not settable must not offer a command topic.
  EXPECT_FALSE(Has(p, "command_topic"));
  ThaEntity none{"sensor", "", "", "-"};
  EXPECT_FALSE(Has(DiscoveryConfig(Element(dk_i32, false, none)).second, "state_class"));
  // Text has no statistics, so a string sensor gets no state class even without the dash.
  EXPECT_FALSE(Has(DiscoveryConfig(Element(dk_str, false)).second, "state_class"));

  // Date-times: a timestamp sensor whose template makes ISO 8601.
  p = DiscoveryConfig(Element(dk_dt, false)).second;
  EXPECT_TRUE(Has(p, "\"device_class\":\"timestamp\"")) << p;
  EXPECT_TRUE(Has(p, "as_local(as_datetime(value[0:4] ~ '-' ~ value[5:7]")) << p;
  TdiscoveryElement utc = Element(dk_dt, false);
  // With this flag the template appends a zero offset to the value instead of treating it as local
  // time.
  utc.utc = true;
  EXPECT_TRUE(Has(DiscoveryConfig(utc).second, "'+00:00') }}"));

  ThaEntity text{"text", "", "", ""};
  p = DiscoveryConfig(Element(dk_str, true, text)).second;
  EXPECT_TRUE(Has(p, "\"max\":255,\"mode\":\"text\"")) << p;
}

TEST(MqttDiscovery, JsonStringKeepsUtf8AndReadsOtherBytesAsLatin1) {
  EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(JsonString("\xc2\xb0" "C"), "\"\xc2\xb0" "C\"");
  // A lone B0 byte is not valid UTF-8, so it is read as Latin-1 and written as the escape for
  // U+00B0. The line above has the same sign in UTF-8, which passes unchanged.
  EXPECT_EQ(JsonString("\xb0" "C"), "\"\\u00b0C\"");
  EXPECT_EQ(JsonString(std::string("\x01", 1)), "\"\\u0001\"");
  // E2 opens a sequence of three bytes but only two are present, so each byte is escaped by
  // itself.
  EXPECT_EQ(JsonString("\xe2\x82"), "\"\\u00e2\\u0082\"");  // a cut sequence is no UTF-8
}

TEST(MqttDiscovery, InstallationIdIsStoredAndNamedAfterTheDirectory) {
  TempDir dir;
  std::filesystem::path home = std::filesystem::path(dir.path()) / "my home";
  std::filesystem::create_directories(home);
  std::error_code ec;
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(home);
  std::string id = InstallationNodeId();
  // The current directory belongs to the whole process. It is restored before the first assertion,
  // since a failure there returns at once and would leave later tests in a directory that TempDir
  // manages.
  std::filesystem::current_path(before);
  // rfind with position 0 tests for a prefix. The blank in "my home" has become an underscore.
  ASSERT_EQ(id.rfind("my_home_", 0), 0u) << id;
  std::ifstream f(home / "zolma.id");
  std::string stored;
  std::getline(f, stored);
  // The file holds only the 16 characters after the directory name; the name itself is put in
  // front when the id is built.
  EXPECT_EQ(id, "my_home_" + stored);
  EXPECT_EQ(stored.size(), 16u);
}
}  // namespace
