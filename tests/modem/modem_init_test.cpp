// The modem initialisation on the simulated PC: the bytes that go out on the serial
// port, the port's settings, what the progress box shows while the program waits,
// the outcome, and the virtual time the dialogue takes. Each test writes the
// kestran.cfg it needs into a directory of its own, since the initialisation
// always loads the configuration from the file.
#include "modem/modem_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "modem/modem_types.h"
#include "platform/sim/simulated_pc.h"
#include "tests/modem/scripted_modem.h"
#include "tests/support/screen_dump.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kNormal = 0x17;
constexpr std::uint8_t kReverse = 0x71;
constexpr ModemInitResult kReady = ModemInitResult::kReady;
constexpr ModemInitResult kFailed = ModemInitResult::kFailed;

// The progress box's second and third lines, as a user reads them.
struct ProgressView {
  std::string sending;
  std::string received;
  // Equality on both lines is what drops repeats in note_progress_box and compares whole
  // histories; the stream operator makes a failed comparison readable.
  friend bool operator==(const ProgressView&, const ProgressView&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ProgressView& view) {
    return out << "[" << view.sending << " | " << view.received << "]";
  }
};

// Cuts trailing blanks only. The reverse search stops at the last non-blank and base() points just
// past it; for a text of blanks alone it yields the beginning, so the result is empty. A reply of
// "OK " therefore looks like "OK" in a ProgressView.
std::string trimmed(std::string text) {
  text.erase(std::find_if(text.rbegin(), text.rend(), [](char c) { return c != ' '; }).base(),
             text.end());
  return text;
}

class ModemInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name has a slash in it, as in EndsEveryWaitAtOnce/ModemAnswersAtOnce,
    // which would make a nested directory. The process id in the path keeps test programs running
    // side by side apart.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    directory_ =
        fs::temp_directory_path() / ("kestran-modem-" + std::to_string(::getpid()) + "-" + name);
    // A run that broke off earlier can have left a directory of the same name, and its kestran.cfg
    // must not reach this test.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    config_.set_paths(directory_.string(), (directory_ / "kestran.cfg").string());
    record_ = default_config_record();
    // Every wait of the program: note what the progress box shows, when it changed.
    pc_.add_input_source([this]() -> std::optional<std::int64_t> {
      // The source only looks at the screen and offers no input time of its own. A state drawn and
      // replaced between two polls is not recorded.
      note_progress_box();
      return std::nullopt;
    });
  }
  void TearDown() override { fs::remove_all(directory_); }

  ModemInitResult run_modem_init() {
    std::ofstream file(directory_ / "kestran.cfg", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(&record_), sizeof record_);
    file.close();
    return modem_init(modem_, config_, ui_, pc_.serial());
  }

  // The box is known by its bottom line. The success box and the port error box have other text in
  // these cells, so neither gets into seen_.
  bool progress_box_shown() const { return pc_.text_at(27, 13, 24) == " PRESS ANY KEY TO ABORT "; }
  ProgressView progress_view() const {
    return {trimmed(pc_.text_at(20, 11, 41)), trimmed(pc_.text_at(20, 12, 41))};
  }
  void note_progress_box() {
    if (!progress_box_shown()) {
      return;
    }
    const ProgressView view = progress_view();
    // Only a repeat of the latest entry is dropped. A view that returns after a different one is
    // recorded again, as "AT E" with "OK" is on both sides of the echo "AT E".
    if (seen_.empty() || !(seen_.back() == view)) {
      seen_.push_back(view);
    }
  }

  void expect_enabled_box() const {
    EXPECT_EQ(pc_.text_at(28, 9, 23), " KESTRAN-STATUS SCREEN ");
    EXPECT_EQ(pc_.attribute_at(28, 9), kReverse);
    // 0xDB is the solid block of the PC character set, here the box's left and right edges at
    // columns 17 and 61. The blank after the first escape also ends it, since a hex escape takes
    // in every hex digit that follows.
    EXPECT_EQ(pc_.text_at(17, 11, 45), "\xDB       CallerID Successfully Enabled       \xDB");
    EXPECT_EQ(pc_.attribute_at(25, 11), kNormal);
    EXPECT_EQ(pc_.text_at(20, 13, 38), " PRESS ANY KEY, OR WAIT UNTIL TIMEOUT ");
    EXPECT_EQ(pc_.attribute_at(20, 13), kReverse);
  }

  fs::path directory_;
  // Must stay above screen_on_failure_ and ui_, which are built from it: members are constructed
  // in this order and destroyed in reverse.
  SimulatedPc pc_;
  ScreenOnFailure screen_on_failure_{pc_.screen()};
  Ui ui_{pc_.platform()};
  Configuration config_;
  ConfigRecord record_{};
  Modem modem_;
  // The progress box's successive states, oldest first, filled by the input source set up in
  // SetUp.
  std::vector<ProgressView> seen_;
};

// The full dialogue in order: reset, attention check, echo off, hang up, caller ID. The attention
// check is a bare "AT" with no blank, and "#cid=1" is the command in the default configuration
// record.
constexpr std::string_view kAllCommands = "AT Z\rAT\rAT E\rAT H\rAT #cid=1\r";

// --- a working modem -------------------------------------------------------------

TEST_F(ModemInitTest, EchoingModemIsTakenThroughEveryStep) {
  ScriptedModem modem(pc_, {});
  EXPECT_EQ(run_modem_init(), kReady);
  EXPECT_FALSE(modem_.init_failed);
  EXPECT_EQ(pc_.serial().sent(), kAllCommands);

  // The echo "AT" answers the attention check unseen; the modem's "OK" to it shows
  // up among the replies to "AT E".
  const std::vector<ProgressView> expected{
      {"Sending  : AT Z", "Received :"},         {"Sending  : AT Z", "Received : AT Z"},
      {"Sending  : AT Z", "Received : OK"},      {"Sending  : AT E", "Received :"},
      {"Sending  : AT E", "Received : OK"},      {"Sending  : AT E", "Received : AT E"},
      {"Sending  : AT E", "Received : OK"},      {"Sending  : AT H", "Received :"},
      {"Sending  : AT H", "Received : OK"},      {"Sending  : AT #cid=1", "Received :"},
      {"Sending  : AT #cid=1", "Received : OK"},
  };
  EXPECT_EQ(seen_, expected);
  EXPECT_EQ(modem_.reply_line(), "OK");
  expect_enabled_box();
  EXPECT_TRUE(pc_.serial().is_open()) << "the port stays open for the receiver";
}

TEST_F(ModemInitTest, ProgressBoxLayoutWhileTheResetIsAnswered) {
  TextScreen first_box;
  bool captured = false;
  // Copies the screen at the first poll that finds the box, because later steps and the success
  // box overwrite it. The lambda refers to locals of this test, so the program must not wait again
  // once the test body has ended.
  pc_.add_input_source([&]() -> std::optional<std::int64_t> {
    if (!captured && progress_box_shown()) {
      first_box = pc_.screen(), captured = true;
    }
    return std::nullopt;
  });
  ScriptedModem modem(pc_, {});
  run_modem_init();
  ASSERT_TRUE(captured);
  // Reads the saved copy cell by cell; pc_.text_at would show the screen as it is after the run.
  const auto text = [&](int column, int row, int length) {
    std::string result;
    for (int i = 0; i < length; ++i) {
      result.push_back(static_cast<char>(first_box.at(column + i, row).character));
    }
    return result;
  };
  EXPECT_EQ(text(28, 9, 23), " KESTRAN-STATUS SCREEN ");
  EXPECT_EQ(first_box.at(28, 9).attribute, kReverse);
  EXPECT_EQ(text(30, 10, 18), "INITIALIZING MODEM");
  EXPECT_EQ(text(18, 11, 18), "  Sending  : AT Z ");
  EXPECT_EQ(first_box.at(20, 11).attribute, kNormal);
  EXPECT_EQ(text(18, 12, 14), "  Received :  ");
  EXPECT_EQ(text(27, 13, 24), " PRESS ANY KEY TO ABORT ");
  EXPECT_EQ(first_box.at(27, 13).attribute, kReverse);
}

// Every byte read costs half a second; the reset is followed by a second's wait,
// the other steps by half a second.
TEST_F(ModemInitTest, TheDialogueKeepsItsWaits) {
  ScriptedModem modem(pc_, {.echo = false});
  EXPECT_EQ(run_modem_init(), kReady);
  const std::vector<ReceivedCommand> expected{
      {"AT Z", 0}, {"AT", 4500}, {"AT E", 7500}, {"AT H", 12500}, {"AT #cid=1", 16000},
  };
  EXPECT_EQ(modem.commands(), expected);
  EXPECT_EQ(pc_.now_ms(), 20000);
}

struct CallerIdAnswer {
  const char* name;
  std::vector<std::string> replies;
  ModemInitResult result;
  const char* last_shown;
};

class CallerIdAnswerTest : public ModemInitTest,
                           public ::testing::WithParamInterface<CallerIdAnswer> {};

TEST_P(CallerIdAnswerTest, OnlyALastLineOfExactlyOkSucceeds) {
  ScriptedModem modem(pc_, {.callerid_replies = GetParam().replies});
  EXPECT_EQ(run_modem_init(), GetParam().result);
  EXPECT_EQ(modem_.init_failed, GetParam().result == kFailed);
  EXPECT_EQ(pc_.serial().sent(), kAllCommands);
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back(), (ProgressView{"Sending  : AT #cid=1", GetParam().last_shown}));
  if (GetParam().result == kReady) {
    expect_enabled_box();
  } else {
    EXPECT_TRUE(progress_box_shown()) << "the last progress box stays for the caller's message";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallerIdAnswerTest,
    ::testing::Values(CallerIdAnswer{"Ok", {"OK"}, kReady, "Received : OK"},
                      CallerIdAnswer{"Error", {"ERROR"}, kFailed, "Received : ERROR"},
                      // Echo is off by now, and the reply line was emptied before the wait.
                      CallerIdAnswer{"NoAnswer", {}, kFailed, "Received :"},
                      CallerIdAnswer{"OkThenError", {"OK", "ERROR"}, kFailed, "Received : ERROR"},
                      CallerIdAnswer{"ErrorThenOk", {"ERROR", "OK"}, kReady, "Received : OK"},
                      CallerIdAnswer{"LowerCase", {"ok"}, kFailed, "Received : ok"},
                      CallerIdAnswer{"TrailingBlank", {"OK "}, kFailed, "Received : OK"}),
    [](const ::testing::TestParamInfo<CallerIdAnswer>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(ModemInitTest, EmptyCallerIdCommandSendsAtAndABlank) {
  record_.callerid_command[0] = '\0';
  ScriptedModem modem(pc_, {});
  EXPECT_EQ(run_modem_init(), kReady);
  EXPECT_EQ(pc_.serial().sent(), "AT Z\rAT\rAT E\rAT H\rAT \r");
  EXPECT_EQ(seen_.back(), (ProgressView{"Sending  : AT", "Received : OK"}));
}

TEST_F(ModemInitTest, TheCommandComesFromTheConfigurationFile) {
  std::strcpy(record_.callerid_command, "%CCID=1");
  ScriptedModem modem(pc_, {});
  EXPECT_EQ(run_modem_init(), kReady);
  EXPECT_EQ(pc_.serial().sent(), "AT Z\rAT\rAT E\rAT H\rAT %CCID=1\r");
}

// A reply longer than the reply line keeps its first 79 characters.
TEST_F(ModemInitTest, LongReplyLinesAreCut) {
  const std::string long_reply(100, 'R');
  ScriptedModem modem(pc_, {.callerid_replies = {long_reply}});
  EXPECT_EQ(run_modem_init(), kFailed);
  EXPECT_EQ(modem_.reply_line(), std::string(kReplyLineCapacity, 'R'));
}

// --- failures ----------------------------------------------------------------------

TEST_F(ModemInitTest, ModemThatNeverAnswersFailsAfterTheAttentionCheck) {
  ScriptedModem modem(pc_, {.silent = true});
  EXPECT_EQ(run_modem_init(), kFailed);
  EXPECT_TRUE(modem_.init_failed);
  EXPECT_EQ(pc_.serial().sent(), "AT Z\rAT\r");
  EXPECT_EQ(seen_, (std::vector<ProgressView>{{"Sending  : AT Z", "Received :"}}));
  EXPECT_TRUE(progress_box_shown());
  EXPECT_EQ(pc_.now_ms(), 2500);
}

TEST_F(ModemInitTest, TransmitterTimeOutOnTheResetFailsAfterTwoTimeOuts) {
  pc_.serial().jam_transmitter();
  EXPECT_EQ(run_modem_init(), kFailed);
  EXPECT_EQ(pc_.serial().sent(), "");
  // The first character and the carriage return each wait 99 ticks.
  EXPECT_EQ(pc_.now_ms(), 2 * ms_from_ticks(99));
  EXPECT_GT(pc_.now_ms(), 10800);
  EXPECT_LT(pc_.now_ms(), 11000);
  EXPECT_EQ(progress_view(), (ProgressView{"Sending  : AT Z", "Received :"}));
}

TEST_F(ModemInitTest, DeviceThatFailsDuringTheDialogueEndsIt) {
  pc_.serial().on_command([this](const std::string& line) {
    if (line == "AT E") {
      pc_.serial().fail_while_open({"/dev/ttyUSB0", "No such device"});
    } else {
      pc_.serial().deliver(line + "\r\r\nOK\r\n", pc_.now_ms());
    }
  });
  EXPECT_EQ(run_modem_init(), kFailed);
  EXPECT_EQ(pc_.serial().sent(), "AT Z\rAT\rAT E\r");
  EXPECT_EQ(seen_.back(), (ProgressView{"Sending  : AT E", "Received :"}));
}

TEST_F(ModemInitTest, PortThatCannotBeOpenedIsShownAndNothingIsSent) {
  pc_.serial().fail_open({"/dev/ttyS0", "No such file or directory"});
  pc_.press(kKeyEnter, 5000);
  ScriptedModem modem(pc_, {});

  EXPECT_EQ(run_modem_init(), kFailed);
  EXPECT_TRUE(modem_.init_failed);
  EXPECT_EQ(pc_.serial().sent(), "");
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_EQ(pc_.text_at(28, 9, 23), " KESTRAN-STATUS SCREEN ");
  EXPECT_EQ(pc_.text_at(21, 11, 37), "/dev/ttyS0: No such file or directory");
  EXPECT_EQ(pc_.attribute_at(21, 11), kNormal);
  EXPECT_EQ(pc_.text_at(26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  const std::vector<Tone> beep{{1000, 20}, {1500, 20}, {2000, 20}, {1500, 20}, {1000, 20}};
  EXPECT_EQ(pc_.tones(), beep);
  EXPECT_EQ(pc_.now_ms(), 5000) << "it waits for the key";
  EXPECT_EQ(pc_.keys_left(), 0u) << "and takes it";
}

TEST_F(ModemInitTest, SuccessAfterAFailureClearsTheFlag) {
  ScriptedModem modem(pc_, {.silent = true});
  ASSERT_EQ(run_modem_init(), kFailed);
  ScriptedModem working(pc_, {});
  pc_.serial().com_close();
  EXPECT_EQ(run_modem_init(), kReady);
  EXPECT_FALSE(modem_.init_failed);
}

// --- a key waiting -------------------------------------------------------------------

struct KeyCase {
  const char* name;
  std::int64_t modem_latency_ms;
  ModemInitResult result;
};

class KeyBeforeDialogueTest : public ModemInitTest,
                              public ::testing::WithParamInterface<KeyCase> {};

// Every wait ends at once, so only bytes that have already arrived are taken; the
// key stays for the caller.
TEST_P(KeyBeforeDialogueTest, EndsEveryWaitAtOnce) {
  // The key is there before the first wait. With a latency of 100 ms no reply has arrived while
  // the clock stands at 0, so the attention check fails; with 0 ms each reply is already there and
  // all steps pass.
  pc_.press(kKeyEsc);
  ScriptedModem modem(pc_, {.latency_ms = GetParam().modem_latency_ms});
  EXPECT_EQ(run_modem_init(), GetParam().result);
  EXPECT_EQ(pc_.now_ms(), 0);
  EXPECT_EQ(pc_.keys_left(), 1u);
  // Comes last because it removes the key that the count above has to see.
  EXPECT_EQ(pc_.take_key(), kKeyEsc);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyBeforeDialogueTest,
                         ::testing::Values(KeyCase{"ModemNotYetAnswered", 100, kFailed},
                                           KeyCase{"ModemAnswersAtOnce", 0, kReady}),
                         [](const ::testing::TestParamInfo<KeyCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(ModemInitTest, KeyBeforeASilentModemStopsAfterTheAttentionCheck) {
  pc_.press(kKeyEsc);
  ScriptedModem modem(pc_, {.latency_ms = 100});
  EXPECT_EQ(run_modem_init(), kFailed);
  EXPECT_EQ(pc_.serial().sent(), "AT Z\rAT\r");
}

// --- the port ------------------------------------------------------------------------

TEST_F(ModemInitTest, DirectDeviceGetsThePortAndNoByte) {
  record_.modem_type = kDirectModemType;
  ScriptedModem modem(pc_, {});
  EXPECT_EQ(run_modem_init(), kReady);
  EXPECT_FALSE(modem_.init_failed);
  EXPECT_EQ(pc_.serial().sent(), "");
  EXPECT_TRUE(modem.commands().empty());
  EXPECT_TRUE(pc_.serial().is_open());
  EXPECT_TRUE(pc_.serial().receiving());
  EXPECT_EQ(pc_.serial().divisor(), 6);
  EXPECT_EQ(pc_.serial().line_control(), 0x1A);
  EXPECT_EQ(pc_.serial().modem_control(), 3);
  EXPECT_EQ(pc_.serial().buffer_capacity(), 230);
  expect_enabled_box();
  EXPECT_EQ(pc_.now_ms(), 0);
}

// The first four fields go into the configuration record; port and divisor are what the serial
// port must end up with.
struct PortCase {
  char com_port;
  char irq;
  std::int16_t baud_index;
  std::uint8_t modem_type;
  PortRecord port;
  int divisor;
};

class PortSettingsTest : public ModemInitTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortSettingsTest, ComeFromTheConfiguration) {
  const PortCase& c = GetParam();
  record_.com_port[0] = c.com_port;
  record_.irq[0] = c.irq;
  record_.baud_index = c.baud_index;
  record_.modem_type = c.modem_type;
  ScriptedModem modem(pc_, {});
  EXPECT_EQ(run_modem_init(), kReady);
  EXPECT_EQ(pc_.serial().port().port_number, c.port.port_number);
  EXPECT_EQ(pc_.serial().port().uart_address, c.port.uart_address);
  EXPECT_EQ(pc_.serial().port().irq, c.port.irq);
  EXPECT_EQ(pc_.serial().divisor(), c.divisor);
  EXPECT_EQ(pc_.serial().line_control(), 0x1A);
}

// Valid indexes give a divisor of 3 doubled once per step: 0 gives 3, 2 gives 12, 7 gives 384.
// Each setting falls back by itself: the last row keeps port 4 and IRQ 3 while its index of -3
// becomes the default divisor 6. The address follows the port alone, so port 3 has 0x3EA even with
// IRQ 5.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortSettingsTest,
    ::testing::Values(PortCase{'1', '4', 0, 0, {1, 0x3FA, 4}, 3},
                      PortCase{'3', '5', 7, 0, {3, 0x3EA, 5}, 384},
                      PortCase{'2', '3', 2, kDirectModemType, {2, 0x2FA, 3}, 12},
                      // Out of range: the defaults' values.
                      PortCase{'9', '7', 8, kDirectModemType, {1, 0x3FA, 4}, 6},
                      PortCase{'4', '3', -3, 200, {4, 0x2EA, 3}, 6}),
    [](const ::testing::TestParamInfo<PortCase>& param_info) {
      // The index can be negative, and a minus sign is not allowed in a test name, so it passes
      // through test_name first. Starting from a std::string makes each + append a character
      // instead of moving a pointer.
      return std::string("Com") + param_info.param.com_port + "Irq" + param_info.param.irq +
             "Baud" + test_name(std::to_string(param_info.param.baud_index)) + "Type" +
             std::to_string(param_info.param.modem_type);
    });

}  // namespace
}  // namespace kestran
