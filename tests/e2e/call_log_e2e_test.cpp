// The call log as the user finds it on disk after the monitor was killed (kill -9)
// at random moments while calls came in: every call the monitor had shown is in
// it, no call twice, and every line whole, with the log's fixed columns and CR LF.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/modem_types.h"

namespace kestran::e2e {
namespace {

constexpr int kTrials = 50;
// The monitor takes a call within a few milliseconds of its line: the kill comes
// before, during or after that.
constexpr int kLongestDelayUs = 4000;
constexpr int kKillDuringWindowEvery = 5;
constexpr milliseconds kStartLimit{10000};

// A log line: date, 4 blanks, time and blanks to 12 columns, the number, 5 blanks,
// the name, CR LF.
const std::regex kLogLine(R"(\d\d/\d\d/\d\d    \d\d:\d\d[ap]m     (847-555-\d{4})     [ -~]+\r\n)");

std::string number_of_call(int call) {
  char number[16];
  std::snprintf(number, sizeof number, "847555%04d", call);
  return number;
}

std::string dashed(const std::string& number) {
  return number.substr(0, 3) + "-" + number.substr(3, 3) + "-" + number.substr(6);
}

// The numbers in the log, in its order; a line that is not whole fails the test.
std::vector<std::string> logged_numbers(const std::string& log) {
  std::vector<std::string> numbers;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line =
        log.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLogLine)) << "damaged line: " << line;
    if (!match.empty()) numbers.push_back(match[1]);
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return numbers;
}

TEST(CallLogE2e, KillingTheMonitorWhileCallsArriveLosesNoShownCallAndLeavesNoDamagedLine) {
  ProgramDirectory directory;
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  directory.write_config(record);
  ModemSimulator modem(directory.path());
  std::mt19937 random(12);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same moments every run
  std::uniform_int_distribution<int> delay_us(0, kLongestDelayUs);

  std::vector<std::string> sent;
  std::vector<std::string> must_be_logged;
  for (int trial = 0; trial < kTrials; ++trial) {
    PtyTerminal terminal(directory, {"/N", "/T1"});
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kStartLimit));
    sent.push_back(dashed(number_of_call(trial)));
    modem.command("call NMBR=" + number_of_call(trial));
    // Every fifth kill comes while the window is up, whatever the machine's load.
    if (trial % kKillDuringWindowEvery == kKillDuringWindowEvery - 1) {
      ASSERT_TRUE(terminal.wait_for_text("KESTRAN-Incoming Call", 5, kStartLimit));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    terminal.send_signal(SIGKILL);
    const auto end = terminal.wait_for_exit();  // takes in all it wrote before
    ASSERT_TRUE(end && end->signal == SIGKILL) << describe(end);
    // The window is drawn only once its call is in the log.
    if (terminal.row_text(5).find("KESTRAN-Incoming Call") != std::string::npos)
      must_be_logged.push_back(sent.back());
  }

  const std::vector<std::string> logged =
      logged_numbers(directory.read_file("CALLER.LOG").value_or(""));
  // Each call at most once, in the order the calls were placed.
  std::size_t next = 0;
  for (const std::string& number : logged) {
    while (next < sent.size() && sent[next] != number) ++next;
    ASSERT_LT(next, sent.size()) << number << " logged twice or out of order";
    ++next;
  }
  for (const std::string& number : must_be_logged)
    EXPECT_NE(std::find(logged.begin(), logged.end(), number), logged.end()) << number;
}

}  // namespace
}  // namespace kestran::e2e
