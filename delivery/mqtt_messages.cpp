// The MQTT texts: JSON written by hand (a handful of flat objects needs no library).
#include "delivery/mqtt_messages.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "callerid/call_completion.h"
#include "platform/cp437.h"

namespace kestran {
namespace {

// json_text escapes the bytes below 0x20 and 0x7F itself; bytes from 0x80 up are those whose
// meaning depends on the TextCode.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstHighByte = 0x80;
constexpr unsigned kHexDigitBits = 4;
constexpr unsigned kHexDigitMask = 0xF;
constexpr std::string_view kDefaultTopicRoot = "kestran/";
constexpr std::string_view kDefaultId = "kestran";
constexpr char kLevelSeparator = '/';
constexpr char kLevelInId = '-';
constexpr char kEscapeInId = 'X';

enum class TextCode : std::uint8_t { kCp437, kUtf8 };

// A JSON string of the text; CP437 bytes above 127 become their UTF-8 glyphs, UTF-8
// text (the settings' own) passes as it is.
std::string json_text(std::string_view text, TextCode code) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < kFirstPrintable || byte == kDelete) {
      out += "\\u00";
      out += kHex[byte >> kHexDigitBits];
      out += kHex[byte & kHexDigitMask];
    } else if (byte >= kFirstHighByte && code == TextCode::kCp437) {
      // One byte may become several: 0x82, an e with acute accent in CP437, leaves as C3 A9.
      append_utf8(out, cp437_to_unicode(byte));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string json_utf8(std::string_view text) {
  return json_text(text, TextCode::kUtf8);
}

// The sensor's state: the caller's name, or the number where the log has no name
// for the call (one of its placeholders, or nothing).
std::string last_caller_template() {
  // The placeholders are put between single quotes unescaped, so one that held a single quote
  // would end the template's string early. The double quotes JSON needs are added later by
  // json_utf8.
  return "{{ value_json.number if value_json.name in ['', '" + std::string(kNameNotFound) + "', '" +
         std::string(kNameNotReceived) + "'] else value_json.name }}";
}

// The parts every discovery document shares: availability and the device.
std::string shared_discovery(const MqttTopics& topics) {
  // The text begins with a comma and ends with two braces, one for the device and one for the
  // whole document, so it must come last and after at least one member. Both documents carry the
  // same device identifier, which groups the two entities under one device.
  return ",\"availability_topic\":" + json_utf8(topics.status()) +
         ",\"payload_available\":" + json_utf8(kOnline) +
         ",\"payload_not_available\":" + json_utf8(kOffline) + ",\"device\":{\"identifiers\":[" +
         json_utf8("kestran_" + topics.id) + "],\"name\":" + json_utf8("KESTRAN " + topics.base) +
         ",\"manufacturer\":\"KESTRAN\",\"model\":\"Caller-ID monitor\"}}";
}

}  // namespace

std::string json_string(std::string_view cp437_text) {
  return json_text(cp437_text, TextCode::kCp437);
}

// Different texts may give the same result: "a.b" and "a_b" both become "a_b".
std::string topic_id(std::string_view text) {
  if (text.empty()) return std::string(kDefaultId);
  std::string id;
  for (const char c : text) {
    // isalnum and tolower are undefined for negative values, which a plain char may hold. The test
    // against kFirstHighByte keeps out letters that a locale adds above ASCII, so a two-byte UTF-8
    // letter becomes two underscores.
    const auto byte = static_cast<unsigned char>(c);
    id += std::isalnum(byte) != 0 && byte < kFirstHighByte ? static_cast<char>(std::tolower(byte))
          : c == '-'                                       ? '-'
                                                           : '_';
  }
  return id;
}

// The result can be read back in one way only, which keeps ids distinct: "-" stands for "/" alone,
// and a capital X for the start of an escape, since capitals are escaped themselves. So "a/b"
// gives a-b, while "a-b" gives aX2Db.
std::string mqtt_id(std::string_view topic) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string id;
  for (const char c : topic) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      id += c;
    } else if (c == kLevelSeparator) {
      id += kLevelInId;
    } else {
      id += kEscapeInId;
      id += kHex[byte >> kHexDigitBits];
      id += kHex[byte & kHexDigitMask];
    }
  }
  return id;
}

// The id holds no "/", so it fills exactly one level of this topic.
std::string MqttTopics::event_config() const {
  return std::string(kDiscoveryPrefix) + "/event/" + id + "/call/config";
}

std::string MqttTopics::sensor_config() const {
  return std::string(kDiscoveryPrefix) + "/sensor/" + id + "/last_caller/config";
}

MqttTopics mqtt_topics(const MqttSettings& settings, std::string_view host) {
  MqttTopics topics;
  // Only the host goes through topic_id; a configured topic is used as written. Host "Office.lan"
  // gives base "kestran/office_lan" and then id kestran-office_lan, so the base must be set first.
  topics.base =
      settings.topic.empty() ? std::string(kDefaultTopicRoot) + topic_id(host) : settings.topic;
  topics.id = mqtt_id(topics.base);
  return topics;
}

// A configured client id is not converted by mqtt_id. The topics must come from mqtt_topics, or
// the fallback id is empty.
std::string mqtt_client_id(const MqttSettings& settings, const MqttTopics& topics) {
  return settings.client_id.empty() ? topics.id : settings.client_id;
}

// The log's fields are CP437 and go through json_string; the event types are ASCII constants. Both
// of them must also be listed in event_discovery's event_types.
std::string call_payload(const CallRecord& call) {
  return "{\"event_type\":" + json_utf8(call.blocked ? kBlockedCallEventType : kCallEventType) +
         ",\"date\":" + json_string(call.date.trimmed()) +
         ",\"time\":" + json_string(call.time.trimmed()) +
         ",\"number\":" + json_string(call.number.trimmed()) +
         ",\"name\":" + json_string(call.name.trimmed()) + "}";
}

std::string call_described(const CallRecord& call) {
  return "the call of " + std::string(call.date.trimmed()) + " " + std::string(call.time.trimmed());
}

std::string event_discovery(const MqttTopics& topics) {
  return "{\"name\":\"Call\",\"unique_id\":" + json_utf8("kestran_" + topics.id + "_call") +
         ",\"state_topic\":" + json_utf8(topics.call()) + ",\"event_types\":[" +
         json_utf8(kCallEventType) + "," + json_utf8(kBlockedCallEventType) +
         "],\"icon\":\"mdi:phone-incoming\"" + shared_discovery(topics);
}

// State and attributes come from the same topic: the template reduces the JSON to one value, and
// the attributes keep all its fields. The publisher sends last_call retained, so a new subscriber
// gets the latest call at once.
std::string sensor_discovery(const MqttTopics& topics) {
  return "{\"name\":\"Last caller\",\"unique_id\":" +
         json_utf8("kestran_" + topics.id + "_last_caller") +
         ",\"state_topic\":" + json_utf8(topics.last_call()) +
         ",\"value_template\":" + json_utf8(last_caller_template()) +
         ",\"json_attributes_topic\":" + json_utf8(topics.last_call()) + ",\"icon\":\"mdi:phone\"" +
         shared_discovery(topics);
}

// With 100 calls waiting, the next add takes out the front one and the size stays at 100. The
// dropped call may already have been sent; its late acknowledgement then matches nothing.
std::optional<PendingCalls::Call> PendingCalls::add(std::string payload, std::string described) {
  std::optional<Call> dropped;
  if (calls_.size() >= kMostQueuedCalls) {
    dropped = std::move(calls_.front());
    calls_.pop_front();
  }
  calls_.push_back(Call{std::move(payload), std::move(described), 0});
  return dropped;
}

void PendingCalls::acknowledge(int message_id) {
  // Without this return, an id of 0 would match the first unsent call and erase it.
  if (message_id == 0) return;  // the mark of a call not sent
  const auto found = std::find_if(calls_.begin(), calls_.end(),
                                  [&](const Call& call) { return call.message_id == message_id; });
  // Finding no call is normal: status, discovery and last_call messages are acknowledged through
  // the same callback, and their ids are not kept here.
  if (found != calls_.end()) calls_.erase(found);
}

// The ids belong to the client that is being given up; a new client numbers its messages afresh,
// and an old id could match the wrong call. The calls keep their order, and one the broker
// received but did not acknowledge is sent a second time.
void PendingCalls::forget_message_ids() {
  for (Call& call : calls_) call.message_id = 0;
}

}  // namespace kestran
