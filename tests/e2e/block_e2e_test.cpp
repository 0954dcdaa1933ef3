// Blocking nuisance calls as a user sets it up: blocked.dat and [block] beside the
// real kestran /N, the modem simulator ringing at a cadence and recording when the
// program takes the line off hook and puts it back. What the user sees (no window,
// the wait box's count), what the log holds, which callers ring through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/test_config.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"

namespace kestran::e2e {
namespace {

constexpr milliseconds kCallLimit{10000};
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";
constexpr const char* kWindowTitle = "KESTRAN-Incoming Call";
// Long enough that a second ring can only come well after any off-hook the
// program sends for the call; short enough to keep the tests quick.
constexpr int kRingIntervalMs = 2500;
constexpr std::int64_t kOffHookMs = 1000;  // offhook_seconds = 1
constexpr mode_t kPrivate = 0600;
constexpr mode_t kPermissionBits = 0777;

// One line of the simulator's event file: when, and what.
struct SimEvent {
  std::int64_t ms = 0;
  std::string what;
};

class BlockE2e : public ::testing::Test {
 protected:
  void write_configuration(std::string_view name_header) {
    directory_.write_config(test_config_record(kDirectDevice, name_header));
  }

  std::string events_path() const { return directory_.path() + "/events.txt"; }

  ModemSimulator start_modem(const std::vector<std::string>& more = {}) {
    std::vector<std::string> options{"--events", events_path(), "--ring-interval",
                                     std::to_string(kRingIntervalMs)};
    options.insert(options.end(), more.begin(), more.end());
    return ModemSimulator(directory_.path(), options);
  }

  std::vector<SimEvent> events() const {
    std::vector<SimEvent> read;
    std::istringstream lines(directory_.read_file("events.txt").value_or(""));
    SimEvent event;
    while (lines >> event.ms >> event.what) read.push_back(event);
    return read;
  }

  std::optional<SimEvent> first(std::string_view what) const {
    for (const SimEvent& event : events())
      if (event.what == what) return event;
    return std::nullopt;
  }

  // Waits until the simulator has recorded `what` (at most `limit`).
  std::optional<SimEvent> wait_for_event(std::string_view what, milliseconds limit = kCallLimit) {
    std::optional<SimEvent> event;
    eventually([&] { return (event = first(what)).has_value(); }, limit, milliseconds{10});
    return event;
  }

  std::string log() const { return directory_.read_file("CALLER.LOG").value_or(""); }

  ProgramDirectory directory_;
};

TEST_F(BlockE2e, ANumberOnTheListIsHungUpOnBeforeTheSecondRingAndLoggedMarked) {
  write_configuration("0");
  directory_.write_file("blocked.dat", "800???????,every toll-free seller\r\n");
  directory_.write_file("kestran.conf", "[block]\noffhook_seconds = 1\n");
  ModemSimulator modem = start_modem();
  PtyTerminal terminal(directory_, {"/N", "/T5"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command("ringing NMBR=8005551234");
  const auto off_hook = wait_for_event("off-hook");
  const auto on_hook = wait_for_event("on-hook");
  ASSERT_TRUE(off_hook && on_hook) << directory_.read_file("events.txt").value_or("");
  const SimEvent ringing = *first("ringing");
  // Answered before the second ring was due; let go offhook_seconds later.
  EXPECT_LT(off_hook->ms - ringing.ms, kRingIntervalMs);
  EXPECT_GE(on_hook->ms - off_hook->ms, kOffHookMs);

  // The ringing stopped: no ring followed, though one was due meanwhile.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                milliseconds{kRingIntervalMs + 500});
  EXPECT_FALSE(first("ring")) << directory_.read_file("events.txt").value_or("");
  ASSERT_TRUE(terminal.wait_for_text("Blocked calls: 1"));
  EXPECT_EQ(terminal.screen_text().find(kWindowTitle), std::string::npos);
  EXPECT_NE(log().find("800-555-1234     BLOCKED NAME NOT RECEIVED\r\n"), std::string::npos)
      << log();
  EXPECT_EQ(directory_.logged_calls(), 1U);

  // The modem's answers to the two commands were no call.
  modem.command("ringing NMBR=3125550142");
  ASSERT_TRUE(terminal.wait_for_text(kWindowTitle));
  EXPECT_EQ(directory_.logged_calls(), 2U) << log();
  quit_foreground_monitor(terminal, kCallLimit);
}

// Who rings through and who is hung up on, each case a call of its own.
struct RuleCase {
  std::string name;
  std::string name_header;  // "0": names from names.dat
  std::string names_dat;
  std::string blocked_dat;
  std::string block_settings;
  std::string call;  // the simulator's command
  bool blocked;
  std::string logged;  // what the log line ends with
};

class BlockRules : public BlockE2e, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(BlockRules, BlockOrRingAsTheListTheSettingsAndThePhoneBookSay) {
  const RuleCase& rule = GetParam();
  write_configuration(rule.name_header);
  if (!rule.names_dat.empty()) directory_.write_file("names.dat", rule.names_dat);
  if (!rule.blocked_dat.empty()) directory_.write_file("blocked.dat", rule.blocked_dat);
  directory_.write_file("kestran.conf", "[block]\noffhook_seconds = 1\n" + rule.block_settings);
  ModemSimulator modem = start_modem();
  PtyTerminal terminal(directory_, {"/N", "/T5"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command(rule.call);
  wait_for_logged_calls(directory_, 1, kCallLimit);
  if (rule.blocked) {
    EXPECT_TRUE(wait_for_event("on-hook"));
    EXPECT_TRUE(terminal.wait_for_text("Blocked calls: 1")) << terminal.screen_text();
  } else {
    EXPECT_TRUE(terminal.wait_for_text(kWindowTitle)) << terminal.screen_text();
    EXPECT_FALSE(first("off-hook")) << directory_.read_file("events.txt").value_or("");
  }
  EXPECT_TRUE(log().ends_with(rule.logged + "\r\n")) << log();
  quit_foreground_monitor(terminal, kCallLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRules,
    ::testing::Values(
        RuleCase{"KnownCallerOnTheListRings", "0", "8005551234,AUNT MAY\r\n",
                 "800???????,sellers\r\n", "", "ringing NMBR=8005551234", false, "AUNT MAY"},
        RuleCase{"WithheldRingsByDefault", "0", "", "", "", "ringing NMBR=P", false,
                 "P                NAME NOT RECEIVED"},
        RuleCase{"WithheldBlocked", "0", "", "", "withheld = block\n", "ringing NMBR=P", true,
                 "P                BLOCKED NAME NOT RECEIVED"},
        RuleCase{"OnlyKnownBlocksAStranger", "0", "8005551234,AUNT MAY\r\n", "",
                 "only_known = yes\n", "ringing NMBR=3125550142", true,
                 "312-555-0142     BLOCKED NAME NOT FOUND"},
        RuleCase{"OnlyKnownLetsAKnownCallerRing", "0", "8005551234,AUNT MAY\r\n", "",
                 "only_known = yes\n", "ringing NMBR=8005551234", false, "AUNT MAY"},
        RuleCase{"NamePatternBlocksTheCarriersSpamLabel", "NAME =", "", "=*spam*,\r\n", "",
                 "ringing NMBR=3125550142 \"NAME=SPAM LIKELY\"", true,
                 "312-555-0142     BLOCKED SPAM LIKELY"},
        RuleCase{"NamePatternLetsAnotherNameRing", "NAME =", "", "=*spam*,\r\n", "",
                 "ringing NMBR=3125550142 \"NAME=JOHN Q PUBLIC\"", false, "JOHN Q PUBLIC"},
        // Caller ID without a ring before it: call waiting while the line is in use.
        RuleCase{"CallWaitingIsNeverBlocked", "0", "", "800???????,sellers\r\n", "",
                 "raw NMBR = 8005551234", false, "800-555-1234     NAME NOT RECEIVED"}),
    [](const ::testing::TestParamInfo<RuleCase>& param_info) { return param_info.param.name; });

TEST_F(BlockE2e, AModemThatAnswersErrorIsReportedAndTheMonitorGoesOn) {
  write_configuration("0");
  directory_.write_file("blocked.dat", "8005551234,\r\n");
  directory_.write_file("kestran.conf", "[block]\noffhook_seconds = 1\n");
  ModemSimulator modem = start_modem({"--offhook-reply", "error"});
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command("ringing NMBR=8005551234");
  wait_for_logged_calls(directory_, 1, kCallLimit);
  ASSERT_TRUE(wait_for_event("on-hook"));
  // The ERROR is no call; the next caller is taken as ever.
  modem.command("ringing NMBR=3125550142");
  wait_for_logged_calls(directory_, 2, kCallLimit);
  EXPECT_NE(log().find("800-555-1234     BLOCKED NAME NOT RECEIVED\r\n"), std::string::npos)
      << log();
  quit_foreground_monitor(terminal, kCallLimit);
  std::string screen = terminal.screen_text();
  screen.erase(std::remove(screen.begin(), screen.end(), '\n'), screen.end());
  EXPECT_NE(screen.find("kestran: block list: the modem answered ERROR to the off-hook command "
                        "ATH1 of [block]"),
            std::string::npos)
      << screen;
}

TEST_F(BlockE2e, TheViewersBlockKeyMakesAPrivateListThatBlocksAfterARestart) {
  write_configuration("0");
  directory_.write_file("CALLER.LOG",
                        "01/03/27    04:05pm     800-555-1234     NAME NOT FOUND\r\n");
  {
    ModemSimulator modem = start_modem();
    PtyTerminal terminal(directory_, {"/N", "/T1"});
    ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));
    terminal.press_function(1);
    ASSERT_TRUE(terminal.wait_for_text("F8-Block Caller"));
    terminal.press_function(8);
    ASSERT_TRUE(terminal.wait_for_text("BLOCK 8005551234? Y/N"));
    terminal.type("y");
    ASSERT_TRUE(terminal.wait_for_text("ADDED TO BLOCKED.DAT:"));
    EXPECT_TRUE(terminal.wait_for_text("8005551234,NAME NOT FOUND")) << terminal.screen_text();
    terminal.type(" ");
    terminal.press_esc();
    ASSERT_TRUE(terminal.wait_for_text(kWaitBox));
    quit_foreground_monitor(terminal, kCallLimit);
  }
  EXPECT_EQ(directory_.read_file("blocked.dat"), "8005551234,NAME NOT FOUND\r\n");
  struct stat info {};
  ASSERT_EQ(stat((directory_.path() + "/blocked.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & kPermissionBits, kPrivate);

  ModemSimulator modem = start_modem();
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));
  modem.command("ringing NMBR=8005551234");
  EXPECT_TRUE(wait_for_event("off-hook"));
  EXPECT_TRUE(terminal.wait_for_text("Blocked calls: 1")) << terminal.screen_text();
  quit_foreground_monitor(terminal, kCallLimit);
}

}  // namespace
}  // namespace kestran::e2e
