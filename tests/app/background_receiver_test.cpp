// Calls that come while a screen other than the wait box is up, on the simulated
// PC: each is in the call log the moment it completes, stamped with that moment,
// and its window is shown once the screen has closed, one window per call in the
// order they came.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/screens.h"
#include "app/startup.h"
#include "callerid/receiver.h"
#include "config/configuration.h"
#include "platform/sim/simulated_pc.h"
#include "tests/modem/scripted_modem.h"
#include "tests/support/screen_dump.h"
#include "tests/support/test_directory.h"
#include "ui/boxes.h"

namespace kestran {
namespace {

constexpr LocalDateTime kAt1430{1995, 3, 21, 14, 30, 0};
constexpr LocalDateTime kAt1445{1995, 3, 21, 14, 45, 0};
// Long enough for the whole modem dialogue on the virtual clock.
constexpr std::int64_t kScreenOpenMs = 120'000;
constexpr std::int64_t kFirstCallMs = kScreenOpenMs + 1000;
constexpr std::int64_t kSecondCallMs = kScreenOpenMs + 2000;
constexpr std::int64_t kClockMovesOnMs = kScreenOpenMs + 3000;
constexpr std::int64_t kScreenClosedMs = kScreenOpenMs + 5000;

constexpr std::string_view kFirstCall = "RING\r\nNMBR = 5551234567\r\n";
constexpr std::string_view kSecondCall = "RING\r\nNMBR = 5559876543\r\n";
constexpr std::string_view kFirstLogLine =
    "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n";
constexpr std::string_view kSecondLogLine = "03/21/95    02:30pm     555-987-6543     JANE DOE\r\n";

class BackgroundReceiverTest : public ::testing::Test {
 protected:
  BackgroundReceiverTest() {
    const ConfigRecord record = default_config_record();
    std::ofstream(directory_ / "kestran.cfg", std::ios::binary)
        .write(reinterpret_cast<const char*>(&record), sizeof record);
    std::ofstream(directory_ / "names.dat", std::ios::binary)
        << "5551234567,JOHN SMITH\r\n5559876543,JANE DOE\r\n";
    pc_.set_local_time(kAt1430);
    // Had the call waited for the screen to close, it would carry this time.
    at_moment(kClockMovesOnMs, [this] { pc_.set_local_time(kAt1445); });
  }

  // Calls `look` at the program's first wait at or after `at_ms`.
  void at_moment(std::int64_t at_ms, std::function<void()> look) {
    auto done = std::make_shared<bool>(false);
    pc_.add_input_source(
        [this, at_ms, look = std::move(look), done]() -> std::optional<std::int64_t> {
          if (*done) return std::nullopt;
          if (pc_.now_ms() < at_ms) return at_ms;
          *done = true;
          look();
          return std::nullopt;
        });
  }
  // The call log as it is on disk at `at_ms`.
  std::shared_ptr<std::string> log_at(std::int64_t at_ms) {
    auto seen = std::make_shared<std::string>();
    at_moment(at_ms, [this, seen] { *seen = file_text(directory_ / "CALLER.LOG"); });
    return seen;
  }
  // The number in the incoming-call window on the screen at `at_ms` (empty: none).
  std::shared_ptr<std::string> window_number_at(std::int64_t at_ms) {
    auto seen = std::make_shared<std::string>();
    at_moment(at_ms, [this, seen] {
      if (pc_.text_at(31, 5, 21) == "KESTRAN-Incoming Call") *seen = pc_.text_at(25, 10, 12);
    });
    return seen;
  }

  Program& program() {
    if (!program_) program_ = std::make_unique<Program>(pc_.platform(), directory_.string());
    return *program_;
  }

  TestDirectory scratch_{"kestran-background"};
  std::filesystem::path directory_ = scratch_.path();
  SimulatedPc pc_;
  ScreenOnFailure screen_on_failure_{pc_.screen()};
  std::unique_ptr<Program> program_;
};

constexpr std::string_view kEarlierLogLine =
    "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n";

// A screen the wait box opens: the key, the call log before, the keys that close it.
struct MonitorScreen {
  std::string name;
  KeyCode opening_key;
  std::string log_before;  // empty: no call log, so F1 says so in a box
  std::vector<KeyCode> closing_keys;
};

void PrintTo(const MonitorScreen& screen, std::ostream* out) {
  *out << screen.name;
}

class CallUnderAMonitorScreenTest : public BackgroundReceiverTest,
                                    public ::testing::WithParamInterface<MonitorScreen> {};

TEST_P(CallUnderAMonitorScreenTest, IsLoggedAtOnceAndShownWhenTheWaitBoxReturns) {
  const std::string before = GetParam().log_before;
  if (!before.empty()) std::ofstream(directory_ / "CALLER.LOG", std::ios::binary) << before;
  const std::string expected_log = before + std::string(kFirstLogLine);
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(GetParam().opening_key, kScreenOpenMs);
  pc_.serial().deliver(kFirstCall, kFirstCallMs);
  const auto log_after_call = log_at(kFirstCallMs + 1);
  const auto window_under_screen = window_number_at(kScreenClosedMs - 500);
  for (const KeyCode key : GetParam().closing_keys) pc_.press(key, kScreenClosedMs);
  const auto window_after = window_number_at(kScreenClosedMs + 500);
  pc_.press(kKeyEsc, kScreenClosedMs + 1000);  // closes the window
  pc_.press(kKeyEsc, kScreenClosedMs + 3000);  // ends the monitor
  run_program(program(), "/n");

  EXPECT_EQ(*log_after_call, expected_log);
  EXPECT_EQ(*window_under_screen, "");
  EXPECT_EQ(*window_after, "555-123-4567");
  EXPECT_EQ(file_text(directory_ / "CALLER.LOG"), expected_log);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, CallUnderAMonitorScreenTest,
    ::testing::Values(MonitorScreen{"Viewer", kKeyF1, std::string(kEarlierLogLine), {kKeyEsc}},
                      MonitorScreen{"NoCallsBox", kKeyF1, "", {kKeyEsc}},
                      MonitorScreen{"PhoneBookEditor", kKeyF2, "", {kKeyEsc}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(BackgroundReceiverTest, TwoCallsDuringTheViewerGiveTwoWindowsInOrder) {
  std::ofstream(directory_ / "CALLER.LOG", std::ios::binary) << kEarlierLogLine;
  ScriptedModem modem(pc_, ModemBehaviour{});
  pc_.press(kKeyF1, kScreenOpenMs);
  pc_.serial().deliver(kFirstCall, kFirstCallMs);
  pc_.serial().deliver(kSecondCall, kSecondCallMs);
  const auto log_after_calls = log_at(kSecondCallMs + 1);
  pc_.press(kKeyEsc, kScreenClosedMs);
  const auto first_window = window_number_at(kScreenClosedMs + 500);
  pc_.press(kKeyEsc, kScreenClosedMs + 1000);
  // ESC closes a window one second later; the next one follows at once.
  const auto second_window = window_number_at(kScreenClosedMs + 2500);
  pc_.press(kKeyEsc, kScreenClosedMs + 3000);
  const auto none = window_number_at(kScreenClosedMs + 4500);
  pc_.press(kKeyEsc, kScreenClosedMs + 5000);
  run_program(program(), "/n");

  EXPECT_EQ(*log_after_calls, std::string(kEarlierLogLine) + std::string(kFirstLogLine) +
                                  std::string(kSecondLogLine));
  EXPECT_EQ(*first_window, "555-123-4567");
  EXPECT_EQ(*second_window, "555-987-6543");
  EXPECT_EQ(*none, "");
}

// A stop signal's request while a screen is up (the loop is asked as the stop
// signals' descriptor asks it): the screen unwinds, the monitor ends the normal way
// with the call logged, the screen is gone, and the program is left to end by the
// signal.
struct StoppedScreen {
  std::string name;
  std::optional<KeyCode> opening_key;  // none: the call's window is up
  std::string title;
};

void PrintTo(const StoppedScreen& screen, std::ostream* out) {
  *out << screen.name;
}

class StopUnderAMonitorScreenTest : public BackgroundReceiverTest,
                                    public ::testing::WithParamInterface<StoppedScreen> {};

TEST_P(StopUnderAMonitorScreenTest, EndsTheMonitorWithTheCallLoggedAndTheScreenGone) {
  std::ofstream(directory_ / "CALLER.LOG", std::ios::binary) << kEarlierLogLine;
  ScriptedModem modem(pc_, ModemBehaviour{});
  if (GetParam().opening_key) pc_.press(*GetParam().opening_key, kScreenOpenMs);
  pc_.serial().deliver(kFirstCall, kFirstCallMs);
  const auto screen_text = [this] {
    std::string text;
    for (int row = 0; row < kScreenRows; ++row) text += pc_.text_at(0, row, kScreenColumns);
    return text;
  };
  std::string when_stopped;
  at_moment(kScreenClosedMs, [&] {
    when_stopped = screen_text();
    program().ui.event_loop().request_stop(SIGTERM);
  });
  // Input for the wait in which the request comes to end at; were the screen not
  // unwound, the key would close it and the monitor would wait on.
  pc_.press(kKeyEsc, kScreenClosedMs + 1);
  EXPECT_EQ(run_program(program(), "/n /t120"), kExitSuccess);

  EXPECT_EQ(program().ending.signal, SIGTERM);
  EXPECT_NE(when_stopped.find(GetParam().title), std::string::npos);
  EXPECT_EQ(screen_text().find(GetParam().title), std::string::npos);
  EXPECT_EQ(file_text(directory_ / "CALLER.LOG"),
            std::string(kEarlierLogLine) + std::string(kFirstLogLine));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, StopUnderAMonitorScreenTest,
    ::testing::Values(StoppedScreen{"Viewer", kKeyF1, "KESTRAN-PHONE LOG"},
                      StoppedScreen{"PhoneBookEditor", kKeyF2, "KESTRAN-PHONE BOOK"},
                      StoppedScreen{"CallWindow", std::nullopt, "KESTRAN-Incoming Call"}),
    [](const auto& param_info) { return param_info.param.name; });

// A screen run by itself with the receiver registered, as the monitor has it.
struct DirectScreen {
  std::string name;
  std::function<void(Program&)> run;
  std::vector<KeyCode> closing_keys;
};

void PrintTo(const DirectScreen& screen, std::ostream* out) {
  *out << screen.name;
}

class CallUnderADirectScreenTest : public BackgroundReceiverTest,
                                   public ::testing::WithParamInterface<DirectScreen> {};

TEST_P(CallUnderADirectScreenTest, IsLoggedAtOnceAndShownAfterTheScreen) {
  Program& kestran = program();
  kestran.ui.attributes = kestran.files.config.load_configuration(kVideoModeText80Colour);
  pc_.serial().com_open(kestran.files.config.port_record());
  pc_.serial().com_enable_receive();
  const EventLoop::Registration receiving(kestran.ui.event_loop(), kestran.calls.receiver_task);
  pc_.serial().deliver(kFirstCall, kFirstCallMs);
  const auto log_after_call = log_at(kFirstCallMs + 1);
  const auto window_under_screen = window_number_at(kScreenClosedMs - 500);
  for (const KeyCode key : GetParam().closing_keys) pc_.press(key, kScreenClosedMs);
  const auto window_after = window_number_at(kScreenClosedMs + 500);
  pc_.press(kKeyEsc, kScreenClosedMs + 1000);
  pc_.wait_for_input(static_cast<int>(kScreenOpenMs));  // the screen opens now

  GetParam().run(kestran);
  receiver_poll(kestran.calls.receiver);  // what the wait box does next

  EXPECT_EQ(*log_after_call, kFirstLogLine);
  EXPECT_EQ(*window_under_screen, "");
  EXPECT_EQ(*window_after, "555-123-4567");
}

INSTANTIATE_TEST_SUITE_P(Screens, CallUnderADirectScreenTest,
                         ::testing::Values(DirectScreen{"SetupScreen",
                                                        [](Program& kestran) {
                                                          open_setup_screen(kestran.ui,
                                                                            kestran.files,
                                                                            kestran.calls.modem,
                                                                            kestran.platform.serial,
                                                                            kestran.screens.viewer);
                                                        },
                                                        {kKeyEsc, key_for_character('N')}},
                                           DirectScreen{"MessageBox",
                                                        [](Program& kestran) {
                                                          message_box(kestran.ui,
                                                                      kStatusScreenTitle,
                                                                      "A QUESTION", kPressAnyKey);
                                                          kestran.ui.read_key();
                                                        },
                                                        {kKeySpace}}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestran
