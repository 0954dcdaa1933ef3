// The web page's server: kestran.conf's [web] listen address served by
// libmicrohttpd (loaded when it first serves: web/microhttpd_library.h) from the
// program's event loop, with no thread of its own (its
// epoll descriptor is watched, its time-outs are the task's due time). Read-only:
// GET and HEAD of the routes below, nothing else, no file from disk but the call
// log and names.dat through them.
//
//   /             the call log, newest first, 50 a page (?q= number or name,
//                 &date=YYYY-MM-DD, &page=N)
//   /pictures     calls per day and by hour over the last 30 days, top callers
//   /book         the phone book
//   /calls.json   /calls.csv   the calls on and after ?since=YYYY-MM-DD, oldest
//                 first (at most kMostExportedCalls, the newest), with the fields of
//                 the MQTT payload
//   /events       Server-Sent Events: each logged call as an "event: call" whose data
//                 is its JSON
//   /style.css /app.js   the page's style sheet and script, built in
//
// An address off the loopback interface is refused without a password_file;
// with one every request needs it (HTTP basic authentication; any user name).
// With tls_cert and tls_key the server speaks HTTPS only. Every answer carries a
// Content-Security-Policy that allows nothing but this server's own style sheet
// and script. A request's headers are bounded by kWebRequestBytes, an idle
// connection is closed after kWebIdleSeconds, and live pages are at most
// kMostLivePages, each with a bounded queue: one that does not read is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "callerid/call_delivery.h"
#include "platform/calendar.h"
#include "platform/event_loop.h"
#include "platform/problem_reports.h"
#include "settings/settings.h"
#include "web/call_log_pages.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace kestran {

struct MicrohttpdLibrary;

inline constexpr const char* kWebLibraryFile = "libmicrohttpd.so.12";
inline constexpr std::size_t kWebRequestBytes = 32 * 1024;
inline constexpr unsigned kWebIdleSeconds = 30;
inline constexpr unsigned kMostWebConnections = 64;
inline constexpr std::size_t kMostLivePages = 32;
inline constexpr std::size_t kLivePageQueueBytes = 64 * 1024;
// A comment sent to every live page this often: a closed one is found out, and
// no proxy takes the stream for idle.
inline constexpr std::int64_t kLiveKeepAliveMs = 15000;
inline constexpr std::size_t kMostExportedCalls = 10000;
// A search's text is cut to this many bytes.
inline constexpr std::size_t kLongestSearch = 100;

class WebServer final : public CallDelivery, public BackgroundTask {
 public:
  // `library_file` is libmicrohttpd as dlopen finds it (tests name a missing one).
  WebServer(const WebSettings& settings, EventLoop& loop, Calendar& calendar,
            ProblemReports& reports, std::string library_file = kWebLibraryFile)
      : settings_(settings),
        loop_(loop),
        calendar_(calendar),
        reports_(reports),
        library_file_(std::move(library_file)) {}
  ~WebServer() override { stop(); }
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Serves at the [web] address, when there is one, from the call log and the
  // phone book at these paths. A refusal or failure is reported with its reason.
  void start(const std::string& call_log_path, const std::string& phone_book_path);
  // Every connection closed and the address given up.
  void stop();

  bool serving() const { return daemon_ != nullptr; }
  std::uint16_t port() const { return port_; }
  std::size_t live_pages() const { return listeners_.size(); }
  // Where the page is served: "http://127.0.0.1:8080/" (the port bound once
  // serving); empty without [web].
  std::string address() const;

  void deliver_call(const CallRecord& call) override;
  // "web http://127.0.0.1:8080/", "web not serving"; nothing while [web] is off.
  std::string delivery_status() const override;
  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

  struct Listener {
    WebServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::string queued;
    bool suspended = false;
    bool dropped = false;
  };
  // For the library's callbacks.
  struct Request;
  int answer(Request& request);
  const MicrohttpdLibrary& library() const { return *library_; }
  void forget_listener(Listener& listener);

 private:
  // The reason the settings cannot be served as they are; nothing when they can.
  std::optional<std::string> refusal(bool loopback) const;
  bool read_tls_files();
  void send_to_listeners(const std::string& event);
  void run_daemon();

  const WebSettings& settings_;
  EventLoop& loop_;
  Calendar& calendar_;
  ProblemReports& reports_;
  std::string library_file_;
  std::shared_ptr<const MicrohttpdLibrary> library_;  // loaded at the first start
  MHD_Daemon* daemon_ = nullptr;
  EventLoop::Watch watch_;
  std::uint16_t port_ = 0;
  bool failed_ = false;
  std::optional<CallLogPages> log_;
  std::string phone_book_path_;
  std::string tls_cert_;
  std::string tls_key_;
  std::list<Listener> listeners_;
  std::int64_t next_keep_alive_ms_ = 0;
};

}  // namespace kestran
