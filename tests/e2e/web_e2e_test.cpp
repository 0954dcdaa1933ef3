// The web page as a browser without its script meets it: the real kestran in the
// foreground with kestran.conf's [web] on the loopback interface, the modem
// simulator placing calls, and a plain HTTP client of the test's own. The log
// newest first and in pages, the search, the scripts' JSON and CSV, a hostile
// caller name and phone book entry shown as text, the password, the live events,
// and a listen address that is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/test_directory.h"

namespace kestran::e2e {
namespace {

constexpr milliseconds kStartLimit{30000};
constexpr milliseconds kAnswerLimit{10000};
constexpr milliseconds kRetryInterval{20};
constexpr std::uint8_t kDirectDevice = 1;  // the modem type that needs no dialogue
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";
constexpr int kLoggedCalls = 120;  // three pages of 50
constexpr const char* kHostileName = "<script>alert(1)</script>";

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// A connection to the monitor's page (tried again while it starts).
int connect_to(std::uint16_t port) {
  return connect_to_loopback(port, kStartLimit);
}

// What arrives on `fd` until `done` says so, the peer closes, or the limit.
template <typename Done>
std::string receive(int fd, milliseconds limit, Done done) {
  std::string received;
  bool closed = false;
  eventually(
      [&] {
        if (done(received)) return true;
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(kRetryInterval.count())) <= 0) return false;
        std::array<char, 8192> buffer{};
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
          closed = true;
        else
          received.append(buffer.data(), static_cast<std::size_t>(got));
        return closed;
      },
      limit, milliseconds{0});
  return received;
}

HttpAnswer split_answer(const std::string& received) {
  HttpAnswer answer;
  const std::size_t end = received.find("\r\n\r\n");
  answer.head = received.substr(0, end);
  if (end != std::string::npos) answer.body = received.substr(end + 4);
  if (answer.head.starts_with("HTTP/1.")) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

HttpAnswer request(std::uint16_t port, const std::string& method, const std::string& target,
                   const std::string& headers = "") {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  const std::string text =
      method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  const std::string received = receive(fd, kAnswerLimit, [](const std::string&) { return false; });
  ::close(fd);
  return split_answer(received);
}

HttpAnswer get(std::uint16_t port, const std::string& target, const std::string& headers = "") {
  return request(port, "GET", target, headers);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// The log line of call `n`: a day of December 2026 each, numbers 312-555-0000 + n.
std::string log_line(int n, const std::string& name) {
  std::array<char, 128> line{};
  std::snprintf(line.data(), line.size(), "12/%02d/26    %02d:%02dam     312-555-%04d     %s\r\n",
                1 + n % 28, 1 + n % 12, n % 60, n, name.c_str());
  return line.data();
}

class WebE2e : public ::testing::Test {
 protected:
  WebE2e() : port_(free_loopback_port()) {
    ConfigRecord record = default_config_record();
    record.modem_type = kDirectDevice;
    directory_.write_config(record);
    std::string log;
    for (int n = 1; n <= kLoggedCalls; ++n) log += log_line(n, "CALLER " + std::to_string(n));
    log += "12/30/26    09:15pm     847-555-0199     " + std::string(kHostileName) + "\r\n";
    log += "12/30/26    09:20pm     900-555-0100     BLOCKED TELEMARKETER\r\n";
    directory_.write_file("CALLER.LOG", log);
    directory_.write_file("names.dat", "8475550001,\"><img src=x onerror=alert(2)>\r\n");
  }

  void write_settings(const std::string& web) {
    directory_.write_file("kestran.conf", "[web]\n" + web);
  }
  std::string loopback() const { return "listen = 127.0.0.1:" + std::to_string(port_) + "\n"; }

  std::uint16_t port_;
  ProgramDirectory directory_;
};

TEST_F(WebE2e, APlainClientPagesSearchesAndExportsTheLog) {
  write_settings(loopback());
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));

  const HttpAnswer first = get(port_, "/");
  ASSERT_EQ(first.status, 200) << first.head;
  EXPECT_NE(first.head.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
            std::string::npos)
      << first.head;
  EXPECT_NE(first.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
  // Newest first, 50 rows, the blocked call marked and the hostile name as text.
  EXPECT_EQ(count_of(first.body, "<tr><td>"), 50U);
  const std::size_t blocked = first.body.find("TELEMARKETER<span class=\"blocked\">BLOCKED</span>");
  const std::size_t hostile = first.body.find("&lt;script&gt;alert(1)&lt;/script&gt;");
  ASSERT_NE(blocked, std::string::npos) << first.body;
  ASSERT_NE(hostile, std::string::npos);
  EXPECT_LT(blocked, hostile);
  EXPECT_EQ(first.body.find(kHostileName), std::string::npos);
  EXPECT_NE(first.body.find("href=\"/?q=&amp;date=&amp;page=2\">Older"), std::string::npos);

  // The third page holds what is left of the 122 calls: the oldest, call 1, last.
  const HttpAnswer third = get(port_, "/?page=3");
  EXPECT_EQ(count_of(third.body, "<tr><td>"), 22U);
  EXPECT_NE(third.body.find("312-555-0001</td><td>CALLER 1</td></tr>\n</tbody>"), std::string::npos)
      << third.body;
  EXPECT_EQ(third.body.find(">Older<"), std::string::npos);

  struct Search {
    std::string query;
    std::size_t rows;
    std::string found;
  };
  for (const Search& search : {
           Search{"q=555-0042", 1, "CALLER 42"},
           Search{"q=caller+12", 2, "CALLER 120"},  // 12 and 120, newest first
           Search{"date=2026-12-30", 2, "TELEMARKETER"},
           Search{"q=%3Cscript", 1, "&lt;script&gt;"},
           Search{"q=nobody", 0, "No calls."},
       }) {
    const HttpAnswer found = get(port_, "/?" + search.query);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(count_of(found.body, "<tr><td>"), search.rows) << search.query;
    EXPECT_NE(found.body.find(search.found), std::string::npos) << search.query;
  }
  EXPECT_EQ(get(port_, "/?date=yesterday").status, 400);

  // The phone book's hostile entry is text too.
  const HttpAnswer book = get(port_, "/book");
  EXPECT_NE(book.body.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos)
      << book.body;
  EXPECT_EQ(book.body.find("<img"), std::string::npos);

  const HttpAnswer json = get(port_, "/calls.json?since=2026-12-30");
  EXPECT_NE(json.head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(json.body,
            "[\n{\"event_type\":\"incoming_call\",\"date\":\"12/30/26\",\"time\":\"09:15pm\","
            "\"number\":\"847-555-0199\",\"name\":\"<script>alert(1)</script>\"},\n"
            "{\"event_type\":\"blocked_call\",\"date\":\"12/30/26\",\"time\":\"09:20pm\","
            "\"number\":\"900-555-0100\",\"name\":\"TELEMARKETER\"}\n]\n");
  const HttpAnswer csv = get(port_, "/calls.csv");
  EXPECT_TRUE(
      csv.body.starts_with("event_type,date,time,number,name\r\n"
                           "\"incoming_call\",\"12/02/26\",\"02:01am\",\"312-555-0001\","
                           "\"CALLER 1\"\r\n"))
      << csv.body.substr(0, 200);
  EXPECT_EQ(count_of(csv.body, "\r\n"), 1U + kLoggedCalls + 2);

  // Read-only: nothing but GET and HEAD.
  const HttpAnswer post = request(port_, "POST", "/", "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 405);
  const HttpAnswer head = request(port_, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(get(port_, "/../kestran.cfg").status, 404);

  quit_foreground_monitor(terminal, kAnswerLimit);
}

// A live page hears of a call as it is logged, without asking again.
TEST_F(WebE2e, ALivePageHearsOfANewCall) {
  write_settings(loopback());
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));
  const int fd = connect_to(port_);
  ASSERT_GE(fd, 0);
  const std::string text = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  const std::string greeting = receive(fd, kAnswerLimit, [](const std::string& got) {
    return got.find("retry:") != std::string::npos;
  });
  EXPECT_NE(greeting.find("text/event-stream"), std::string::npos) << greeting;

  modem.command("call NMBR=8475550001");
  const std::string event = receive(fd, kAnswerLimit, [](const std::string& got) {
    return got.find("\"}\n\n") != std::string::npos;
  });
  EXPECT_NE(event.find("event: call\ndata: {\"event_type\":\"incoming_call\""), std::string::npos)
      << event;
  EXPECT_NE(event.find("\"number\":\"847-555-0001\""), std::string::npos) << event;
  ::close(fd);
  quit_foreground_monitor(terminal, kAnswerLimit);
}

TEST_F(WebE2e, APasswordGuardsEveryPage) {
  const std::string password_file = directory_.path() + "/web.password";
  directory_.write_file("web.password", "kitchen tablet\n");
  std::filesystem::permissions(
      password_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_settings(loopback() + "password_file = " + password_file + "\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));

  // "user:kitchen tablet" and "user:wrong" in base 64.
  const std::string right = "Authorization: Basic dXNlcjpraXRjaGVuIHRhYmxldA==\r\n";
  const std::string wrong = "Authorization: Basic dXNlcjp3cm9uZw==\r\n";
  for (const char* target : {"/", "/calls.json", "/calls.csv", "/events", "/book"}) {
    for (const std::string& headers : {std::string(), wrong}) {
      const HttpAnswer refused = get(port_, std::string(target), headers);
      EXPECT_EQ(refused.status, 401) << target;
      EXPECT_NE(refused.head.find("WWW-Authenticate: Basic realm=\"KESTRAN\""), std::string::npos);
      EXPECT_EQ(refused.body.find("CALLER"), std::string::npos) << target;
      EXPECT_EQ(refused.body.find("555"), std::string::npos) << target;
    }
  }
  const HttpAnswer allowed = get(port_, "/", right);
  EXPECT_EQ(allowed.status, 200);
  EXPECT_NE(allowed.body.find("CALLER 120"), std::string::npos);
  quit_foreground_monitor(terminal, kAnswerLimit);
  EXPECT_EQ(directory_.read_file("CALLER.LOG").value_or("").find("kitchen"), std::string::npos);
}

// With a certificate and its key the page is HTTPS only: a browser that trusts the
// certificate gets the page, plain HTTP gets no page.
TEST_F(WebE2e, WithACertificateThePageIsHttpsOnly) {
  for (const char* program : {"/usr/bin/openssl", "/usr/bin/curl"})
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  const std::string cert = directory_.path() + "/web.crt";
  const std::string key = directory_.path() + "/web.key";
  BackgroundProcess(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
       cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      directory_.path() + "/openssl.log")
      .wait();
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_settings(loopback() + "tls_cert = " + cert + "\ntls_key = " + key + "\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));

  EXPECT_EQ(get(port_, "/").status, 0);  // no HTTP answer on the HTTPS port
  const std::string page = directory_.path() + "/page.html";
  BackgroundProcess({"/usr/bin/curl", "--silent", "--show-error", "--max-time", "10", "--cacert",
                     cert, "--output", page, "https://127.0.0.1:" + std::to_string(port_) + "/"},
                    directory_.path() + "/curl.log")
      .wait();
  EXPECT_NE(file_text(page).find("CALLER 120"), std::string::npos)
      << file_text(directory_.path() + "/curl.log");
  quit_foreground_monitor(terminal, kAnswerLimit);
}

// Any address but loopback without a password is refused with the reason, and the
// monitor runs on without the page.
TEST_F(WebE2e, AnAddressOffTheLoopbackNeedsAPassword) {
  write_settings("listen = 0.0.0.0:" + std::to_string(port_) + "\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));
  quit_foreground_monitor(terminal, kAnswerLimit);
  std::string said = terminal.screen_text();
  said.erase(std::remove(said.begin(), said.end(), '\n'), said.end());
  EXPECT_NE(said.find("web 0.0.0.0:" + std::to_string(port_) +
                      " is not on the loopback interface and [web] has no password_file"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace kestran::e2e
