// The monitor on an 80x24 terminal, the size most terminal emulators open at: the
// incoming-call window for a call from the modem simulator, F1's call log viewer one
// row shorter with its key lines at the bottom, and F2's phone book, all without the
// too-small notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "config/configuration.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/test_config.h"
#include "tests/support/modem_types.h"

namespace kestran::e2e {
namespace {

constexpr milliseconds kCallLimit{10000};
constexpr int kRows = 24;
constexpr std::string_view kWaitTitle = " KESTRAN-Waiting for a Call... ";
constexpr std::string_view kNotice = "KESTRAN needs a terminal";

std::string repeated(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

class ShortTerminalE2e : public ::testing::Test {
 protected:
  void write_configuration() {
    directory_.write_config(test_config_record());  // names come from the phone book
  }

  ProgramDirectory directory_;
};

TEST_F(ShortTerminalE2e, WindowViewerAndPhoneBookShowOnEightyByTwentyFour) {
  write_configuration();
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N"}, {.rows = kRows, .text_before = {}});
  ASSERT_TRUE(terminal.wait_for_text(kWaitTitle, 9));

  modem.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-Incoming Call", 5, kCallLimit));
  // The window arrives row by row: its lower edge is waited for.
  ASSERT_TRUE(terminal.wait_for_text("█" + repeated("▄", 65) + "█", 16));
  EXPECT_EQ(terminal.row_text(11, 8, 31), "█ Caller Name  : JOHN Q PUBLIC ");
  EXPECT_EQ(terminal.screen_text().find(kNotice), std::string::npos) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(kWaitTitle, 9, milliseconds{3000})) << terminal.screen_text();

  terminal.press_function(1);
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-PHONE LOG ", 0));
  ASSERT_TRUE(terminal.wait_for_text("847-555-0001", 3));
  ASSERT_TRUE(terminal.wait_for_text("ESC-Exit", kRows - 2));
  terminal.settle();
  EXPECT_NE(terminal.row_text(kRows - 3).find("F4-Delete ALL"), std::string::npos)
      << terminal.screen_text();
  EXPECT_EQ(terminal.row_text(kRows - 1), "█" + repeated("▄", 78) + "█");
  EXPECT_EQ(terminal.screen_text().find(kNotice), std::string::npos) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(kWaitTitle, 9, kCallLimit));

  terminal.press_function(2);
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-PHONE BOOK", 3));
  ASSERT_TRUE(terminal.wait_for_text("F1-Help  F2-Add", 19));
  terminal.settle();
  EXPECT_NE(terminal.row_text(7).find("JOHN Q PUBLIC"), std::string::npos)
      << terminal.screen_text();
  EXPECT_EQ(terminal.screen_text().find(kNotice), std::string::npos) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(kWaitTitle, 9, kCallLimit));

  terminal.press_esc();
  const auto end = terminal.wait_for_exit(kCallLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

// The window's rows 4 to 16 are all it needs: on 17 rows it shows whole, with no
// notice over its lower edge, and the wait box comes back after it.
TEST_F(ShortTerminalE2e, TheWindowShowsOnSeventeenRows) {
  constexpr int kWindowRows = 17;
  write_configuration();
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N"}, {.rows = kWindowRows, .text_before = {}});
  ASSERT_TRUE(terminal.wait_for_text(kWaitTitle, 9));

  modem.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text("█" + repeated("▄", 65) + "█", kWindowRows - 1, kCallLimit));
  terminal.settle();
  EXPECT_NE(terminal.row_text(11).find("JOHN Q PUBLIC"), std::string::npos);
  EXPECT_EQ(terminal.screen_text().find(kNotice), std::string::npos) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(kWaitTitle, 9, milliseconds{3000})) << terminal.screen_text();
  terminal.press_esc();
  const auto end = terminal.wait_for_exit(kCallLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

}  // namespace
}  // namespace kestran::e2e
