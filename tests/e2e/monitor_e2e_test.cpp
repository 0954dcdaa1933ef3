// The monitor as a user meets it: the real kestran on a pseudo-terminal, the
// project's modem simulator on COM1. The modem dialogue, the wait box, a call that
// pops up and lands in the call log, and a modem that is unplugged and comes back.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/configuration.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"

namespace kestran::e2e {
namespace {

// The dialogue reads the modem's answers at half a second a byte.
constexpr milliseconds kDialogueLimit{60000};
constexpr milliseconds kCallLimit{10000};
constexpr std::uint8_t kDirectDevice = 1;  // the modem type that needs no dialogue

class MonitorE2e : public ::testing::Test {
 protected:
  void write_configuration(std::uint8_t modem_type) {
    ConfigRecord record = default_config_record();
    record.modem_type = modem_type;
    directory_.write_file("kestran.cfg",
                          std::string_view(reinterpret_cast<const char*>(&record), sizeof record));
  }

  static void expect_exit(PtyTerminal& terminal, int code) {
    const auto end = terminal.wait_for_exit(kCallLimit);
    ASSERT_TRUE(end && end->exited) << describe(end);
    EXPECT_EQ(end->exit_code, code);
  }

  ProgramDirectory directory_;
};

TEST_F(MonitorE2e, InitialisesTheModemAndWaitsForACallUntilEsc) {
  write_configuration(0);
  const std::string log = directory_.path() + "/modem.log";
  ModemSimulator modem(directory_.path(), {"--log", log});
  PtyTerminal terminal(directory_, {"/N"});

  ASSERT_TRUE(terminal.wait_for_text("INITIALIZING MODEM", 10));
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kDialogueLimit))
      << terminal.screen_text();
  EXPECT_EQ(terminal.row_text(11, 23, 33), "F1 - View Calls   F2 - Phone Book");
  EXPECT_EQ(terminal.row_text(13, 33, 12), " ESC - Exit ");
  terminal.press_esc();
  expect_exit(terminal, 0);

  const auto sent = directory_.read_file("modem.log");
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "AT Z\rAT\rAT E\rAT H\rAT #cid=1\r");
}

TEST_F(MonitorE2e, InstallInitialisesTheModemAndSaysStayingResidentIsNotAvailableYet) {
  write_configuration(0);
  ModemSimulator modem(directory_.path(), {"--no-echo"});
  PtyTerminal terminal(directory_, {"/I"});
  ASSERT_TRUE(terminal.wait_for_text("OPTION /I IS NOT AVAILABLE YET", 11, kDialogueLimit))
      << terminal.screen_text();
  terminal.press_enter();
  expect_exit(terminal, 3);
}

TEST_F(MonitorE2e, AModemThatRefusesTheCallerIdCommandFailsTheInstallation) {
  write_configuration(0);
  ModemSimulator modem(directory_.path(), {"--no-echo", "--cid-reply", "error"});
  PtyTerminal terminal(directory_, {"/I"});
  ASSERT_TRUE(terminal.wait_for_text("MODEM INITIALIZATION FAILED!!!", 11, kDialogueLimit))
      << terminal.screen_text();
  EXPECT_EQ(terminal.row_text(13, 26, 27), " PRESS ANY KEY TO CONTINUE ");
  terminal.press_enter();
  expect_exit(terminal, 1);
}

TEST_F(MonitorE2e, APortThatCannotBeOpenedIsShownWithItsReason) {
  write_configuration(0);
  directory_.write_file("COM1", "");  // a plain file, not a serial device
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text("not a serial device", 11)) << terminal.screen_text();
  terminal.press_enter();
  expect_exit(terminal, 1);
}

TEST_F(MonitorE2e, ACallPopsUpTheWindowAndLandsInTheCallLog) {
  write_configuration(kDirectDevice);
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9))
      << terminal.screen_text();

  modem.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-Incoming Call", 5, kCallLimit))
      << terminal.screen_text();
  terminal.settle();
  EXPECT_EQ(terminal.row_text(10, 8, 30), "█ Phone Number : 847-555-0001 ");
  EXPECT_EQ(terminal.row_text(11, 8, 31), "█ Caller Name  : JOHN Q PUBLIC ");
  EXPECT_EQ(terminal.row_text(13, 8, 19), "█ Total Calls  : 1 ");
  EXPECT_TRUE(std::regex_match(terminal.row_text(8, 25, 8), std::regex(R"(\d\d/\d\d/\d\d)")));
  EXPECT_TRUE(std::regex_match(terminal.row_text(9, 25, 8), std::regex(R"(\d\d:\d\d[ap]m )")));
  EXPECT_TRUE(std::regex_match(terminal.row_text(15, 11, 3), std::regex(R"(1[12][0-9])")))
      << terminal.row_text(15);
  EXPECT_TRUE(terminal.cell(25, 10).bold ||
              terminal.cell(25, 10).foreground >= 8);  // the value is bright

  const auto log = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(log);
  EXPECT_TRUE(std::regex_match(*log, std::regex("\\d\\d/\\d\\d/\\d\\d    \\d\\d:\\d\\d[ap]m     "
                                                "847-555-0001     JOHN Q PUBLIC\r\n")))
      << *log;

  terminal.press_esc();  // the window closes about a second later
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, milliseconds{3000}))
      << terminal.screen_text();
  terminal.press_esc();
  expect_exit(terminal, 0);
  EXPECT_EQ(directory_.read_file("CALLER.LOG"), log);
}

TEST_F(MonitorE2e, AnUnpluggedModemIsWaitedForAndSetUpAgain) {
  write_configuration(kDirectDevice);
  auto modem = std::make_unique<ModemSimulator>(directory_.path());
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9))
      << terminal.screen_text();

  modem.reset();  // the device goes away
  ASSERT_TRUE(terminal.wait_for_text("MODEM LOST - WAITING FOR IT TO RETURN", 11))
      << terminal.screen_text();

  modem = std::make_unique<ModemSimulator>(directory_.path());
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kCallLimit))
      << terminal.screen_text();
  modem->command("call NMBR=3125550142");
  ASSERT_TRUE(terminal.wait_for_text("312-555-0142", 10, kCallLimit)) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, milliseconds{3000}));
  terminal.press_esc();
  expect_exit(terminal, 0);
}

}  // namespace
}  // namespace kestran::e2e
