// The web server on libmicrohttpd in external polling: MHD_run is called when its
// epoll descriptor is ready and when its time-out falls due, never waited in.
#include "web/web_server.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "web/call_pictures.h"
#include "web/microhttpd_library.h"
#include "web/web_pages.h"

namespace kestran {

// Serves the call log, the charts, the phone book and exports over HTTP from the program's own
// event loop. start checks the settings, loads the library and starts the daemon, which afterwards
// runs when its epoll descriptor is ready, when its time-out is due or when live pages have been
// woken. A request reaches answer through answer_request, wrapped in this struct. Each live page
// is an entry in listeners_: send_to_listeners fills its queue, read_live empties it, and
// free_live removes the entry when the library is done with the response.
struct WebServer::Request {
  MHD_Connection* connection;
  std::string_view url;
  std::string_view method;
};

namespace {

constexpr std::string_view kRealm = "KESTRAN";
constexpr std::string_view kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::size_t kLiveBlockBytes = 4096;
// The browser tries a lost stream again after this long.
constexpr std::string_view kLiveGreeting = "retry: 1000\n\n";
// A line that starts with a colon is a comment in an event stream: it keeps the connection in use
// and raises no event in the browser.
constexpr std::string_view kKeepAlive = ":\n\n";
constexpr std::size_t kLongestTlsFile = 64 * 1024;

std::string argument(const MicrohttpdLibrary& mhd, MHD_Connection* connection, const char* name,
                     std::size_t longest) {
  const char* value = mhd.lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  // An argument that is absent and one that has no value both read as empty text.
  if (value == nullptr) return {};
  return std::string(std::string_view(value).substr(0, longest));
}

// Both texts compared in a time that does not tell how much of them agreed.
bool same_secret(std::string_view given, std::string_view expected) {
  // Equal lengths are needed for the loop to index both texts. The loop gathers all differences
  // and has no early exit, so a wrong first byte takes as long as a wrong last one.
  if (given.size() != expected.size()) return false;
  unsigned differ = 0;
  for (std::size_t at = 0; at < given.size(); ++at)
    differ |= static_cast<unsigned>(static_cast<unsigned char>(given[at]) ^
                                    static_cast<unsigned char>(expected[at]));
  return differ == 0;
}

void add_safety_headers(const MicrohttpdLibrary& mhd, MHD_Response* response) {
  // The header call wants a terminated C string, which a string_view does not promise; the
  // temporary string lives until the call returns.
  mhd.add_response_header(response, "Content-Security-Policy",
                          std::string(kSecurityPolicy).c_str());
  mhd.add_response_header(response, "X-Content-Type-Options", "nosniff");
  mhd.add_response_header(response, "X-Frame-Options", "DENY");
  mhd.add_response_header(response, "Referrer-Policy", "no-referrer");
  mhd.add_response_header(response, "Cache-Control", "no-store");
}

MHD_Result queue(const MicrohttpdLibrary& mhd, MHD_Connection* connection, unsigned status,
                 std::string_view type, std::string_view body) {
  // The library copies the body, so callers may pass a text that ends with their own call.
  MHD_Response* response = mhd.create_response_from_buffer(
      body.size(),
      const_cast<char*>(body.data()),  // NOLINT(cppcoreguidelines-pro-type-const-cast): copied
      MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  add_safety_headers(mhd, response);
  mhd.add_response_header(response, "Content-Type", std::string(type).c_str());
  const MHD_Result result = mhd.queue_response(connection, status, response);
  // Queuing takes the library's own reference. This gives up the one from creation, and is needed
  // whether or not queuing worked.
  mhd.destroy_response(response);
  return result;
}

MHD_Result queue_message(const MicrohttpdLibrary& mhd, MHD_Connection* connection, unsigned status,
                         std::string_view title, std::string_view text) {
  return queue(mhd, connection, status, kHtml, message_html(title, text));
}

// Called by the library whenever the connection can take more of a live page's stream. What does
// not fit in the buffer stays queued: with 5000 bytes waiting and room for 4096, the next call
// sends the other 904.
ssize_t read_live(void* cls, std::uint64_t /*pos*/, char* buffer, std::size_t most) {
  auto& listener = *static_cast<WebServer::Listener*>(cls);
  const MicrohttpdLibrary& mhd = listener.server->library();
  if (listener.dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (listener.queued.empty()) {
    // Returning 0 without suspending would make the library ask again at once, over and over. The
    // flag tells send_to_listeners and stop that this connection has to be resumed.
    mhd.suspend_connection(listener.connection);
    listener.suspended = true;
    return 0;
  }
  const std::size_t count = std::min(most, listener.queued.size());
  std::memcpy(buffer, listener.queued.data(), count);
  listener.queued.erase(0, count);
  return static_cast<ssize_t>(count);
}

// Runs when the last reference to the stream's response is gone. The listener is destroyed in
// here, so nothing may use it afterwards.
void free_live(void* cls) {
  auto& listener = *static_cast<WebServer::Listener*>(cls);
  listener.server->forget_listener(listener);
}

// The library calls this several times for one request. The state pointer is null on the first
// call and is then set to any non-null value, just to mark the request as answered.
MHD_Result answer_request(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char* /*version*/, const char* /*upload*/,
                          std::size_t* upload_size, void** state) {
  // The first call comes with the headers: every answer is given there, and a
  // request that sends a body is refused before any of it is taken.
  if (*state != nullptr) {
    *upload_size = 0;
    return MHD_YES;
  }
  *state = cls;
  WebServer::Request request{connection, url, method};
  return static_cast<WebServer*>(cls)->answer(request) != 0 ? MHD_YES : MHD_NO;
}

// Turns the address's page number, counted from 1, into an index: nothing gives 0 and "3" gives 2.
// "0", "2x", a negative number and one too large for the type are refused.
std::optional<std::size_t> page_number(const std::string& text) {
  if (text.empty()) return 0;
  std::size_t page = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
  if (error != std::errc{} || end != text.data() + text.size() || page == 0) return std::nullopt;
  return page - 1;
}

}  // namespace

// The text returned continues a sentence that start begins with the listening address. TLS does
// not lift the need for a password.
std::optional<std::string> WebServer::refusal(bool loopback) const {
  if (!loopback && settings_.password.empty())
    return "is not on the loopback interface and [web] has no password_file: anyone who "
           "reaches it would see every call; not served (set password_file)";
  // The two sides differ exactly when one file is set and the other is not.
  if (settings_.tls_cert.empty() != settings_.tls_key.empty())
    return "has only one of tls_cert and tls_key: HTTPS needs both; not served";
  return std::nullopt;
}

bool WebServer::read_tls_files() {
  if (!settings_.tls()) return true;
  // The texts are read into members because start hands the library pointers to their data.
  for (auto [path, text] :
       {std::pair{&settings_.tls_cert, &tls_cert_}, std::pair{&settings_.tls_key, &tls_key_}}) {
    FileStart start;
    if (std::optional<PlatformError> error =
            read_file_start(*path, kLongestTlsFile, *text, start, MissingFile::kIsAnError)) {
      reports_.report("web: " + error->message() + "; not served");
      return false;
    }
    // A file cut off at the limit is refused rather than passed on incomplete.
    if (start.cut) {
      reports_.report("web: " + *path + " is larger than a certificate or key; not served");
      return false;
    }
  }
  return true;
}

void WebServer::start(const std::string& call_log_path, const std::string& phone_book_path) {
  if (!settings_.on() || daemon_ != nullptr) return;
  // Set before the first thing that can go wrong, so every early return below leaves the status at
  // "web not serving"; only the last line clears it.
  failed_ = true;
  const std::string what = "web " + settings_.listen->text();
  auto listened = TcpListener::listen(*settings_.listen);
  if (auto* error = std::get_if<PlatformError>(&listened)) {
    reports_.report("web: " + error->message() + "; not served");
    return;
  }
  TcpListener& listener = std::get<TcpListener>(listened);
  // Checked before the library is loaded, so refused settings do not bring it into memory.
  if (std::optional<std::string> reason = refusal(listener.loopback())) {
    reports_.report(what + " " + *reason);
    return;
  }
  if (!read_tls_files()) return;
  std::string why;
  // The table is kept over stop, so a later start does not load it again.
  if (library_ == nullptr) library_ = load_microhttpd_library(library_file_, why);
  if (library_ == nullptr) {
    reports_.report(what + ": " + why + "; not served");
    return;
  }
  const MicrohttpdLibrary& mhd = *library_;
  // Suspending is allowed only in a daemon started with this flag, and read_live depends on it. No
  // flag asks for a thread, so the daemon works only inside MHD_run.
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  // A colon in the host means an IPv6 address, and the library has to be told which kind of socket
  // it is given.
  if (settings_.listen->host.find(':') != std::string::npos) flags |= MHD_USE_IPv6;
  if (settings_.tls()) flags |= MHD_USE_TLS;
  port_ = listener.port();
  std::vector<MHD_OptionItem> options{
      {MHD_OPTION_LISTEN_SOCKET, listener.descriptor(), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, kMostWebConnections, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kWebIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kWebRequestBytes), nullptr},
  };
  if (settings_.tls()) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tls_cert_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tls_key_.data()});
  }
  // The array needs its own end mark, apart from the one that ends the argument list of
  // start_daemon.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // The port is 0 because the library uses the socket given in the options, which is listening
  // already.
  daemon_ = mhd.start_daemon(flags, 0, nullptr, nullptr, &answer_request, this, MHD_OPTION_ARRAY,
                             options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    reports_.report(
        what + ": the HTTP server did not start" +
        (settings_.tls() ? " (are tls_cert and tls_key PEM files that belong together?)" : "") +
        "; not served");
    return;
  }
  listener.release();  // the library's now, closed when it stops
  const MHD_DaemonInfo* info = mhd.get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  // The library gathers its sockets under one epoll descriptor, which becomes readable when any of
  // them has work, so a single watch is enough.
  watch_ =
      EventLoop::Watch(loop_, info->epoll_fd, Interest::kRead, [this](Readiness) { run_daemon(); });
  log_.emplace(call_log_path);
  log_->refresh();
  phone_book_path_ = phone_book_path;
  next_keep_alive_ms_ = loop_.clock().now_ms() + kLiveKeepAliveMs;
  failed_ = false;
}

void WebServer::stop() {
  if (daemon_ == nullptr) return;
  const MicrohttpdLibrary& mhd = *library_;
  // The library may not stop with a connection suspended.
  for (Listener& listener : listeners_) {
    // Set before resuming, so that read_live ends the stream if it is called again instead of
    // suspending the connection once more.
    listener.dropped = true;
    if (std::exchange(listener.suspended, false)) mhd.resume_connection(listener.connection);
  }
  // The watch goes first, because stopping the daemon closes the descriptor it is watching.
  watch_.reset();
  // daemon_ is already null while the library shuts down. free_live can still be called during
  // that time, so the list is cleared only afterwards.
  mhd.stop_daemon(std::exchange(daemon_, nullptr));
  listeners_.clear();
  log_.reset();
}

std::string WebServer::address() const {
  if (!settings_.on()) return {};
  const std::string& host = settings_.listen->host;
  // Brackets keep the colons of an IPv6 host apart from the one before the port.
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(settings_.tls() ? "https" : "http") + "://" + shown + ":" +
         std::to_string(daemon_ != nullptr ? port_ : settings_.listen->port) + "/";
}

std::string WebServer::delivery_status() const {
  if (!settings_.on()) return {};
  return failed_ ? "web not serving" : "web " + address();
}

void WebServer::run_daemon() {
  if (daemon_ != nullptr) library_->run(daemon_);
}

void WebServer::run_background() {
  if (daemon_ == nullptr) return;
  const MicrohttpdLibrary& mhd = *library_;
  const std::int64_t now = loop_.clock().now_ms();
  if (now >= next_keep_alive_ms_) {
    // Counted from now, not from the missed time, so a late run sends one keep-alive instead of
    // several in a row.
    next_keep_alive_ms_ = now + kLiveKeepAliveMs;
    send_to_listeners(std::string(kKeepAlive));
  }
  MHD_UNSIGNED_LONG_LONG wait = 0;
  // Runs the daemon only when its time-out has fallen due; a longer wait is left to next_due_ms.
  if (mhd.get_timeout(daemon_, &wait) == MHD_YES && wait == 0) run_daemon();
}

std::optional<std::int64_t> WebServer::next_due_ms() {
  if (daemon_ == nullptr) return std::nullopt;
  const MicrohttpdLibrary& mhd = *library_;
  std::int64_t due = next_keep_alive_ms_;
  MHD_UNSIGNED_LONG_LONG wait = 0;
  // The wait is capped before it becomes a signed number, so a huge one cannot overflow the sum.
  // With now at 10000, the keep-alive due at 25000 and a wait of 2000 under the cap, the result is
  // 12000.
  if (mhd.get_timeout(daemon_, &wait) == MHD_YES)
    due = std::min(
        due, loop_.clock().now_ms() + static_cast<std::int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(
                                          wait, kLiveKeepAliveMs)));
  return due;
}

void WebServer::deliver_call(const CallRecord& call) {
  if (daemon_ == nullptr) return;
  // The blank line ends the event. The JSON has to stay on one line, since a line break would end
  // the data field early.
  send_to_listeners("event: call\ndata: " + call_json(web_call(call)) + "\n\n");
}

void WebServer::send_to_listeners(const std::string& event) {
  const MicrohttpdLibrary& mhd = *library_;
  bool resumed = false;
  for (Listener& listener : listeners_) {
    if (listener.dropped) continue;
    listener.queued += event;
    // A page that does not take its events is closed rather than waited for.
    if (listener.queued.size() > kLivePageQueueBytes) listener.dropped = true;
    // A listener dropped just above is resumed as well, so that read_live runs and can end its
    // stream. Clearing the flag in the same step prevents a second resume.
    if (std::exchange(listener.suspended, false)) {
      mhd.resume_connection(listener.connection);
      resumed = true;
    }
  }
  // The library takes resumed connections back on its next run, which nothing on
  // its descriptor would bring about.
  if (resumed) run_daemon();
}

void WebServer::forget_listener(Listener& listener) {
  // Compared by address, because two listeners may hold equal contents.
  listeners_.remove_if([&](const Listener& other) { return &other == &listener; });
}

int WebServer::answer(Request& request) {
  const MicrohttpdLibrary& mhd = *library_;
  MHD_Connection* connection = request.connection;
  if (request.method != MHD_HTTP_METHOD_GET && request.method != MHD_HTTP_METHOD_HEAD) {
    MHD_Response* response = mhd.create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    add_safety_headers(mhd, response);
    mhd.add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result result = mhd.queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    mhd.destroy_response(response);
    return result;
  }
  // Either header announces a body, which a GET could carry too, so the method test above is not
  // enough.
  if (mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length") != nullptr ||
      mhd.lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr)
    return queue_message(mhd, connection, MHD_HTTP_CONTENT_TOO_LARGE, "Refused",
                         "This server takes no request body.");
  // Without a password nothing is asked; start allows that only on the loopback interface.
  if (!settings_.password.empty()) {
    char* password = nullptr;
    char* user = mhd.basic_auth_get_username_password(connection, &password);
    // Any user name is accepted, as only the password is compared. It is null when the browser
    // sent no credentials, so that is tested first.
    const bool known = password != nullptr && same_secret(password, settings_.password);
    // Both strings were allocated by the library and have to go back through its own free
    // function.
    mhd.free(user);
    mhd.free(password);
    if (!known) {
      const std::string body = message_html("Password required", "This page needs its password.");
      MHD_Response* response = mhd.create_response_from_buffer(
          body.size(),
          const_cast<char*>(body.data()),  // NOLINT(cppcoreguidelines-pro-type-const-cast): copied
          MHD_RESPMEM_MUST_COPY);
      add_safety_headers(mhd, response);
      mhd.add_response_header(response, "Content-Type", std::string(kHtml).c_str());
      // This call sets the 401 status and the header that makes a browser ask for the password,
      // which is why queue is not used here.
      const MHD_Result result =
          mhd.queue_basic_auth_fail_response(connection, std::string(kRealm).c_str(), response);
      mhd.destroy_response(response);
      return result;
    }
  }
  // Everything from here on, the style sheet and script included, lies behind the password check.
  const std::string_view url = request.url;
  if (url == "/style.css")
    return queue(mhd, connection, MHD_HTTP_OK, "text/css; charset=utf-8", kStyleSheet);
  if (url == "/app.js")
    return queue(mhd, connection, MHD_HTTP_OK, "text/javascript; charset=utf-8", kScript);
  if (url == "/events") {
    // A HEAD request has no body to stream, so it gets the headers without taking one of the live
    // places.
    if (request.method == MHD_HTTP_METHOD_HEAD)
      return queue(mhd, connection, MHD_HTTP_OK, "text/event-stream", "");
    if (listeners_.size() >= kMostLivePages)
      return queue_message(mhd, connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Busy",
                           "Too many live pages are open.");
    // The greeting is queued from the start, so the first read has something to send. The list
    // keeps its elements in place, so the address passed to the callbacks stays valid.
    Listener& listener =
        listeners_.emplace_back(Listener{this, connection, std::string(kLiveGreeting)});
    MHD_Response* response = mhd.create_response_from_callback(MHD_SIZE_UNKNOWN, kLiveBlockBytes,
                                                               &read_live, &listener, &free_live);
    add_safety_headers(mhd, response);
    mhd.add_response_header(response, "Content-Type", "text/event-stream");
    const MHD_Result result = mhd.queue_response(connection, MHD_HTTP_OK, response);
    // If queuing failed, this drops the last reference and free_live takes the new listener off
    // the list again.
    mhd.destroy_response(response);
    return result;
  }
  // Refreshed for each request that gets this far, so pages include calls logged since the last
  // one.
  if (!log_->refresh())
    return queue_message(mhd, connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Call log",
                         "The call log " + log_->path() + " cannot be read.");
  if (url == "/") {
    LogQuery query{argument(mhd, connection, "q", kLongestSearch),
                   argument(mhd, connection, "date", kLongestSearch), 0};
    const std::optional<std::size_t> page =
        page_number(argument(mhd, connection, "page", kLongestSearch));
    const std::optional<CallDay> day = iso_day(query.date);
    // An empty date means no day filter, while a date that does not parse is refused instead of
    // being ignored.
    if (!page || (!query.date.empty() && !day))
      return queue_message(mhd, connection, MHD_HTTP_BAD_REQUEST, "Search",
                           "The page number or date is not one (a date is YYYY-MM-DD).");
    query.page = *page;
    const CallPage calls = log_->page(CallSearch{query.text, day}, query.page);
    return queue(mhd, connection, MHD_HTTP_OK, kHtml, log_page_html(calls, query, log_->lines()));
  }
  if (url == "/pictures") {
    const LocalDateTime now = calendar_.local_now();
    return queue(mhd, connection, MHD_HTTP_OK, kHtml,
                 pictures_html(call_pictures(*log_, CallDay{now.year, now.month, now.day})));
  }
  if (url == "/book") {
    // Read from its file for each request, so a change to the file shows on the next load.
    PhoneBook book;
    if (std::optional<PlatformError> error = load_phone_book_file(book, phone_book_path_))
      return queue_message(mhd, connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Phone book",
                           error->message());
    return queue(mhd, connection, MHD_HTTP_OK, kHtml, phone_book_html(book));
  }
  if (url == "/calls.json" || url == "/calls.csv") {
    const std::string since_text = argument(mhd, connection, "since", kLongestSearch);
    const std::optional<CallDay> since = iso_day(since_text);
    if (!since_text.empty() && !since)
      return queue(mhd, connection, MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8",
                   "since must be a date, YYYY-MM-DD\n");
    std::vector<WebCall> calls;
    // Returning false ends the walk. With since given, it stops at the first call that is older or
    // has no readable date, which relies on the log being in date order. When the limit ends it,
    // the newest calls are the ones kept.
    log_->each_newest_first([&](const WebCall& call) {
      const std::optional<CallDay> day = call_day(call.date);
      if (since && (!day || *day < *since)) return false;
      calls.push_back(call);
      return calls.size() < kMostExportedCalls;
    });
    // Collected newest first, but exported oldest first.
    std::reverse(calls.begin(), calls.end());
    if (url == "/calls.csv") {
      std::string csv(kCsvHeader);
      for (const WebCall& call : calls) csv += call_csv(call);
      return queue(mhd, connection, MHD_HTTP_OK, "text/csv; charset=utf-8", csv);
    }
    std::string json = "[";
    // The opening bracket makes the size 1, so the first call gets no comma before it; with no
    // calls the result is still a valid empty array.
    for (const WebCall& call : calls) json += (json.size() > 1 ? ",\n" : "\n") + call_json(call);
    return queue(mhd, connection, MHD_HTTP_OK, "application/json", json + "\n]\n");
  }
  return queue_message(mhd, connection, MHD_HTTP_NOT_FOUND, "Not found", "There is no such page.");
}

}  // namespace kestran
