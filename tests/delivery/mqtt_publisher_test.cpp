// The publisher without a broker: off when kestran.conf has no [mqtt]; a broker that
// is not there, tried again after growing delays on a clock the test moves, with
// the calls kept meanwhile (the oldest dropped and told) and the password in no
// report; a library that cannot be loaded told once. What reaches a real broker is the end-to-end
// test's (mqtt_e2e_test).
#include "delivery/mqtt_publisher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/call_records.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"

namespace kestran {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// How long the publisher may take to find the broker absent, and how often its task
// runs meanwhile.
constexpr std::chrono::seconds kGiveUp{10};
constexpr std::chrono::milliseconds kRunStep{5};

// A loopback port nobody listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free port on the loopback interface");
  return ntohs(address.sin_port);
}

TEST(MqttPublisherTest, IsOffWithoutABroker) {
  MqttSettings settings;
  ManualClock clock;
  EventLoop loop(clock);
  ProblemReports reports(true);
  MqttPublisher publisher(settings, loop, reports);
  EXPECT_EQ(publisher.delivery_status(), "MQTT off");
  EXPECT_FALSE(publisher.next_due_ms());
  publisher.start();
  EXPECT_FALSE(publisher.next_due_ms());
  publisher.run_background();
  publisher.deliver_call(call_record());
  EXPECT_TRUE(publisher.pending().calls().empty());
  EXPECT_EQ(reports.reported(), 0U);
}

class AbsentBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mqtt_built_in()) GTEST_SKIP() << "built without libmosquitto";
    settings_.host = "127.0.0.1";
    settings_.port = closed_port();
    settings_.username = "me";
    settings_.password = "s3cret-word";
    settings_.topic = "kestran/test";
  }

  // Starts the publisher (as a monitor does) and runs it until it waits to try
  // again; how long from now.
  std::int64_t run_until_waiting(MqttPublisher& publisher) {
    publisher.start();
    std::int64_t waiting = -1;
    eventually(
        [&] {
          loop_.wait_for_input(0);  // what the socket has, to the publisher
          publisher.run_background();
          const std::optional<std::int64_t> due = publisher.next_due_ms();
          if (!due || *due - clock_.now_ms() < kFirstReconnectDelayMs) return false;
          waiting = *due - clock_.now_ms();
          return true;
        },
        kGiveUp, kRunStep);
    return waiting;
  }

  MqttSettings settings_;
  ManualClock clock_;
  EventLoop loop_{clock_};
  ProblemReports reports_{true};
};

TEST_F(AbsentBroker, IsTriedAgainAfterDelaysThatDoubleUpToAMinute) {
  MqttPublisher publisher(settings_, loop_, reports_);
  for (const std::int64_t delay : {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
    ASSERT_EQ(run_until_waiting(publisher), delay);
    EXPECT_EQ(loop_.watches(), 0U);  // no socket left watched while it waits
    EXPECT_EQ(publisher.delivery_status(), "MQTT not connected as kestran-test");
    clock_.advance(delay);
  }
  // Told once, not at every try.
  ASSERT_EQ(reports_.kept().size(), 1U);
  EXPECT_THAT(reports_.kept().front(),
              HasSubstr("MQTT 127.0.0.1:" + std::to_string(settings_.port) + ": "));
  EXPECT_THAT(reports_.kept().front(), HasSubstr("trying again, calls wait meanwhile"));
  EXPECT_THAT(reports_.kept().front(), Not(HasSubstr("s3cret")));
}

TEST_F(AbsentBroker, KeepsTheNewestCallsAndTellsEachOneDropped) {
  MqttPublisher publisher(settings_, loop_, reports_);
  ASSERT_GT(run_until_waiting(publisher), 0);
  const std::size_t reported = reports_.reported();
  for (std::size_t i = 0; i < kMostQueuedCalls + 2; ++i)
    publisher.deliver_call(call_record({.time = "07:" + std::to_string(10 + i % 50) + "am"}));
  EXPECT_EQ(publisher.pending().calls().size(), kMostQueuedCalls);
  EXPECT_EQ(reports_.reported(), reported + 2);
  EXPECT_THAT(reports_.kept().back(),
              HasSubstr("the call of 12/22/26 07:11am dropped: 100 calls were waiting"));
  EXPECT_THAT(publisher.pending().calls().front().payload, HasSubstr("07:12am"));
}

// libmosquitto is looked for only when the connection starts; a library that is
// not there, or is not libmosquitto, is told once with its name and the loader's
// reason, and the monitor goes on without publishing.
struct UnusableLibrary {
  const char* label;
  std::string file_name;
  std::string reason;  // part of the loader's words
};

void PrintTo(const UnusableLibrary& library, std::ostream* out) {
  *out << library.label;
}

class MqttLibraryUnusable : public AbsentBroker,
                            public ::testing::WithParamInterface<UnusableLibrary> {};

TEST_P(MqttLibraryUnusable, IsToldOnceWithItsNameAndTheReason) {
  MqttPublisher publisher(settings_, loop_, reports_, GetParam().file_name);
  EXPECT_EQ(publisher.delivery_status(), "MQTT on as kestran-test");
  EXPECT_EQ(reports_.reported(), 0U);  // nothing looked for before it starts
  publisher.run_background();
  EXPECT_EQ(reports_.reported(), 0U);  // nor when it runs before a monitor starts it
  publisher.start();
  ASSERT_EQ(reports_.kept().size(), 1U);
  EXPECT_THAT(reports_.kept().front(), HasSubstr(GetParam().file_name));
  EXPECT_THAT(reports_.kept().front(), HasSubstr(GetParam().reason));
  EXPECT_THAT(reports_.kept().front(), HasSubstr("calls are not published"));
  EXPECT_EQ(publisher.delivery_status(), "MQTT: no libmosquitto");
  EXPECT_FALSE(publisher.next_due_ms());  // nothing more to do, no busy loop
  publisher.deliver_call(call_record());
  publisher.run_background();
  EXPECT_TRUE(publisher.pending().calls().empty());
  EXPECT_EQ(reports_.reported(), 1U);
  publisher.close();
}

INSTANTIATE_TEST_SUITE_P(
    Library, MqttLibraryUnusable,
    ::testing::Values(UnusableLibrary{"Absent", "libkestran-absent-mosquitto.so.1",
                                      "cannot open shared object file"},
                      UnusableLibrary{"WithoutItsFunctions", "libc.so.6",
                                      "undefined symbol: mosquitto_lib_init"}),
    [](const ::testing::TestParamInfo<UnusableLibrary>& param) { return param.param.label; });

TEST(MqttPublisherBuild, SaysWhenMqttIsNotBuiltIn) {
  if (mqtt_built_in()) GTEST_SKIP() << "built with libmosquitto";
  MqttSettings settings;
  settings.host = "127.0.0.1";
  ManualClock clock;
  EventLoop loop(clock);
  ProblemReports reports(true);
  MqttPublisher publisher(settings, loop, reports);
  EXPECT_EQ(publisher.delivery_status(), "MQTT not built in");
  publisher.start();
  ASSERT_EQ(reports.kept().size(), 1U);
  EXPECT_THAT(reports.kept().front(), HasSubstr("built without MQTT"));
}

}  // namespace
}  // namespace kestran
