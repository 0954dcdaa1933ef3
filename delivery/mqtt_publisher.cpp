// The MQTT connection through libmosquitto, driven from the event loop: connect_async
// starts it, the loop watches its socket (for writing while the library has output
// waiting) and calls it to read and write, and run_background gives the library its
// housekeeping; nothing here waits for the network.
//
// The host name in `broker` is resolved when each connection starts, by the
// system's resolver, which waits for its answer (the library has no other way); a
// numeric address, or a name in /etc/hosts, never waits.
//
// Every call into the library goes through the table start() loaded.
#include "delivery/mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "delivery/mosquitto_library.h"
#include "platform/process_facts.h"

namespace kestran {
namespace {

// Runs one broker connection as a small state machine. start() loads the library and connect()
// makes a client. After that run_background() does the work: drive() lets the library read and
// write, and the library calls back into on_connect, on_publish and the others. Callbacks and
// failed publishes only mark the connection as broken. run_background() then passes the reason to
// lost(), which destroys the client and sets the time of the next attempt. Calls stay in pending_
// throughout, so each new connection can send them again.
constexpr int kQos = 1;
// Packets read or written in one run at most, so a flood never holds the loop.
constexpr int kPacketsPerRun = 16;

// The library's words for its error (for a system error, the system's).
std::string library_reason(const MosquittoLibrary& mosquitto, int code) {
  return mosquitto.strerror(code);
}

}  // namespace

bool mqtt_built_in() {
  return true;
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, EventLoop& loop, ProblemReports& reports,
                             std::string library_file)
    : settings_(settings),
      loop_(loop),
      clock_(loop.clock()),
      reports_(reports),
      library_file_(std::move(library_file)) {}

MqttPublisher::~MqttPublisher() {
  close();
}

void MqttPublisher::close() {
  if (client_ != nullptr && state_ == State::kConnected) {
    // Said by the monitor itself and followed by the goodbye, on which the broker
    // forgets the will: subscribers hear "offline" once. What the socket does not
    // take now is not waited for; the will then says it.
    publish(topics_.status(), std::string(kOffline), true);
    mosquitto_->disconnect(client_);
    mosquitto_->loop_write(client_, 1);
  }
  close_connection();
  mosquitto_.reset();
  state_ = State::kClosed;
}

void MqttPublisher::report(const std::string& what) {
  reports_.report("MQTT " + broker_ + ": " + what);
}

std::string MqttPublisher::delivery_status() const {
  if (!settings_.on()) return "MQTT off";
  // Before start() the topics are not made yet; they come out the same.
  const std::string as =
      " as " + mqtt_client_id(settings_, state_ == State::kNotStarted
                                             ? mqtt_topics(settings_, host_name())
                                             : topics_);
  switch (state_) {
    case State::kNotStarted:  // a run that does not receive calls (/Q)
    case State::kClosed:
      return "MQTT on" + as;
    case State::kConnected:
      return "MQTT connected" + as;
    case State::kNoLibrary:
      return "MQTT: no libmosquitto";
    case State::kConnecting:
    case State::kWaiting:
      break;
  }
  return "MQTT not connected" + as;
}

// Acts only from kNotStarted, so a library that failed to load is not looked for again.
void MqttPublisher::start() {
  if (!settings_.on() || state_ != State::kNotStarted) return;
  topics_ = mqtt_topics(settings_, host_name());
  broker_ = settings_.host + ":" + std::to_string(settings_.port);
  std::string why;
  mosquitto_ = load_mosquitto_library(library_file_, why);
  if (mosquitto_ == nullptr) {
    state_ = State::kNoLibrary;
    report(why + "; calls are not published");
    return;
  }
  connect();
}

void MqttPublisher::connect() {
  broken_ = false;
  const std::string client_id = mqtt_client_id(settings_, topics_);
  client_ = mosquitto_->client_new(client_id.c_str(), true, this);
  if (client_ == nullptr) {
    lost("the MQTT library could not make a client");
    return;
  }
  mosquitto_->connect_callback_set(client_, on_connect);
  mosquitto_->disconnect_callback_set(client_, on_disconnect);
  mosquitto_->publish_callback_set(client_, on_publish);
  mosquitto_->message_callback_set(client_, on_message);
  const std::string status_topic = topics_.status();
  int code = mosquitto_->will_set(client_, status_topic.c_str(), static_cast<int>(kOffline.size()),
                                  kOffline.data(), kQos, true);
  if (code == MOSQ_ERR_SUCCESS && !settings_.username.empty()) {
    code = mosquitto_->username_pw_set(
        client_, settings_.username.c_str(),
        settings_.password.empty() ? nullptr : settings_.password.c_str());
  }
  if (code == MOSQ_ERR_SUCCESS && !settings_.tls_ca.empty())
    code =
        mosquitto_->tls_set(client_, settings_.tls_ca.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (code == MOSQ_ERR_SUCCESS)
    code = mosquitto_->connect_async(client_, settings_.host.c_str(), settings_.port,
                                     kMqttKeepAliveSeconds);
  if (code != MOSQ_ERR_SUCCESS) {
    lost("cannot connect (" + library_reason(*mosquitto_, code) + ")");
    return;
  }
  state_ = State::kConnecting;
  connect_due_ms_ = clock_.now_ms() + kMqttConnectTimeoutMs;
  watch_socket();
}

void MqttPublisher::close_connection() {
  watch_.reset();
  watched_ = -1;
  if (client_ != nullptr) mosquitto_->destroy(client_);
  client_ = nullptr;
}

// Tells the user once per outage: a lost connection is always reported, later failed attempts stay
// silent until on_connect clears failure_reported_. The delay is used first and doubled after:
// 1000 ms, 2000, 4000 ... 32000, then 60000 instead of 64000.
void MqttPublisher::lost(const std::string& reason) {
  const bool was_connected = state_ == State::kConnected;
  close_connection();
  // The ids belong to the client just destroyed. A new client may hand out the same numbers, and a
  // stale one could then mark the wrong call as done.
  pending_.forget_message_ids();
  if (was_connected) {
    report("connection lost (" + reason + "); trying again, calls wait meanwhile");
    reconnect_delay_ms_ = kFirstReconnectDelayMs;
  } else if (!failure_reported_) {
    report(reason + "; trying again, calls wait meanwhile");
  }
  failure_reported_ = true;
  state_ = State::kWaiting;
  connect_due_ms_ = clock_.now_ms() + reconnect_delay_ms_;
  reconnect_delay_ms_ = std::min(reconnect_delay_ms_ * 2, kLongestReconnectDelayMs);
}

// Success means only that the library took the message; the broker's receipt comes later through
// on_publish. A failure is not returned but recorded by broke(), and the next run_background()
// acts on it.
void MqttPublisher::publish(const std::string& topic, const std::string& payload, bool retained,
                            int* message_id) {
  const int code =
      mosquitto_->publish(client_, message_id, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), kQos, retained);
  if (code != MOSQ_ERR_SUCCESS) broke(library_reason(*mosquitto_, code));
}

// Only records, because it may run inside a library callback, where destroying the client would
// pull it from under the library.
void MqttPublisher::broke(std::string reason) {
  if (broken_) return;
  broken_ = true;
  broken_reason_ = std::move(reason);
}

void MqttPublisher::publish_discovery() {
  if (!settings_.discovery) return;
  publish(topics_.event_config(), event_discovery(topics_), true);
  publish(topics_.sensor_config(), sensor_discovery(topics_), true);
}

// Only the first publish hands back its id, so it is the acknowledgement on <topic>/call that
// finishes a call; the one for last_call is not tracked.
void MqttPublisher::send_call(PendingCalls::Call& call) {
  publish(topics_.call(), call.payload, false, &call.message_id);
  publish(topics_.last_call(), call.payload, true);
}

void MqttPublisher::on_connect(mosquitto* /*client*/, void* self, int code) {
  auto& publisher = *static_cast<MqttPublisher*>(self);
  // A refusal leaves the state at kConnecting, so lost() treats it as a failed attempt and not as
  // a lost connection. The reason is set outright, and a disconnect reported after it does not
  // replace it.
  if (code != 0) {
    publisher.broken_ = true;
    publisher.broken_reason_ =
        std::string("refused: ") + publisher.mosquitto_->connack_string(code);
    return;
  }
  publisher.state_ = State::kConnected;
  publisher.failure_reported_ = false;
  publisher.reconnect_delay_ms_ = kFirstReconnectDelayMs;
  publisher.publish(publisher.topics_.status(), std::string(kOnline), true);
  if (publisher.settings_.discovery) {
    // A clean session forgets subscriptions, so this is asked again on every connect.
    publisher.mosquitto_->subscribe(publisher.client_, nullptr,
                                    std::string(kHomeAssistantStatusTopic).c_str(), kQos);
    publisher.publish_discovery();
  }
  // Oldest first, including calls sent on the previous connection but never acknowledged.
  for (PendingCalls::Call& call : publisher.pending_.calls()) publisher.send_call(call);
}

void MqttPublisher::on_disconnect(mosquitto* /*client*/, void* self, int code) {
  auto& publisher = *static_cast<MqttPublisher*>(self);
  publisher.broke(code == MOSQ_ERR_SUCCESS ? "closed"
                                           : library_reason(*publisher.mosquitto_, code));
}

void MqttPublisher::on_publish(mosquitto* /*client*/, void* self, int message_id) {
  static_cast<MqttPublisher*>(self)->pending_.acknowledge(message_id);
}

void MqttPublisher::on_message(mosquitto* /*client*/, void* self,
                               const mosquitto_message* message) {
  auto& publisher = *static_cast<MqttPublisher*>(self);
  // The payload has a length and no promised end byte, so it is not read as a C string. The length
  // is a signed int, hence the clamp before the cast.
  const std::string_view payload(static_cast<const char*>(message->payload),
                                 static_cast<std::size_t>(std::max(message->payloadlen, 0)));
  if (message->topic == kHomeAssistantStatusTopic && payload == kOnline)
    publisher.publish_discovery();
}

void MqttPublisher::deliver_call(const CallRecord& call) {
  // Without the library the calls would only wait for ever (it was reported).
  if (!settings_.on() || state_ == State::kNoLibrary) return;
  if (std::optional<PendingCalls::Call> dropped =
          pending_.add(call_payload(call), call_described(call))) {
    report(dropped->described + " dropped: " + std::to_string(kMostQueuedCalls) +
           " calls were waiting for the broker");
  }
  if (state_ == State::kConnected && !broken_) {
    send_call(pending_.calls().back());
    watch_socket();  // what the socket did not take yet
  }
}

void MqttPublisher::watch_socket() {
  const int socket = client_ != nullptr ? mosquitto_->socket(client_) : -1;
  if (socket != watched_) {
    watch_.reset();
    watched_ = socket;
    if (socket < 0) return;
    watch_ = EventLoop::Watch(loop_, socket, Interest::kRead,
                              [this](Readiness ready) { take_ready(ready); });
  }
  if (socket >= 0)
    watch_.set_interest(mosquitto_->want_write(client_) ? Interest::kReadWrite : Interest::kRead);
}

void MqttPublisher::take_ready(Readiness ready) {
  if (broken_ || client_ == nullptr) return;
  int code = MOSQ_ERR_SUCCESS;
  if (ready.readable) code = mosquitto_->loop_read(client_, kPacketsPerRun);
  if (code == MOSQ_ERR_SUCCESS && ready.writable && mosquitto_->want_write(client_))
    code = mosquitto_->loop_write(client_, kPacketsPerRun);
  if (code != MOSQ_ERR_SUCCESS) broke(library_reason(*mosquitto_, code));
  if (broken_) {
    lost(broken_reason_);
    return;
  }
  watch_socket();
}

void MqttPublisher::run_background() {
  if (!settings_.on() || state_ == State::kNotStarted || state_ == State::kClosed ||
      state_ == State::kNoLibrary) {
    return;
  }
  const std::int64_t now = clock_.now_ms();
  if (state_ == State::kWaiting) {
    if (now < connect_due_ms_) return;
    connect();
    if (state_ != State::kConnecting) return;
  }
  if (!broken_) {
    if (const int code = mosquitto_->loop_misc(client_); code != MOSQ_ERR_SUCCESS)
      broke(library_reason(*mosquitto_, code));
  }
  if (state_ == State::kConnecting && clock_.now_ms() >= connect_due_ms_)
    broke("no answer within " + std::to_string(kMqttConnectTimeoutMs / 1000) + " s");
  if (broken_) {
    lost(broken_reason_);
    return;
  }
  watch_socket();
}

std::optional<std::int64_t> MqttPublisher::next_due_ms() {
  if (!settings_.on()) return std::nullopt;
  const std::int64_t now = clock_.now_ms();
  switch (state_) {
    case State::kNotStarted:
    case State::kClosed:
    case State::kNoLibrary:
      return std::nullopt;
    case State::kWaiting:
      return connect_due_ms_;
    case State::kConnecting:
    case State::kConnected:
      break;
  }
  if (broken_) return now;
  std::int64_t due = now + kMqttHousekeepingMs;
  if (state_ == State::kConnecting) due = std::min(due, connect_due_ms_);
  return due;
}

}  // namespace kestran
