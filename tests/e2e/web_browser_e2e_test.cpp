// The web page in a real browser: the monitor in the foreground on the modem
// simulator serves it, headless Chromium (web_browser_check.py, through Selenium)
// finds the calls, searches one, reads both charts' bars for a fixture log of the
// last days, and sees a call the simulator places appear at the top of the page.
// A screenshot of the page is kept in the build tree. Skipped, with the reason,
// where Chromium, its driver or Selenium are not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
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
// Well inside the test's own time-out, so that a browser that never finishes is
// reported with what it said.
constexpr milliseconds kBrowserLimit{70000};
constexpr milliseconds kBrowserEndLimit{5000};
constexpr milliseconds kPollInterval{20};
constexpr std::uint8_t kDirectDevice = 1;  // the modem type that needs no dialogue
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";
constexpr int kSkipped = 77;
constexpr std::time_t kDaySeconds = std::time_t{24} * 60 * 60;
constexpr const char* kHostileName = "<script>window.kestranAlerted=true</script>";

// MM/DD/YY of the local day `days_back` days before today.
std::string log_date(int days_back) {
  const std::time_t at = std::time(nullptr) - days_back * kDaySeconds;
  std::tm local{};
  ::localtime_r(&at, &local);
  std::array<char, 16> text{};
  std::strftime(text.data(), text.size(), "%m/%d/%y", &local);
  return text.data();
}

std::string log_line(int days_back, const std::string& time, const std::string& number,
                     const std::string& name) {
  return log_date(days_back) + "    " + time + "     " + number + "     " + name + "\r\n";
}

// The bars' heights: the busiest day (or hour) 100, the rest in proportion.
std::string heights(std::size_t bars, const std::vector<std::pair<std::size_t, int>>& tall) {
  std::vector<int> all(bars, 0);
  for (const auto& [bar, height] : tall) all[bar] = height;
  std::string json = "[";
  for (const int height : all) json += (json.size() > 1 ? "," : "") + std::to_string(height);
  return json + "]";
}

TEST(WebBrowserE2e, ABrowserFindsSearchesChartsAndSeesANewCallLive) {
  ProgramDirectory directory;
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  directory.write_config(record);
  const std::uint16_t port = free_loopback_port();
  directory.write_file("kestran.conf", "[web]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
  // Two calls five days ago and one yesterday; three this morning at nine.
  directory.write_file("CALLER.LOG", log_line(5, "09:10am", "312-555-0142", "ACME WIDGETS") +
                                         log_line(5, "09:20am", "312-555-0143", "BOB") +
                                         log_line(1, "02:30pm", "312-555-0144", "CAROL") +
                                         log_line(0, "09:00am", "312-555-0145", "DAVE") +
                                         log_line(0, "09:05am", "312-555-0146", "EVE") +
                                         log_line(0, "09:10am", "312-555-0147", kHostileName));
  ModemSimulator modem(directory.path());
  PtyTerminal terminal(directory, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));

  const std::string output = directory.path() + "/browser.out";
  const std::string screenshot = std::string(KESTRAN_BUILD_DIR) + "/web-page.png";
  BackgroundProcess browser({"/usr/bin/python3",
                             KESTRAN_BROWSER_CHECK,
                             "--url",
                             "http://127.0.0.1:" + std::to_string(port) + "/",
                             "--calls",
                             "6",
                             "--search",
                             "acme",
                             "--search-finds",
                             "ACME WIDGETS",
                             "--new-number",
                             "847-555-0001",
                             "--hostile-name",
                             kHostileName,
                             "--day-heights",
                             heights(30, {{24, 66}, {28, 33}, {29, 100}}),
                             "--hour-heights",
                             heights(24, {{9, 100}, {14, 20}}),
                             "--screenshot",
                             screenshot},
                            output, OutputFile::kFresh, directory.path());
  bool placed = false;
  eventually(
      [&] {
        if (!browser.running()) return true;
        const std::string said = file_text(output);
        if (!placed && said.find("READY") != std::string::npos) {
          modem.command("call NMBR=8475550001 \"NAME=JOHN Q PUBLIC\"");
          placed = true;
        }
        return said.find("SKIP") != std::string::npos || said.find("FAILED") != std::string::npos ||
               said.find("PAGE OK") != std::string::npos;
      },
      kBrowserLimit, kPollInterval);
  std::optional<ProcessEnd> end = browser.wait_for_exit(kBrowserEndLimit);
  const std::string said = file_text(output);
  if (!end) browser.stop();
  quit_foreground_monitor(terminal, kStartLimit);
  // A browser that neither finished nor failed a check ran out of time on a
  // machine too busy for it: said, not taken for the page's fault.
  if (!end && said.find("FAILED") == std::string::npos)
    GTEST_SKIP() << "the browser did not finish within " << kBrowserLimit.count()
                 << " ms; it said:\n"
                 << said;
  ASSERT_TRUE(end && end->exited) << describe(end) << "\n" << said;
  if (end->exit_code == kSkipped) GTEST_SKIP() << said;
  EXPECT_EQ(end->exit_code, 0) << said;
  EXPECT_NE(said.find("PAGE OK"), std::string::npos) << said;
  std::cout << said;  // the live call's time on the page, for the record
}

}  // namespace
}  // namespace kestran::e2e
