// KESTRAN taking its calls from an NCID server, as a user of two computers meets
// it: copy A on the modem simulator serves NCID on the loopback interface; copy B,
// whose kestran.conf says `[source] ncid = 127.0.0.1:PORT`, shows and logs every
// call A takes, in the foreground (/N), resident over a shell (/I) and headless,
// with the same fields in its log as A's; A started again, B connects again and
// takes the next call; a copy C on B's own server takes the call as well (a
// chain). And a server of the test's that sends a 1 MB line, binary bytes and a
// CID: line with control bytes: B logs the sound calls only and goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/plain_tcp_server.h"
#include "tests/support/test_directory.h"

namespace kestran::e2e {
namespace {

constexpr milliseconds kStartLimit{30000};
// B's tries after A has gone: 1, 2, 4, 8 s and the time to connect.
constexpr milliseconds kReconnectLimit{40000};
constexpr milliseconds kCallLimit{15000};
constexpr milliseconds kPollStep{50};
constexpr milliseconds kInformationLimit{3000};
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";

// The call log's lines, each without its CR LF.
std::vector<std::string> log_lines(const ProgramDirectory& directory) {
  const std::string log = directory.read_file("CALLER.LOG").value_or("");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end = 0; (end = log.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(log.substr(start, end - start));
  return lines;
}

class NcidSourceE2e : public ::testing::Test {
 protected:
  NcidSourceE2e() : port_(free_loopback_port()) {
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ConfigRecord record = default_config_record();
    record.modem_type = kDirectDevice;
    a_.write_config(record);
    a_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
    a_.write_file("kestran.conf", "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port_) + "\n");
    b_.write_config(default_config_record());
    b_.write_file("kestran.conf", "[source]\nncid = 127.0.0.1:" + std::to_string(port_) + "\n");
  }
  ~NcidSourceE2e() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // A without a terminal, serving NCID once it is taking calls.
  void start_a() {
    a_process_ =
        std::make_unique<BackgroundProcess>(std::vector<std::string>{a_.executable(), "/I"},
                                            a_.path() + "/a.err", OutputFile::kAppended, a_.path());
  }

  // Until A's /Q says that a client (B) is connected to its NCID server.
  bool a_has_a_client(milliseconds limit) { return has_a_client(a_, port_, limit); }
  static bool has_a_client(const ProgramDirectory& directory, std::uint16_t port,
                           milliseconds limit) {
    const std::string wanted = "NCID :" + std::to_string(port) + ", 1 client";
    return eventually(
        [&] {
          PtyTerminal information(directory, {"/Q"});
          const bool found = information.wait_for_text(wanted, std::nullopt, kInformationLimit);
          information.press_enter();
          information.wait_for_exit(kInformationLimit);
          return found;
        },
        limit, milliseconds{0});
  }

  // A call placed at A: A logs it, then B; B's line is A's, field for field.
  void expect_call_reaches_b(ModemSimulator& modem, std::size_t count) {
    modem.command("call NMBR=8475550001");
    wait_for_logged_calls(a_, count, kCallLimit);
    wait_for_logged_calls(b_, count, kCallLimit);
    const std::vector<std::string> a_lines = log_lines(a_);
    const std::vector<std::string> b_lines = log_lines(b_);
    ASSERT_EQ(b_lines.size(), count);
    EXPECT_EQ(b_lines.back(), a_lines.back());
    EXPECT_THAT(b_lines.back(), ::testing::HasSubstr("847-555-0001     JOHN Q PUBLIC"));
  }

  std::uint16_t port_;
  TestDirectory runtime_{"kestran-runtime"};
  ProgramDirectory a_;
  ProgramDirectory b_;
  std::unique_ptr<BackgroundProcess> a_process_;
};

// B in each of its modes: the window (or the headless line) and the log of each
// call, and the next call after A has been started again.
class NcidSourceModes : public NcidSourceE2e, public ::testing::WithParamInterface<std::string> {};

TEST_P(NcidSourceModes, ShowsAndLogsEachCallOfTheServerAndConnectsAgainWhenItReturns) {
  ModemSimulator modem(a_.path());
  start_a();
  std::unique_ptr<PtyTerminal> terminal;
  std::unique_ptr<BackgroundProcess> headless;
  const std::string b_err = b_.path() + "/b.err";
  if (GetParam() == "Headless") {
    headless = std::make_unique<BackgroundProcess>(std::vector<std::string>{b_.executable(), "/I"},
                                                   b_err, OutputFile::kFresh, b_.path());
  } else {
    terminal = std::make_unique<PtyTerminal>(
        b_, std::vector<std::string>{GetParam() == "Foreground" ? "/N" : "/I", "/T3"});
  }
  if (GetParam() == "Foreground") {
    // The wait box, without a modem dialogue before it.
    ASSERT_TRUE(terminal->wait_for_text(kWaitBox, 9, kStartLimit));
    EXPECT_THAT(terminal->screen_text(), ::testing::Not(::testing::HasSubstr("MODEM")));
  }
  ASSERT_TRUE(a_has_a_client(kStartLimit));

  expect_call_reaches_b(modem, 1);
  if (terminal) {
    EXPECT_TRUE(terminal->wait_for_text("847-555-0001", std::nullopt, kCallLimit))
        << terminal->screen_text();
    EXPECT_TRUE(terminal->wait_for_text("JOHN Q PUBLIC", std::nullopt, kCallLimit));
  } else {
    eventually([&] { return file_text(b_err).find("call: ") != std::string::npos; }, kCallLimit,
               kPollStep);
    EXPECT_THAT(file_text(b_err), ::testing::HasSubstr("call: " + log_lines(b_).back()));
  }

  // A goes away and comes back: B tries again and takes the next call.
  a_process_.reset();
  start_a();
  ASSERT_TRUE(a_has_a_client(kReconnectLimit));
  expect_call_reaches_b(modem, 2);

  if (headless) {
    headless->stop();
    EXPECT_THAT(
        file_text(b_err),
        ::testing::AllOf(::testing::HasSubstr("taking calls from the NCID server 127.0.0.1:"),
                         ::testing::HasSubstr("the connection to the server ended; no calls "
                                              "until it is back; trying again in 1 s"),
                         ::testing::HasSubstr("connected again; calls are taken")));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NcidSourceModes,
                         ::testing::Values("Foreground", "InATerminal", "Headless"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

TEST_F(NcidSourceE2e, TheWaitBoxSaysWhyNoCallsComeUntilTheServerIsThere) {
  PtyTerminal terminal(b_, {"/N", "/T3"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));
  // On the box's reason rows: "NCID 127.0.0.1:PORT: Connection refused; next try in 1 s".
  EXPECT_TRUE(terminal.wait_for_text("Connection refused;", std::nullopt, kStartLimit))
      << terminal.screen_text();
  // The reason wraps: its second row may reach the terminal a moment after the first.
  EXPECT_TRUE(terminal.wait_for_text("next try in", std::nullopt, kStartLimit));
  ModemSimulator modem(a_.path());
  start_a();
  // Gone once B has reached A.
  eventually_doing(
      [&] { terminal.settle(); },
      [&] { return terminal.screen_text().find("NCID 127.0.0.1") == std::string::npos; },
      kReconnectLimit, milliseconds{0});
  EXPECT_THAT(terminal.screen_text(), ::testing::Not(::testing::HasSubstr("NCID 127.0.0.1")));
  EXPECT_TRUE(terminal.wait_for_text(kWaitBox, 9));
  quit_foreground_monitor(terminal, kCallLimit);
}

TEST_F(NcidSourceE2e, AChainOfCopiesPassesTheCallOn) {
  const std::uint16_t b_port = free_loopback_port();
  b_.write_file("kestran.conf", "[source]\nncid = 127.0.0.1:" + std::to_string(port_) +
                                    "\n[ncid]\nlisten = 127.0.0.1:" + std::to_string(b_port) +
                                    "\n");
  ProgramDirectory c;
  c.write_config(default_config_record());
  c.write_file("kestran.conf", "[source]\nncid = 127.0.0.1:" + std::to_string(b_port) + "\n");
  ModemSimulator modem(a_.path());
  start_a();
  BackgroundProcess b({b_.executable(), "/I"}, b_.path() + "/b.err", OutputFile::kFresh, b_.path());
  BackgroundProcess c_process({c.executable(), "/I"}, c.path() + "/c.err", OutputFile::kFresh,
                              c.path());
  ASSERT_TRUE(a_has_a_client(kStartLimit));
  ASSERT_TRUE(has_a_client(b_, b_port, kStartLimit)) << "C never connected to B";
  expect_call_reaches_b(modem, 1);
  wait_for_logged_calls(c, 1, kCallLimit);
  EXPECT_EQ(log_lines(c), log_lines(a_));
}

TEST_F(NcidSourceE2e, AServerSendingGarbageGetsOnlyItsSoundCallsLogged) {
  PlainTcpServer server;
  b_.write_file("kestran.conf",
                "[source]\nncid = 127.0.0.1:" + std::to_string(server.port()) + "\n");
  BackgroundProcess b({b_.executable(), "/I"}, b_.path() + "/b.err", OutputFile::kFresh, b_.path());
  ASSERT_TRUE(server.accept_client(kStartLimit));
  ASSERT_TRUE(server.say("200 Server: ncidd (NCID) 1.0\r\n210 API: 1.0 Feature Set 1 2 3 4\r\n"));
  ASSERT_TRUE(server.say("CID: *DATE*01032027*TIME*1552*NMBR*1111111111*NAME*" +
                         std::string(1 << 20, 'A') + "*\r\n"));
  ASSERT_TRUE(server.say(std::string("\x00\xff\xfe\x1b[2J\x80\x01 binary\r\n", 18)));
  ASSERT_TRUE(
      server.say("CID: *DATE*01032027*TIME*1553*LINE*-*NMBR*8475550002*MESG*NONE*NAME*EVIL\x1b]0;"
                 "PWNED\x07 CALLER\x1b[2J*\r\n"));
  ASSERT_TRUE(server.say(
      "CID: *DATE*01032027*TIME*1554*LINE*-*NMBR*8475550003*MESG*NONE*NAME*GOOD CALLER*\r\n"));
  wait_for_logged_calls(b_, 2, kCallLimit);
  // The clock form of the time, as B's settings say its log has it.
  EXPECT_EQ(log_lines(b_), (std::vector<std::string>{
                               "01/03/27    03:53pm     847-555-0002     EVIL]0;PWNED CALLER[2J",
                               "01/03/27    03:54pm     847-555-0003     GOOD CALLER"}));
  // A call the server hung up on: logged with the mark.
  ASSERT_TRUE(server.say(
      "HUP: *DATE*01032027*TIME*1556*LINE*-*NMBR*8005550000*MESG*NONE*NAME*SPAMMER*\r\n"));
  wait_for_logged_calls(b_, 3, kCallLimit);
  EXPECT_EQ(log_lines(b_).back(), "01/03/27    03:56pm     800-555-0000     BLOCKED SPAMMER");
  // Still taking calls.
  ASSERT_TRUE(
      server.say("CID: *DATE*01032027*TIME*1555*LINE*-*NMBR*8475550004*MESG*NONE*NAME*LATER*\r\n"));
  wait_for_logged_calls(b_, 4, kCallLimit);
  EXPECT_EQ(log_lines(b_).back(), "01/03/27    03:55pm     847-555-0004     LATER");
}

}  // namespace
}  // namespace kestran::e2e
