// The web page in a build without libmicrohttpd: a configured [web] is told once,
// nothing is served, and the information screen says so.
#include "web/web_server.h"

namespace kestran {

void WebServer::start(const std::string& /*call_log_path*/,
                      const std::string& /*phone_book_path*/) {
  if (!settings_.on() || failed_) return;
  failed_ = true;
  reports_.report("[web] listen = " + settings_.listen->text() +
                  " is set, but this KESTRAN is built without the web page (libmicrohttpd); "
                  "not served");
}

void WebServer::stop() {}

std::string WebServer::address() const {
  return {};
}

void WebServer::deliver_call(const CallRecord& /*call*/) {}

std::string WebServer::delivery_status() const {
  return settings_.on() ? "web not built in" : "";
}

void WebServer::run_background() {}

std::optional<std::int64_t> WebServer::next_due_ms() {
  return std::nullopt;
}

int WebServer::answer(Request& /*request*/) {
  return 0;
}

void WebServer::forget_listener(Listener& /*listener*/) {}

}  // namespace kestran
