// The NCID client against a plain TCP server of the test's that speaks the lines
// a real NCID server sends (recorded from one): the HELLO: lines it is answered
// with, the calls and rings it hands the receiver, the lines it lets go, hostile
// input (a 1 MB line, binary bytes, control bytes), and the tries again with
// their back-off when the server goes away. The clock is the test's, so the
// back-off passes when the test says; the sockets are real, and each wait for
// bytes has a generous limit, never a speed to meet.
#include "sources/ncid_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/plain_tcp_server.h"

namespace kestran {
namespace {

using ::testing::HasSubstr;

constexpr auto kByteLimit = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kAcceptLimit{10000};

// The lines of a real NCID server's startup, with its call log of one call.
constexpr std::string_view kServerStartup =
    "200 Server: ncidd (NCID) 1.0\r\n"
    "210 API: 1.0 Feature Set 1 2 3 4\r\n"
    "CIDLOG: *DATE*12312026*TIME*2359*LINE*POTS*NMBR*8475550000*MESG*NONE*NAME*OLD CALL*\r\n"
    "250 End of call log\r\n"
    "300 End of connection startup\r\n";

class NcidSourceTest : public ::testing::Test {
 protected:
  NcidSourceTest() { settings_.ncid = ListenAddress{"127.0.0.1", server_.port()}; }

  // Starts the client and takes its connection.
  void connect() {
    source_.start();
    ASSERT_TRUE(server_.accept_client(kAcceptLimit));
    ASSERT_TRUE(server_.say(kServerStartup));
  }

  // Runs the client until the server has heard `text` (or the limit).
  std::string heard_until(std::string_view text) {
    eventually_doing([&] { turn(); },
                     [&] { return server_.heard().find(text) != std::string::npos; }, kByteLimit);
    return server_.heard();
  }

  // Runs the client, taking its reports, until `count` have come (or the limit).
  std::vector<SourceReport> reports_until(std::size_t count) {
    std::vector<SourceReport> reports;
    eventually_doing(
        [&] {
          turn();
          while (auto report = source_.next_report()) reports.push_back(std::move(*report));
        },
        [&] { return reports.size() >= count; }, kByteLimit);
    return reports;
  }

  // Runs the client until its connection is lost (or the limit).
  void run_until_lost() {
    eventually_doing(
        [&] {
          turn();
          while (source_.next_report()) {
          }
        },
        [&] { return source_.waiting_reason().value_or("").find("next try") != std::string::npos; },
        kByteLimit);
  }

  PlainTcpServer server_;
  SourceSettings settings_;
  // The client's socket looked at, and the client run, as the loop does.
  void turn() {
    loop_.wait_for_input(0);
    source_.run_background();
  }

  ManualClock clock_;
  EventLoop loop_{clock_};
  ProblemReports reports_{true};
  NcidSource source_{settings_, "1.3", loop_, reports_};
};

const SourceCall& call_of(const SourceReport& report) {
  static const SourceCall kNone{"?", "?", "?", "?"};
  const auto* call = std::get_if<SourceCall>(&report);
  return call != nullptr ? *call : kNone;
}

TEST_F(NcidSourceTest, AnswersTheGreetingWithItsHelloLinesAndTakesTheCallsAndRings) {
  connect();
  EXPECT_EQ(heard_until("no_log\r\n"),
            "HELLO: IDENT: client kestran 1.3\r\nHELLO: CMD: no_log\r\n");
  EXPECT_EQ(source_.waiting_reason(), std::nullopt);
  EXPECT_THAT(source_.local_address(), HasSubstr("127.0.0.1:"));
  EXPECT_TRUE(server_.say(
      "CIDINFO: *LINE*POTS*RING*1*TIME*15:52:04*\r\n"
      "CID: *DATE*01032027*TIME*1552*LINE*POTS*NMBR*8475551212*MESG*NONE*NAME*JOHN DOE*\r\n"
      "CIDINFO: *LINE*POTS*RING*0*TIME*15:52:20*\r\n"
      "MSG: a message for the users\r\n"
      "CIDINFO: *LINE*POTS*RING*2*TIME*15:52:10*\n"
      "HUP: *DATE*01032027*TIME*1553*LINE*POTS*NMBR*8005550000*MESG*NONE*NAME*SPAM*\r\n"));
  const std::vector<SourceReport> reports = reports_until(4);
  ASSERT_EQ(reports.size(), 4U);
  EXPECT_FALSE(call_of(reports[1]).blocked);
  EXPECT_EQ(call_of(reports[3]).number, "8005550000");
  EXPECT_TRUE(call_of(reports[3]).blocked);
  EXPECT_TRUE(std::holds_alternative<SourceRing>(reports[0]));
  EXPECT_EQ(call_of(reports[1]).date, "010327");
  EXPECT_EQ(call_of(reports[1]).time, "1552");
  EXPECT_EQ(call_of(reports[1]).number, "8475551212");
  EXPECT_EQ(call_of(reports[1]).name, "JOHN DOE");
  EXPECT_TRUE(std::holds_alternative<SourceRing>(reports[2]));
  EXPECT_THAT(reports_.kept(),
              ::testing::ElementsAre("NCID source 127.0.0.1:" + std::to_string(server_.port()) +
                                     ": connected; calls are taken"));
}

TEST_F(NcidSourceTest, AsksForTheServersLogWhenTheSettingsSaySo) {
  settings_.server_log = true;
  connect();
  EXPECT_TRUE(server_.say("CID: *DATE*01032027*TIME*1552*LINE*POTS*NMBR*1*MESG*NONE*NAME*X*\r\n"));
  ASSERT_EQ(reports_until(1).size(), 1U);  // the HELLO: lines have gone by then
  EXPECT_EQ(server_.heard(), "HELLO: IDENT: client kestran 1.3\r\n");
}

TEST_F(NcidSourceTest, AHugeLineBinaryBytesAndControlBytesLeaveOnlySoundCalls) {
  connect();
  EXPECT_TRUE(server_.say("CID: *DATE*01032027*TIME*1552*NMBR*111*NAME*" +
                          std::string(1 << 20, 'A') + "*\r\n"));
  EXPECT_TRUE(
      server_.say(std::string("\x00\xff\x1b[31m\xfe\x80\r\n\x01\x02garbage without an end", 35)));
  EXPECT_TRUE(server_.say("\nCID: *DATE*01032027*TIME*1553*NMBR*222*NAME*BAD\x1b[2J\x07NAME*\r\n"));
  EXPECT_TRUE(server_.say("CID: *DATE*01032027*TIME*1554*NMBR*333*NAME*GOOD*\r\n"));
  const std::vector<SourceReport> reports = reports_until(2);
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(call_of(reports[0]).number, "222");
  EXPECT_EQ(call_of(reports[0]).name, "BAD[2JNAME");
  EXPECT_EQ(call_of(reports[1]).number, "333");
  EXPECT_EQ(source_.waiting_reason(), std::nullopt);  // still connected
}

TEST_F(NcidSourceTest, AServerThatGoesAwayIsTriedAgainAfterEachBackOffStep) {
  connect();
  heard_until("no_log\r\n");
  server_.drop_client();
  run_until_lost();
  ASSERT_THAT(source_.waiting_reason().value_or(""),
              HasSubstr("the connection to the server ended; next try in 1 s"));
  ASSERT_EQ(reports_.kept().size(), 2U);
  EXPECT_THAT(reports_.kept().back(),
              HasSubstr("NCID source 127.0.0.1:" + std::to_string(server_.port()) +
                        ": the connection to the server ended; no calls until it is back; trying "
                        "again in 1 s, then after 2, 4, 8, 16 and every 30 s"));

  // Not before its time; then it connects and takes calls again.
  clock_.advance(kNcidRetryStepsMs[0] - 1);
  turn();
  EXPECT_THAT(source_.waiting_reason().value_or(""), HasSubstr("next try in 1 s"));
  clock_.advance(1);
  turn();
  ASSERT_TRUE(server_.accept_client(kAcceptLimit));
  EXPECT_TRUE(server_.say(kServerStartup));
  EXPECT_TRUE(server_.say("CID: *DATE*01032027*TIME*1555*NMBR*444*NAME*AGAIN*\r\n"));
  const std::vector<SourceReport> reports = reports_until(1);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(call_of(reports[0]).number, "444");
  EXPECT_EQ(source_.waiting_reason(), std::nullopt);
  EXPECT_THAT(reports_.kept().back(), HasSubstr("connected again; calls are taken"));
}

TEST_F(NcidSourceTest, AServerThatIsNotThereIsTriedLessAndLessOftenAndSaidOnce) {
  server_.stop_listening();
  source_.start();
  run_until_lost();
  for (std::size_t step = 1; step < kNcidRetryStepsMs.size() + 2; ++step) {
    clock_.advance(kNcidRetryStepsMs[std::min(step - 1, kNcidRetryStepsMs.size() - 1)]);
    const std::int64_t next =
        kNcidRetryStepsMs[std::min(step, kNcidRetryStepsMs.size() - 1)] / 1000;
    const std::string expected = "Connection refused; next try in " + std::to_string(next) + " s";
    // The try, and its refusal (at once, or after the connect was in progress).
    eventually_doing(
        [&] { turn(); },
        [&] { return source_.waiting_reason().value_or("").find(expected) != std::string::npos; },
        kByteLimit);
    EXPECT_THAT(source_.waiting_reason().value_or(""), HasSubstr(expected)) << "after try " << step;
  }
  EXPECT_EQ(reports_.kept().size(), 1U);
}

}  // namespace
}  // namespace kestran
