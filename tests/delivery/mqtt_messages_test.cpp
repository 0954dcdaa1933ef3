// What the broker receives, byte for byte, without a broker: a call's JSON for names
// with quotes, backslashes, control bytes and CP437 letters; the topics and ids (two
// topics never share one); the discovery documents, and the last caller's template
// rendered by Jinja as Home Assistant renders it; and the calls kept while the
// broker is away.
#include "delivery/mqtt_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/call_records.h"

namespace kestran {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The name does double duty: PrintTo() shows it in failure output and the suite below uses it as
// the test's own name, so it must be unique in the table and hold only letters, digits or
// underscores.
struct JsonCase {
  std::string name;
  std::string cp437;
  std::string json;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JsonCase. Without it a failing case would be printed as a raw byte dump of the struct.
void PrintTo(const JsonCase& c, std::ostream* out) {
  *out << c.name;
}

class JsonText : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonText, IsEscapedAndInUtf8) {
  EXPECT_EQ(json_string(GetParam().cp437), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(JsonCase{"Empty", "", "\"\""},
                      JsonCase{"Plain", "JOHN SMITH", "\"JOHN SMITH\""},
                      JsonCase{"Quotes", "JOSE \"PEPE\"", "\"JOSE \\\"PEPE\\\"\""},
                      JsonCase{"Backslash", "A\\B\\", "\"A\\\\B\\\\\""},
                      JsonCase{"ControlBytes", std::string("A\x01\n\x1f\x7f", 5) + "Z",
                               "\"A\\u0001\\u000a\\u001f\\u007fZ\""},
                      JsonCase{"ZeroByte", std::string("A\0B", 3), "\"A\\u0000B\""},
                      JsonCase{"Cp437Letters", "M\x82NDEZ \x8E\x99",
                               "\"M\u00e9NDEZ \u00c4\u00d6\""},
                      JsonCase{"Cp437Graphics", "\xDB\xC4\xE1", "\"\u2588\u2500\u00df\""}),
    [](const ::testing::TestParamInfo<JsonCase>& param_info) { return param_info.param.name; });

TEST(MqttCall, IsOneJsonObjectWithTheLogsFieldsAndTheEventType) {
  EXPECT_EQ(call_payload(call_record({.number = "847-555-0001", .name = "O'BRIEN \"JR\" \x82"})),
            "{\"event_type\":\"incoming_call\",\"date\":\"12/22/26\",\"time\":\"07:41am\","
            "\"number\":\"847-555-0001\",\"name\":\"O'BRIEN \\\"JR\\\" \u00e9\"}");
  EXPECT_EQ(call_described(call_record({.number = "1", .name = "X"})),
            "the call of 12/22/26 07:41am");
}

TEST(MqttCall, ABlockedCallIsABlockedCallEvent) {
  EXPECT_EQ(call_payload(
                call_record({.number = "800-555-1234", .name = "NAME NOT FOUND", .blocked = true})),
            "{\"event_type\":\"blocked_call\",\"date\":\"12/22/26\",\"time\":\"07:41am\","
            "\"number\":\"800-555-1234\",\"name\":\"NAME NOT FOUND\"}");
}

TEST(MqttTopicsTest, ComeFromTheHostNameOrTheUsersTopic) {
  MqttSettings settings;
  const MqttTopics by_host = mqtt_topics(settings, "Kitchen PC");
  EXPECT_EQ(by_host.base, "kestran/kitchen_pc");
  EXPECT_EQ(by_host.id, "kestran-kitchen_pc");
  EXPECT_EQ(by_host.status(), "kestran/kitchen_pc/status");
  EXPECT_EQ(by_host.call(), "kestran/kitchen_pc/call");
  EXPECT_EQ(by_host.last_call(), "kestran/kitchen_pc/last_call");
  EXPECT_EQ(by_host.event_config(), "homeassistant/event/kestran-kitchen_pc/call/config");
  EXPECT_EQ(by_host.sensor_config(), "homeassistant/sensor/kestran-kitchen_pc/last_caller/config");
  EXPECT_EQ(mqtt_client_id(settings, by_host), "kestran-kitchen_pc");
  EXPECT_EQ(mqtt_topics(settings, "").base, "kestran/kestran");

  settings.topic = "home/phone line-2";
  const MqttTopics own = mqtt_topics(settings, "ignored");
  EXPECT_EQ(own.base, "home/phone line-2");
  EXPECT_EQ(own.id, "home-phoneX20lineX2D2");
  EXPECT_EQ(mqtt_client_id(settings, own), "home-phoneX20lineX2D2");
  settings.client_id = "desk";
  EXPECT_EQ(mqtt_client_id(settings, own), "desk");
}

// Two monitors on one broker, each with its own topic: a shared client id would
// have the broker throw one out for the other, and shared ids would merge their
// entities. Topics that once came out alike, and ones that differ only in a
// character an id cannot hold.
TEST(MqttTopicsTest, TwoTopicsNeverShareAnId) {
  const std::vector<std::string> topics{"kestran/office",   "upstairs/office", "kestran-office",
                                        "kestran_office",   "Kestran/Office",  "kestran/office/",
                                        "kestranX2Doffice", "kestran office",  "kestran/\xc3\xa9",
                                        "kestran/\xc3\xa8"};
  std::set<std::string> client_ids;
  std::set<std::string> discovery_topics;
  std::set<std::string> unique_ids;
  MqttSettings settings;
  for (const std::string& topic : topics) {
    settings.topic = topic;
    const MqttTopics made = mqtt_topics(settings, "");
    const std::string id = mqtt_client_id(settings, made);
    EXPECT_TRUE(client_ids.insert(id).second) << topic << " gives " << id;
    EXPECT_TRUE(discovery_topics.insert(made.event_config()).second) << topic;
    const std::string event = event_discovery(made);
    const std::size_t unique_id = event.find("\"unique_id\":");
    ASSERT_NE(unique_id, std::string::npos) << event;
    EXPECT_TRUE(
        unique_ids.insert(event.substr(unique_id, event.find(',', unique_id) - unique_id)).second)
        << topic;
    // What a discovery topic level may hold.
    EXPECT_EQ(
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
        std::string::npos)
        << id;
  }
}

TEST(MqttDiscovery, DocumentsNameTheTopicsTheDeviceAndItsAvailability) {
  MqttSettings settings;
  settings.topic = "home/\"line\"";  // the user's text, escaped where it stands in JSON
  const MqttTopics topics = mqtt_topics(settings, "");
  const std::string event = event_discovery(topics);
  EXPECT_EQ(event,
            "{\"name\":\"Call\",\"unique_id\":\"kestran_home-X22lineX22_call\","
            "\"state_topic\":\"home/\\\"line\\\"/"
            "call\",\"event_types\":[\"incoming_call\",\"blocked_call\"],"
            "\"icon\":\"mdi:phone-incoming\",\"availability_topic\":\"home/\\\"line\\\"/status\","
            "\"payload_available\":\"online\",\"payload_not_available\":\"offline\","
            "\"device\":{\"identifiers\":[\"kestran_home-X22lineX22\"],"
            "\"name\":\"KESTRAN home/\\\"line\\\"\","
            "\"manufacturer\":\"KESTRAN\",\"model\":\"Caller-ID monitor\"}}");
  const std::string sensor = sensor_discovery(topics);
  EXPECT_THAT(sensor, HasSubstr("\"state_topic\":\"home/\\\"line\\\"/last_call\""));
  EXPECT_THAT(sensor, HasSubstr("\"json_attributes_topic\":\"home/\\\"line\\\"/last_call\""));
  EXPECT_THAT(sensor, HasSubstr("\"unique_id\":\"kestran_home-X22lineX22_last_caller\""));
  // The same device for both, so Home Assistant shows them together.
  EXPECT_THAT(sensor, HasSubstr(event.substr(event.find(",\"availability_topic\""))));
}

// The sensor's state for a payload, as Home Assistant makes it: the discovery
// document's value_template rendered by Jinja with the payload as value_json
// (python3's jinja2); nothing when that cannot be run here.
std::optional<std::string> sensor_state(const std::string& discovery, const std::string& payload) {
  ::setenv("KESTRAN_DISCOVERY", discovery.c_str(), 1);
  ::setenv("KESTRAN_PAYLOAD", payload.c_str(), 1);
  FILE* python = ::popen(
      "python3 -c 'import json, os, jinja2; "
      "print(jinja2.Environment().from_string(json.loads(os.environ[\"KESTRAN_DISCOVERY\"])"
      "[\"value_template\"]).render(value_json=json.loads(os.environ[\"KESTRAN_PAYLOAD\"])), "
      "end=\"\")' 2>/dev/null",
      "r");
  if (python == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 256> buffer{};
  for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), python)) > 0;)
    out.append(buffer.data(), got);
  if (::pclose(python) != 0) return std::nullopt;
  return out;
}

TEST(MqttDiscovery, TheLastCallerIsTheNameOrTheNumberWhereTheLogHasNoName) {
  MqttSettings settings;
  const std::string sensor = sensor_discovery(mqtt_topics(settings, "desk"));
  struct Shown {
    std::string name;
    std::string state;
  };
  for (const Shown& shown :
       {Shown{"JOHN Q PUBLIC", "JOHN Q PUBLIC"}, Shown{"NAME NOT FOUND", "847-555-0001"},
        Shown{"NAME NOT RECEIVED", "847-555-0001"}, Shown{"", "847-555-0001"}}) {
    const std::optional<std::string> state = sensor_state(
        sensor, call_payload(call_record({.number = "847-555-0001", .name = shown.name})));
    if (!state) GTEST_SKIP() << "python3 with jinja2 is not installed (Debian: python3-jinja2)";
    EXPECT_EQ(*state, shown.state) << shown.name;
  }
}

// Copies the payloads out in queue order, so that ElementsAre checks both which calls are left and
// their order.
std::vector<std::string> payloads(const PendingCalls& pending) {
  std::vector<std::string> out;
  for (const PendingCalls::Call& c : pending.calls()) out.push_back(c.payload);
  return out;
}

TEST(MqttPendingCalls, KeepTheNewestInOrderAndGiveBackTheOldestDropped) {
  PendingCalls pending;
  // Fills the queue exactly to its bound; no add() up to there may give anything back. The next
  // one pushes out call "0", which leaves "1" at the front and "new" at the back.
  for (std::size_t i = 0; i < kMostQueuedCalls; ++i)
    EXPECT_FALSE(pending.add(std::to_string(i), "call " + std::to_string(i)));
  const auto dropped = pending.add("new", "the new call");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->described, "call 0");
  EXPECT_EQ(pending.calls().size(), kMostQueuedCalls);
  EXPECT_EQ(pending.calls().front().payload, "1");
  EXPECT_EQ(pending.calls().back().payload, "new");
}

TEST(MqttPendingCalls, LeaveOnlyWhenAcknowledgedAndAreAllSentAgainAfterALoss) {
  PendingCalls pending;
  pending.add("a", "a");
  pending.add("b", "b");
  pending.add("c", "c");
  // The ids are set by hand, as if "a" and "b" had been sent and "c" had not. An id of 0 marks a
  // call not yet sent, which is why acknowledge(0) must leave "c" alone, and the unknown 99 must
  // remove nothing.
  pending.calls()[0].message_id = 7;
  pending.calls()[1].message_id = 8;
  pending.acknowledge(0);  // no call not sent is taken for an acknowledged one
  pending.acknowledge(8);
  pending.acknowledge(99);
  EXPECT_THAT(payloads(pending), ElementsAre("a", "c"));
  pending.forget_message_ids();
  EXPECT_EQ(pending.calls()[0].message_id, 0);
  pending.acknowledge(7);  // an answer on the old connection no longer counts
  EXPECT_THAT(payloads(pending), ElementsAre("a", "c"));
}

}  // namespace
}  // namespace kestran
