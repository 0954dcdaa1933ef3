// Where each logged call goes besides the log (the hook, the NCID clients, the
// MQTT broker, the web page), and the NCID server calls come from when [source]
// names one instead of the modem. Each is a task of the event loop for the
// program's life, but the network ones serve (listen, connect) only while a monitor
// runs (`start` … `stop`), so that /Q and the other passing runs never take the
// broker's connection or the address from a running monitor, nor say "offline"
// for it when they end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "callerid/receiver_state.h"
#include "delivery/command_hook.h"
#include "delivery/mqtt_publisher.h"
#include "delivery/ncid_server.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/platform_error.h"
#include "platform/problem_reports.h"
#include "settings/settings.h"
#include "sources/ncid_source.h"
#include "web/web_server.h"

namespace kestran {

class Deliveries {
 public:
  // `settings` is read from the first start on (kestran.conf is read after the
  // parts are made); `version` is what the NCID greetings give.
  Deliveries(const Settings& settings, std::string_view version, EventLoop& loop, Clock& clock,
             Calendar& calendar, ProblemReports& reports);
  Deliveries(const Deliveries&) = delete;
  Deliveries& operator=(const Deliveries&) = delete;

  // The receiver hands each logged call to every delivery, in the information
  // screen's order, and takes its calls from the NCID server when [source] names
  // one.
  void connect(ReceiverState& receiver, const SourceSettings& source);

  // The NCID source connects, the NCID server and the web page listen, the MQTT
  // connection starts: the monitor is taking calls. A failure is a problem report;
  // the monitor runs on.
  void start(const std::string& log_file_path, const std::string& phone_book_path);
  // They give up their connections and addresses; the broker hears the monitor has
  // gone (a copy standing down for another, the program's end).
  void stop();

  // The hook's program that cannot run, heard of at the start rather than at the
  // first call.
  std::optional<PlatformError> hook_problem() const { return command_hook_.program_problem(); }
  NcidServer& ncid_server() { return ncid_server_; }

 private:
  CommandHook command_hook_;
  EventLoop::Registration command_hook_task_;
  MqttPublisher mqtt_publisher_;
  EventLoop::Registration mqtt_publisher_task_;
  NcidServer ncid_server_;
  EventLoop::Registration ncid_server_task_;
  NcidSource ncid_source_;
  EventLoop::Registration ncid_source_task_;
  WebServer web_server_;
  EventLoop::Registration web_server_task_;
};

}  // namespace kestran
