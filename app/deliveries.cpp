// The deliveries and the NCID source, made, connected to the receiver, started
// and stopped together.
#include "app/deliveries.h"

namespace kestran {

Deliveries::Deliveries(const Settings& settings, std::string_view version, EventLoop& loop,
                       Clock& clock, Calendar& calendar, ProblemReports& reports)
    : command_hook_(settings.hook, clock, reports),
      command_hook_task_(loop, command_hook_),
      mqtt_publisher_(settings.mqtt, loop, reports),
      mqtt_publisher_task_(loop, mqtt_publisher_),
      ncid_server_(settings.ncid, std::string(version), loop, calendar, reports),
      ncid_server_task_(loop, ncid_server_),
      ncid_source_(settings.source, std::string(version), loop, reports),
      ncid_source_task_(loop, ncid_source_),
      web_server_(settings.web, loop, calendar, reports),
      web_server_task_(loop, web_server_) {
  // A call never goes back to the server it came from: a chain of copies, or a
  // source that is this program's own server, must not go round in a circle.
  ncid_server_.own_source_address = [this] { return ncid_source_.local_address(); };
}

void Deliveries::connect(ReceiverState& receiver, const SourceSettings& source) {
  if (source.from_ncid()) receiver.take_calls_from(ncid_source_);
  receiver.deliver_to(command_hook_);
  receiver.deliver_to(ncid_server_);
  receiver.deliver_to(mqtt_publisher_);
  receiver.deliver_to(web_server_);
}

void Deliveries::start(const std::string& log_file_path, const std::string& phone_book_path) {
  ncid_source_.start();
  ncid_server_.start(log_file_path);
  mqtt_publisher_.start();
  web_server_.start(log_file_path, phone_book_path);
}

void Deliveries::stop() {
  ncid_source_.stop();
  ncid_server_.stop();
  mqtt_publisher_.close();  // the broker hears the monitor has gone
  web_server_.stop();
}

}  // namespace kestran
