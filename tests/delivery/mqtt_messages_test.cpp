// What the broker receives, byte for byte, without a broker: a call's JSON for names
// with quotes, backslashes, control bytes and CP437 letters; the topics and ids; the
// discovery documents; and the calls kept while the broker is away.
#include "delivery/mqtt_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kestran {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct JsonCase {
  std::string name;
  std::string cp437;
  std::string json;
};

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

CallRecord call(std::string_view number, std::string_view name) {
  CallRecord record;
  record.date.assign("12/22/26");
  record.time.assign("07:41am ");  // padded, as the log has it
  record.number.assign(number);
  record.name.assign(name);
  return record;
}

TEST(MqttCall, IsOneJsonObjectWithTheLogsFieldsAndTheEventType) {
  EXPECT_EQ(call_payload(call("847-555-0001", "O'BRIEN \"JR\" \x82")),
            "{\"event_type\":\"incoming_call\",\"date\":\"12/22/26\",\"time\":\"07:41am\","
            "\"number\":\"847-555-0001\",\"name\":\"O'BRIEN \\\"JR\\\" \u00e9\"}");
  EXPECT_EQ(call_described(call("1", "X")), "the call of 12/22/26 07:41am");
}

TEST(MqttCall, ABlockedCallIsABlockedCallEvent) {
  CallRecord blocked = call("800-555-1234", "NAME NOT FOUND");
  blocked.blocked = true;
  EXPECT_EQ(call_payload(blocked),
            "{\"event_type\":\"blocked_call\",\"date\":\"12/22/26\",\"time\":\"07:41am\","
            "\"number\":\"800-555-1234\",\"name\":\"NAME NOT FOUND\"}");
}

TEST(MqttTopicsTest, ComeFromTheHostNameOrTheUsersTopic) {
  MqttSettings settings;
  const MqttTopics by_host = mqtt_topics(settings, "Kitchen PC");
  EXPECT_EQ(by_host.base, "kestran/kitchen_pc");
  EXPECT_EQ(by_host.id, "kitchen_pc");
  EXPECT_EQ(by_host.status(), "kestran/kitchen_pc/status");
  EXPECT_EQ(by_host.call(), "kestran/kitchen_pc/call");
  EXPECT_EQ(by_host.last_call(), "kestran/kitchen_pc/last_call");
  EXPECT_EQ(by_host.event_config(), "homeassistant/event/kitchen_pc/call/config");
  EXPECT_EQ(by_host.sensor_config(), "homeassistant/sensor/kitchen_pc/last_caller/config");
  EXPECT_EQ(mqtt_client_id(settings, by_host), "kestran-kitchen_pc");
  EXPECT_EQ(mqtt_topics(settings, "").base, "kestran/kestran");

  settings.topic = "home/phone line-2";
  settings.client_id = "desk";
  const MqttTopics own = mqtt_topics(settings, "ignored");
  EXPECT_EQ(own.base, "home/phone line-2");
  EXPECT_EQ(own.id, "phone_line-2");
  EXPECT_EQ(mqtt_client_id(settings, own), "desk");
}

TEST(MqttDiscovery, DocumentsNameTheTopicsTheDeviceAndItsAvailability) {
  MqttSettings settings;
  settings.topic = "home/\"line\"";  // the user's text, escaped where it stands in JSON
  const MqttTopics topics = mqtt_topics(settings, "");
  const std::string event = event_discovery(topics);
  EXPECT_EQ(event,
            "{\"name\":\"Call\",\"unique_id\":\"kestran__line__call\","
            "\"state_topic\":\"home/\\\"line\\\"/"
            "call\",\"event_types\":[\"incoming_call\",\"blocked_call\"],"
            "\"icon\":\"mdi:phone-incoming\",\"availability_topic\":\"home/\\\"line\\\"/status\","
            "\"payload_available\":\"online\",\"payload_not_available\":\"offline\","
            "\"device\":{\"identifiers\":[\"kestran__line_\"],\"name\":\"KESTRAN _line_\","
            "\"manufacturer\":\"KESTRAN\",\"model\":\"Caller-ID monitor\"}}");
  const std::string sensor = sensor_discovery(topics);
  EXPECT_THAT(sensor, HasSubstr("\"state_topic\":\"home/\\\"line\\\"/last_call\""));
  EXPECT_THAT(sensor, HasSubstr("\"json_attributes_topic\":\"home/\\\"line\\\"/last_call\""));
  EXPECT_THAT(sensor, HasSubstr("\"value_template\":\"{{ value_json.name if value_json.name else "
                                "value_json.number }}\""));
  EXPECT_THAT(sensor, HasSubstr("\"unique_id\":\"kestran__line__last_caller\""));
  // The same device for both, so Home Assistant shows them together.
  EXPECT_THAT(sensor, HasSubstr(event.substr(event.find(",\"availability_topic\""))));
}

std::vector<std::string> payloads(const PendingCalls& pending) {
  std::vector<std::string> out;
  for (const PendingCalls::Call& c : pending.calls()) out.push_back(c.payload);
  return out;
}

TEST(MqttPendingCalls, KeepTheNewestInOrderAndGiveBackTheOldestDropped) {
  PendingCalls pending;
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
