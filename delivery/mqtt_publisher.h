// MQTT: each logged call published to the broker named by kestran.conf's [mqtt], on
// one connection kept open from the event loop (libmosquitto without its thread:
// the socket is watched through the clock, read and written from run_background).
//
// The connection carries a retained last will "offline" on <topic>/status and says
// "online" there once it is up. A call goes out as JSON on <topic>/call (QoS 1, not
// retained) and on <topic>/last_call (retained). With Home Assistant's discovery on,
// the discovery documents are published (retained) after every connect and again
// whenever Home Assistant says "online" on homeassistant/status.
//
// A lost or refused connection is tried again after 1 s, then 2, 4 ... up to 60 s.
// Calls that come meanwhile wait in order (PendingCalls, at most kMostQueuedCalls,
// the oldest dropped first and each drop reported); a call leaves the queue only
// when the broker has acknowledged it, so a call sent just before the connection
// broke is sent again (at least once, never lost while it waits).
//
// libmosquitto is loaded when the connection first starts (mosquitto_library.h), so
// a run without [mqtt] never holds it or its TLS libraries. Where it cannot be
// loaded, that is reported once, calls are not published, the status says "MQTT:
// no libmosquitto", and the monitor goes on. Built without libmosquitto
// (no_mqtt_publisher.cpp), a configured [mqtt] is reported and the information
// screen says "MQTT not built in".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "callerid/call_delivery.h"
#include "delivery/mqtt_messages.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/problem_reports.h"
#include "settings/settings.h"

struct mosquitto;
struct mosquitto_message;

namespace kestran {

struct MosquittoLibrary;

// The MQTT library as the system's loader finds it (Debian: libmosquitto1).
inline constexpr const char* kMosquittoLibraryFile = "libmosquitto.so.1";

// How long the broker lets the connection be quiet before it gives it up.
inline constexpr int kMqttKeepAliveSeconds = 60;
inline constexpr std::int64_t kFirstReconnectDelayMs = 1000;
inline constexpr std::int64_t kLongestReconnectDelayMs = 60000;
// A connection not accepted within this time is given up and tried again.
inline constexpr std::int64_t kMqttConnectTimeoutMs = 10000;
// How often the library is given its time (keep-alive pings, resent messages).
inline constexpr std::int64_t kMqttHousekeepingMs = 1000;

// Whether this build can publish to MQTT at all.
bool mqtt_built_in();

class MqttPublisher final : public CallDelivery, public BackgroundTask {
 public:
  // `settings` is read from the first run on (kestran.conf is read after the
  // program context has made its deliveries). `library_file` is the library
  // loaded when the connection first starts.
  MqttPublisher(const MqttSettings& settings, EventLoop& loop, ProblemReports& reports,
                std::string library_file = kMosquittoLibraryFile);
  // Calls close() if nobody has.
  ~MqttPublisher() override;
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Loads the library and starts the connection: called when a monitor begins to
  // take calls. Until then the publisher does nothing, so that a run that takes
  // none (/Q, /P) never takes the broker's connection from a running monitor.
  void start();

  void deliver_call(const CallRecord& call) override;
  // "MQTT off"; "MQTT on as <client id>" before start() (a run that receives no
  // calls, such as /Q, never connects); "MQTT connected as <client id>", "MQTT not
  // connected as <client id>"; "MQTT: no libmosquitto"; "MQTT not built in".
  std::string delivery_status() const override;
  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

  // Says "offline" and goodbye (DISCONNECT) if the socket takes them at once, and
  // closes the connection; otherwise the broker sends the will. Called while the
  // loop that watches the socket still exists.
  void close();

  bool connected() const { return state_ == State::kConnected; }
  const PendingCalls& pending() const { return pending_; }

 private:
  enum class State : std::uint8_t {
    kNotStarted,
    kConnecting,
    kConnected,
    kWaiting,
    kNoLibrary,  // libmosquitto could not be loaded: nothing more is tried
    kClosed
  };

  void connect();
  void close_connection();
  // The connection is gone or never came: closed, and tried again after the delay.
  void lost(const std::string& reason);
  // The socket watched for reading, and for writing while the library has output
  // waiting; the library makes a new socket when it connects again on its own.
  void watch_socket();
  void take_ready(Readiness ready);
  void publish(const std::string& topic, const std::string& payload, bool retained,
               int* message_id = nullptr);
  void publish_discovery();
  void send_call(PendingCalls::Call& call);
  void report(const std::string& what);

  // The library's callbacks, with this object as their user data.
  static void on_connect(mosquitto* client, void* self, int code);
  static void on_disconnect(mosquitto* client, void* self, int code);
  static void on_publish(mosquitto* client, void* self, int message_id);
  static void on_message(mosquitto* client, void* self, const mosquitto_message* message);
  // Keeps the first reason the connection ended; what fails after it is its
  // consequence.
  void broke(std::string reason);

  const MqttSettings& settings_;
  EventLoop& loop_;
  Clock& clock_;
  ProblemReports& reports_;
  std::string library_file_;
  std::shared_ptr<const MosquittoLibrary> mosquitto_;  // loaded by start()
  MqttTopics topics_;
  std::string broker_;  // "host:port", for the reports
  PendingCalls pending_;
  State state_ = State::kNotStarted;
  mosquitto* client_ = nullptr;
  int watched_ = -1;  // the socket the loop watches
  EventLoop::Watch watch_;
  bool broken_ = false;  // a callback or a publish saw the connection end
  std::string broken_reason_;
  bool failure_reported_ = false;    // since the last connection, a failure was told
  std::int64_t connect_due_ms_ = 0;  // kConnecting: given up then; kWaiting: tried again
  std::int64_t reconnect_delay_ms_ = kFirstReconnectDelayMs;
};

}  // namespace kestran
