// What the program publishes to an MQTT broker, as texts: the topics under the
// user's `topic`, a call as JSON, Home Assistant's discovery documents, and the
// calls waiting for the broker. Kept apart from the connection (mqtt_publisher) so
// that every byte sent can be checked without a broker.
//
// A call's JSON is one object with the log's fields and an `event_type` (blocked_call
// for a call the block list hung up on), which is
// what Home Assistant's MQTT event entity reads from its state topic:
//   {"event_type":"incoming_call","date":"12/22/26","time":"07:41am",
//    "number":"847-555-0001","name":"JOHN SMITH"}
// The texts are CP437 in the program; they leave it as UTF-8, with quotes,
// backslashes and control bytes escaped as JSON wants them.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "callerid/call_record.h"
#include "settings/settings.h"

namespace kestran {

inline constexpr std::string_view kDiscoveryPrefix = "homeassistant";
inline constexpr std::string_view kCallEventType = "incoming_call";
inline constexpr std::string_view kBlockedCallEventType = "blocked_call";
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
// Where Home Assistant says it has (re)started: "online" asks for the discovery
// documents again.
inline constexpr std::string_view kHomeAssistantStatusTopic = "homeassistant/status";

// CP437 text as a JSON string, its quotes included.
std::string json_string(std::string_view cp437_text);

// A text made fit for a topic level: lowercase letters, digits, "_" and "-";
// every other character becomes "_". Empty text gives "kestran".
std::string topic_id(std::string_view text);

// The whole topic as an id that a discovery topic and a client id may hold:
// lowercase letters, digits and "_" stay, "/" becomes "-", and every other byte
// "X" and its two hex digits in capitals. Two topics never give the same id, so
// two monitors on one broker never take each other's connection or entities
// ("kestran/office" is kestran-office, "upstairs/office" upstairs-office,
// "Up-stairs" X55pX2Dstairs).
std::string mqtt_id(std::string_view topic);

struct MqttTopics {
  std::string base;  // the user's topic, or "kestran/<host>"
  std::string id;    // mqtt_id of the base: the device's and entities' ids
  std::string status() const { return base + "/status"; }
  std::string call() const { return base + "/call"; }
  std::string last_call() const { return base + "/last_call"; }
  std::string event_config() const;   // homeassistant/event/<id>/call/config
  std::string sensor_config() const;  // homeassistant/sensor/<id>/last_caller/config
};

// The topics for the settings, `host` naming the machine when no topic is set.
MqttTopics mqtt_topics(const MqttSettings& settings, std::string_view host);
// The client id for the settings: theirs, or the topics' id.
std::string mqtt_client_id(const MqttSettings& settings, const MqttTopics& topics);

// The call as published on <topic>/call and <topic>/last_call.
std::string call_payload(const CallRecord& call);
// "the call of <date> <time>", for the reports.
std::string call_described(const CallRecord& call);

// Home Assistant's discovery documents: the event entity fired by each call, and
// the sensor that shows the last caller.
std::string event_discovery(const MqttTopics& topics);
std::string sensor_discovery(const MqttTopics& topics);

// Calls kept until the broker has acknowledged them (QoS 1), beyond which the
// oldest is dropped: a broker away for a day must not hold the memory of a day.
inline constexpr std::size_t kMostQueuedCalls = 100;

class PendingCalls {
 public:
  struct Call {
    std::string payload;
    std::string described;
    int message_id = 0;  // the library's id while it is sent; 0: not sent yet
  };

  // Adds a call at the end; the oldest call when it had to make room for it.
  std::optional<Call> add(std::string payload, std::string described);
  // The broker has the message with this id: its call is done.
  void acknowledge(int message_id);
  // The connection is gone: every call is sent again on the next one.
  void forget_message_ids();

  std::deque<Call>& calls() { return calls_; }
  const std::deque<Call>& calls() const { return calls_; }

 private:
  std::deque<Call> calls_;
};

}  // namespace kestran
