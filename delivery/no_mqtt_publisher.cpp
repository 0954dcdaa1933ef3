// MQTT in a build without libmosquitto: a configured [mqtt] is told once, calls
// are not published, and the information screen says so.
#include "delivery/mqtt_publisher.h"

#include <utility>

namespace kestran {

bool mqtt_built_in() {
  return false;
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, EventLoop& loop, ProblemReports& reports,
                             std::string library_file)
    : settings_(settings),
      loop_(loop),
      clock_(loop.clock()),
      reports_(reports),
      library_file_(std::move(library_file)) {}

MqttPublisher::~MqttPublisher() = default;

void MqttPublisher::close() {
  state_ = State::kClosed;
}

std::string MqttPublisher::delivery_status() const {
  return settings_.on() ? "MQTT not built in" : "MQTT off";
}

void MqttPublisher::deliver_call(const CallRecord& /*call*/) {}

void MqttPublisher::start() {
  if (!settings_.on() || state_ != State::kNotStarted) return;
  state_ = State::kWaiting;
  reports_.report("[mqtt] broker = " + settings_.host + ":" + std::to_string(settings_.port) +
                  " is set, but this KESTRAN is built without MQTT (libmosquitto); calls are not "
                  "published");
}

void MqttPublisher::run_background() {}

std::optional<std::int64_t> MqttPublisher::next_due_ms() {
  return std::nullopt;
}

}  // namespace kestran
