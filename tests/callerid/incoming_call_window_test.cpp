// The incoming-call window as the user sees it on the simulated PC: the template
// and the call's values cell by cell, the countdown and its positions, ESC and
// other keys, a further call during the countdown, the countdowns 0 and below, and
// the beep in place of the window outside the text modes.
#include "callerid/incoming_call_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "tests/callerid/callerid_fixture.h"
#include "tests/support/call_records.h"
#include "tests/support/receiver_seam.h"

namespace kestran {
namespace {

constexpr std::string_view kFirstCall = "NMBR = 5551234567\r";
constexpr std::string_view kFirstLogLine =
    "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n";

// A template line as the user sees it: the text between the two full blocks.
constexpr char kBorder = static_cast<char>(cp437::kFullBlock);
std::string framed(std::string_view inside) {
  std::string line = kBorder + std::string(inside);
  line.resize(66, ' ');
  return line + kBorder;
}
std::string framed_fill(std::uint8_t fill) {
  return kBorder + std::string(65, static_cast<char>(fill)) + kBorder;
}

struct Span {
  int column;
  int row;
  int length;
};

class IncomingCallWindowTest : public CallerIdTest {
 protected:
  IncomingCallWindowTest() { write_phone_book("5551234567,JOHN SMITH\r\n"); }

  // The window as a user reads it off a screen: title row and the four values.
  static std::string title(const TextScreen& screen) { return text_of(screen, 31, 5, 31); }
  static std::string countdown(const TextScreen& screen) { return text_of(screen, 11, 15, 3); }
  static std::string value(const TextScreen& screen, int row, int length) {
    return text_of(screen, 25, row, length);
  }
  // Draws the window for `shown_call` without the receiver around it.
  void show_directly() {
    ui.init_video();
    ui.attributes = config.derive_attributes(ui.video().mode);
    show_alone();
  }
  // The window of `shown_call`: true when a further call came during its countdown.
  bool show_alone() {
    return show_incoming_call(ReceiverSeam::data(state), QueuedCall{shown_call, std::nullopt});
  }

  CallRecord shown_call;
};

TEST_F(IncomingCallWindowTest, TheWindowShowsTheCallCellByCell) {
  fill_user_screen();
  const TextScreen user_screen = pc.screen();
  const auto seen = screen_at(500);
  deliver(kFirstCall);
  receiver_poll(state);

  const std::vector<std::string> rows = {
      framed_fill(cp437::kUpperHalfBlock),
      framed("                      KESTRAN-Incoming Call.........."),
      framed_fill(cp437::kHorizontalLine),
      framed(""),
      framed(" Date         : 03/21/95"),
      framed(" Time         : 02:30pm "),
      framed(" Phone Number : 555-123-4567"),
      framed(" Caller Name  : JOHN SMITH"),
      framed(""),
      framed(" Total Calls  : 1"),
      framed_fill(cp437::kHorizontalLine),
      framed("  120 seconds before exit.                              ESC-Exit"),
      framed_fill(cp437::kLowerHalfBlock),
  };
  const std::vector<Span> bright = {{25, 8, 8},   {25, 9, 8},  {25, 10, 12},
                                    {25, 11, 10}, {25, 13, 1}, {11, 15, 3}};
  auto is_bright = [&](int column, int row) {
    for (const Span& span : bright) {
      if (row == span.row && column >= span.column && column < span.column + span.length)
        return true;
    }
    return false;
  };

  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const bool inside = row >= 4 && row <= 16 && column >= 8 && column <= 74;
      const Cell expected =
          inside ? Cell{static_cast<std::uint8_t>(rows[static_cast<std::size_t>(row - 4)]
                                                      [static_cast<std::size_t>(column - 8)]),
                        is_bright(column, row) ? kBright : kNormal}
                 : user_screen.at(column, row);
      EXPECT_EQ(seen->at(column, row), expected) << "column " << column << ", row " << row;
    }
  }

  // Afterwards the user's screen is back and the call is in the log.
  EXPECT_EQ(pc.screen(), user_screen);
  EXPECT_EQ(log_contents(), kFirstLogLine);
}

TEST_F(IncomingCallWindowTest, TheCountdownStaysRightAlignedAndEndsAfterItsSeconds) {
  const auto at_120 = screen_at(500);
  const auto at_99 = screen_at(21500);
  const auto at_9 = screen_at(111500);
  deliver(kFirstCall);
  receiver_poll(state);

  EXPECT_EQ(countdown(*at_120), "120");
  EXPECT_EQ(countdown(*at_99), " 99");
  EXPECT_EQ(countdown(*at_9), "  9");
  EXPECT_EQ(at_9->at(13, 15).attribute, kBright);
  EXPECT_EQ(pc.now_ms(), 120000);
}

TEST_F(IncomingCallWindowTest, EscClosesTheWindowAboutOneSecondLater) {
  const auto before_close = screen_at(6400);
  pc.press(kKeyEsc, 5500);
  deliver(kFirstCall);
  receiver_poll(state);

  EXPECT_EQ(title(*before_close), "KESTRAN-Incoming Call..........");
  EXPECT_EQ(pc.now_ms(), 6500);
  EXPECT_EQ(pc.screen(), TextScreen{});
  EXPECT_EQ(log_contents(), kFirstLogLine);
}

TEST_F(IncomingCallWindowTest, OtherKeysOnlyShortenTheCurrentSecond) {
  pc.press(key_for_character('a'), 2500);
  deliver(kFirstCall);
  receiver_poll(state);
  EXPECT_EQ(pc.now_ms(), 119500);
}

TEST_F(IncomingCallWindowTest, AKeyPressedBeforeTheCallCannotCloseItsWindow) {
  pc.press(kKeyEsc, 0);
  deliver(kFirstCall);
  receiver_poll(state);
  EXPECT_EQ(pc.now_ms(), 120000);
  EXPECT_EQ(pc.keys_left(), 0U);
}

TEST_F(IncomingCallWindowTest, ANegativeCountdownStaysUntilEsc) {
  run.popup_seconds = -1;
  const auto first = screen_at(500);
  const auto ten_minutes_on = screen_at(599500);
  pc.press(kKeyEsc, 600500);
  deliver(kFirstCall);
  receiver_poll(state);

  EXPECT_EQ(countdown(*first), " -1");
  EXPECT_EQ(title(*ten_minutes_on), "KESTRAN-Incoming Call..........");
  EXPECT_EQ(text_of(*ten_minutes_on, 11, 15, 4), "-600");
  EXPECT_EQ(pc.now_ms(), 601500);
}

TEST_F(IncomingCallWindowTest, CountdownZeroDrawsButNeitherWaitsNorReads) {
  run.popup_seconds = 0;
  shown_call = call_record({"03/21/95", "02:30pm ", "555-123-4567", "JOHN SMITH"});
  pc.serial().com_enable_receive();
  deliver("NMBR = 1\r");

  EXPECT_FALSE(show_alone());
  EXPECT_EQ(title(pc.screen()), "KESTRAN-Incoming Call..........");
  EXPECT_EQ(value(pc.screen(), 11, 10), "JOHN SMITH");
  EXPECT_EQ(countdown(pc.screen()), "   ");
  EXPECT_FALSE(log_exists());  // the receiver logged it when it completed
  EXPECT_EQ(pc.now_ms(), 0);
  EXPECT_EQ(pc.serial().com_receive(), 'N');  // the modem's bytes still wait
}

TEST_F(IncomingCallWindowTest, WithCountdownZeroTheReceiverReadsTheNextLinesItself) {
  run.popup_seconds = 0;
  config.record.ringer = 1;
  deliver(std::string(kFirstCall) + "RING\r");
  receiver_poll(state);
  EXPECT_EQ(pc.screen(), TextScreen{});
  EXPECT_EQ(log_contents(), kFirstLogLine);
  EXPECT_EQ(pc.tones().size(), 24U);
}

TEST_F(IncomingCallWindowTest, ACallDuringTheCountdownGetsAFreshWindowOfItsOwn) {
  // The modem sends date and time for the first call only; the second call's come
  // from the clock at its completion, not from the first call's stored forms.
  set_field(config.record.date_header, "DATE =");
  set_field(config.record.time_header, "TIME =");
  write_phone_book("5551234567,JOHN SMITH\r\n5559876543,JANE DOE\r\n");
  at_moment(5000, [this] { pc.set_local_time({1995, 3, 21, 14, 35, 0}); });
  const auto first = screen_at(10500);
  const auto second = screen_at(11500);
  // The second call is on disk the moment it completes, under the first window.
  auto log_at_second = std::make_shared<std::string>();
  at_moment(10001, [this, log_at_second] { *log_at_second = log_contents(); });
  deliver("DATE = 0320\rTIME = 0915\rNMBR = 5551234567\r");
  deliver("RING\rNMBR = 5559876543\r", 10000);
  receiver_poll(state);

  EXPECT_EQ(value(*first, 10, 12), "555-123-4567");
  EXPECT_EQ(countdown(*first), "110");
  EXPECT_EQ(value(*second, 8, 8), "03/21/95");
  EXPECT_EQ(value(*second, 9, 8), "02:35pm ");
  EXPECT_EQ(value(*second, 10, 12), "555-987-6543");
  EXPECT_EQ(value(*second, 11, 8), "JANE DOE");
  EXPECT_EQ(value(*second, 13, 1), "2");
  EXPECT_EQ(countdown(*second), "120");

  EXPECT_EQ(*log_at_second,
            "03/20/95    09:15       555-123-4567     JOHN SMITH\r\n"
            "03/21/95    02:35pm     555-987-6543     JANE DOE\r\n");
  EXPECT_EQ(log_contents(), *log_at_second);
  EXPECT_EQ(pc.now_ms(), 11000 + 120000);
  EXPECT_EQ(pc.screen(), TextScreen{});
}

TEST_F(IncomingCallWindowTest, LinesOfTheNextCallTakenByTheLastPollKeepTheirValues) {
  // The modem names the caller; the next call's date, time and number come in just
  // before the window's last second, its name after the window.
  set_field(config.record.name_header, "NAME =");
  set_field(config.record.date_header, "DATE =");
  set_field(config.record.time_header, "TIME =");
  run.popup_seconds = 2;
  deliver("NMBR = 5551234567\rNAME = JOHN SMITH\r");
  deliver("DATE = 0322\rTIME = 0800\rNMBR = 5559876543\r", 900);
  deliver("NAME = JANE DOE\r", 2500);
  receiver_poll(state);
  EXPECT_EQ(pc.now_ms(), 2000);
  pc.wait_for_input(1000);
  receiver_poll(state);

  EXPECT_EQ(log_contents(),
            "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n"
            "03/22/95    08:00       555-987-6543     JANE DOE\r\n");
}

TEST_F(IncomingCallWindowTest, ACallWaitingForItsNameDuringTheCountdownGetsItsWindow) {
  set_field(config.record.name_header, "NAME =");
  const auto second = screen_at(6500);
  deliver("NMBR = 5551234567\rNAME = JOHN SMITH\r");
  deliver("NMBR = 5559876543\r", 2000);  // its name never comes
  pc.press(kKeyEsc, 7000);
  receiver_poll(state);

  EXPECT_EQ(value(*second, 10, 12), "555-987-6543");
  EXPECT_EQ(value(*second, 11, 17), "NAME NOT RECEIVED");
  EXPECT_EQ(value(*second, 13, 1), "2");
  EXPECT_EQ(log_contents(),
            "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n"
            "03/21/95    02:30pm     555-987-6543     NAME NOT RECEIVED\r\n");
}

TEST_F(IncomingCallWindowTest, AModemLostDuringTheCountdownClosesTheWindowAtOnce) {
  fill_user_screen();
  const TextScreen user_screen = pc.screen();
  deliver(kFirstCall);
  deliver("NMBR = 999", 3000);  // half a line when the modem goes
  at_moment(5000, [this] { pc.serial().fail_while_open({"/dev/ttyUSB0", "Input/output error"}); });
  receiver_poll(state);

  // Closed by the next once-a-second poll; the monitor can now say the modem is
  // lost and wait for it.
  EXPECT_EQ(pc.now_ms(), 6000);
  EXPECT_EQ(pc.screen(), user_screen);
  EXPECT_TRUE(pc.serial().com_failure());

  // The returned modem's first carriage return finishes nothing from before.
  pc.serial().com_close();
  pc.serial().com_open(PortRecord{});
  pc.serial().com_enable_receive();
  deliver("\r\nRING\r\n", 7000);
  pc.wait_for_input(2000);
  receiver_poll(state);
  EXPECT_EQ(log_contents(), kFirstLogLine);
}

class NotLoggedTest : public IncomingCallWindowTest {
 protected:
  NotLoggedTest() { config.log_file_path = "/dev/full"; }
};

TEST_F(NotLoggedTest, TheWindowSaysOnItsLastRowThatTheCallWasNotLoggedAndWhy) {
  const auto seen = screen_at(500);
  deliver(kFirstCall);
  receiver_poll(state);

  const std::string said = " CALL NOT LOGGED - /dev/full: No space left on device ";
  const int column = 41 - static_cast<int>(said.size()) / 2;
  EXPECT_EQ(text_of(*seen, column, 16, static_cast<int>(said.size())), said);
  EXPECT_EQ(seen->at(column, 16).attribute, kReverse);
  EXPECT_EQ(seen->at(column - 1, 16), (Cell{0xDC, kNormal}));
  // The call is shown all the same.
  EXPECT_EQ(value(*seen, 10, 12), "555-123-4567");
  EXPECT_EQ(value(*seen, 11, 10), "JOHN SMITH");
}

TEST_F(NotLoggedTest, ALongPathIsNamedByItsFileName) {
  const std::string directory = "/" + std::string(60, 'd');
  config.log_file_path = directory + "/CALLER.LOG";
  const auto seen = screen_at(500);
  deliver(kFirstCall);
  receiver_poll(state);
  const std::string said = " CALL NOT LOGGED - CALLER.LOG: No such file or directory ";
  EXPECT_EQ(
      text_of(*seen, 41 - static_cast<int>(said.size()) / 2, 16, static_cast<int>(said.size())),
      said);
}

TEST_F(NotLoggedTest, WithoutACountdownAMessageBoxFollowsTheWindow) {
  run.popup_seconds = 0;
  const auto box = screen_at(1);
  pc.press(kKeySpace, 3000);
  deliver(kFirstCall);
  receiver_poll(state);

  EXPECT_EQ(text_of(*box, 31, 9, 17), " CALL NOT LOGGED ");
  EXPECT_EQ(text_of(*box, 35, 11, 9), "/dev/full");
  EXPECT_EQ(text_of(*box, 28, 12, 23), "No space left on device");
  EXPECT_EQ(text_of(*box, 20, 13, 38), " PRESS ANY KEY, OR WAIT UNTIL TIMEOUT ");
  // A key closes it; the screen is the user's again.
  EXPECT_EQ(pc.now_ms(), 3000);
  EXPECT_EQ(pc.keys_left(), 0U);
  EXPECT_EQ(pc.screen(), TextScreen{});
}

TEST_F(NotLoggedTest, TheBoxGoesByItselfSoThatTheNextCallIsNotHeldUp) {
  run.popup_seconds = 0;
  deliver(kFirstCall);
  receiver_poll(state);
  EXPECT_EQ(pc.now_ms(), 5 * 20 + 10000);  // the beep, then ten seconds
  EXPECT_EQ(pc.screen(), TextScreen{});
}

TEST_F(IncomingCallWindowTest, RingLinesDuringTheCountdownAreSilent) {
  config.record.ringer = 1;
  deliver(kFirstCall);
  deliver("RING\r", 3000);
  receiver_poll(state);
  EXPECT_TRUE(pc.tones().empty());
}

TEST_F(IncomingCallWindowTest, OutsideTheTextModesOnlyTheBeepAndTheLogLine) {
  pc.set_video_mode(kVideoModeTooSmall);
  fill_user_screen();
  const TextScreen user_screen = pc.screen();
  deliver(kFirstCall);
  receiver_poll(state);
  EXPECT_EQ(pc.screen(), user_screen);
  EXPECT_EQ(pc.tones(),
            (std::vector<Tone>{{1000, 20}, {1500, 20}, {2000, 20}, {1500, 20}, {1000, 20}}));
  EXPECT_EQ(log_contents(), kFirstLogLine);
}

TEST_F(IncomingCallWindowTest, AnEmptyNumberLeavesItsSlotBlankAndTheLongestNameFits) {
  run.popup_seconds = 0;
  const std::string name(49, 'W');
  shown_call.name.assign(name);
  show_directly();

  EXPECT_EQ(pc.screen().at(25, 10), (Cell{' ', kBright}));
  EXPECT_EQ(text_of(pc.screen(), 26, 10, 48), std::string(48, ' '));
  EXPECT_EQ(value(pc.screen(), 11, 49), name);
  EXPECT_EQ(pc.screen().at(73, 11).attribute, kBright);
  EXPECT_EQ(pc.screen().at(74, 11), (Cell{cp437::kFullBlock, kNormal}));
  EXPECT_EQ(pc.screen().at(74, 10), (Cell{cp437::kFullBlock, kNormal}));
}

}  // namespace
}  // namespace kestran
