// The monitor as a user meets it: the real kestran on a pseudo-terminal, the
// project's modem simulator on COM1. The modem dialogue, the wait box, a call that
// pops up and lands in the call log, and a modem that is unplugged and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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

// The dialogue reads the modem's answers at half a second a byte.
constexpr milliseconds kDialogueLimit{60000};
constexpr milliseconds kCallLimit{10000};

// The words left on the shell's screen once the program has put the terminal back:
// its rows joined, so that a message wrapped at the right edge reads whole.
std::string words_left_behind(const PtyTerminal& terminal) {
  std::string joined;
  for (int row = 0; row < 25; ++row) joined += terminal.row_text(row);
  return joined;
}

// For a terminal started with kShellText. The first 20 columns of row 0 must hold the shell's line
// again, 12 characters of prompt, a blank and the 7 of the command, which shows that the old
// screen came back and was not just cleared.
void expect_terminal_put_back(PtyTerminal& terminal) {
  EXPECT_EQ(terminal.termios_changes(), "");
  EXPECT_FALSE(terminal.alternate_screen_active());
  EXPECT_TRUE(terminal.cursor().visible);
  EXPECT_EQ(terminal.row_text(0, 0, 20), "user@host:~$ kestran");
}

// Without its newline this is the string that expect_terminal_put_back looks for in row 0, so the
// two have to change together.
constexpr const char* kShellText = "user@host:~$ kestran\n";

class MonitorE2e : public ::testing::Test {
 protected:
  // The name header "0": names come from the phone book.
  void write_configuration(std::uint8_t modem_type, std::string_view name_header = "0") {
    directory_.write_config(test_config_record(modem_type, name_header));
  }

  // An ASSERT in a helper returns from the helper alone: after a time-out or a death by signal the
  // test is marked as failed but goes on with its next line. The limit covers a program that is
  // already on its way out, not a modem dialogue.
  static void expect_exit(PtyTerminal& terminal, int code) {
    const auto end = terminal.wait_for_exit(kCallLimit);
    ASSERT_TRUE(end && end->exited) << describe(end);
    EXPECT_EQ(end->exit_code, code);
  }

  // Once the modem has gone: the lost box within `lost_limit`, then a modem that
  // returns (made here) is set up again and its call reaches the window.
  void expect_lost_then_a_call_from_the_returned_modem(PtyTerminal& terminal,
                                                       std::unique_ptr<ModemSimulator>& modem,
                                                       milliseconds lost_limit) {
    ASSERT_TRUE(terminal.wait_for_text("MODEM LOST - WAITING FOR IT TO RETURN", 11, lost_limit));
    modem = std::make_unique<ModemSimulator>(directory_.path());
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kCallLimit));
    modem->command("call NMBR=3125550142");
    ASSERT_TRUE(terminal.wait_for_text("312-555-0142", 10, kCallLimit));
  }

  // ESC closes the call's window, and a second ESC at the wait box ends the monitor.
  static void close_the_window_and_quit(PtyTerminal& terminal) {
    terminal.press_esc();
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, milliseconds{3000}));
    terminal.press_esc();
    expect_exit(terminal, 0);
  }

  // A fixture member outlives the locals of a test body, so the directory is still there while the
  // terminal and the simulator are being ended.
  ProgramDirectory directory_;
};

TEST_F(MonitorE2e, InitialisesTheModemAndWaitsForACallUntilEsc) {
  write_configuration(0);
  const std::string log = directory_.path() + "/modem.log";
  ModemSimulator modem(directory_.path(), {"--log", log});
  PtyTerminal terminal(directory_, {"/N"});

  ASSERT_TRUE(terminal.wait_for_text("INITIALIZING MODEM", 10));
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kDialogueLimit));
  // The box arrives row by row; each row is waited for.
  EXPECT_TRUE(terminal.wait_for_text("F1 - View Calls   F2 - Phone Book", 11))
      << terminal.screen_text();
  EXPECT_TRUE(terminal.wait_for_text(" ESC - Exit ", 13)) << terminal.screen_text();
  EXPECT_EQ(terminal.row_text(11, 23, 33), "F1 - View Calls   F2 - Phone Book");
  EXPECT_EQ(terminal.row_text(13, 33, 12), " ESC - Exit ");
  terminal.press_esc();
  expect_exit(terminal, 0);

  const auto sent = directory_.read_file("modem.log");
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "AT Z\rAT\rAT E\rAT H\rAT #cid=1\r");
}

TEST_F(MonitorE2e, InstallInitialisesTheModemAndThenStartsTheUsersShell) {
  write_configuration(0);
  const std::string log = directory_.path() + "/modem.log";
  ModemSimulator modem(directory_.path(), {"--no-echo", "--log", log});
  ::setenv("SHELL", "/bin/sh", 1);
  ::setenv("PS1", "resident$ ", 1);
  PtyTerminal terminal(directory_, {"/I"});
  ASSERT_TRUE(terminal.wait_for_text("resident$ ", 0, kDialogueLimit));
  EXPECT_EQ(directory_.read_file("modem.log"), "AT Z\rAT\rAT E\rAT H\rAT #cid=1\r");
  terminal.type("exit\r");
  expect_exit(terminal, 0);
}

TEST_F(MonitorE2e, AModemThatRefusesTheCallerIdCommandFailsTheInstallation) {
  write_configuration(0);
  ModemSimulator modem(directory_.path(), {"--no-echo", "--cid-reply", "error"});
  PtyTerminal terminal(directory_, {"/I"});
  ASSERT_TRUE(terminal.wait_for_text("MODEM INITIALIZATION FAILED!!!", 11, kDialogueLimit));
  EXPECT_TRUE(terminal.wait_for_text(" PRESS ANY KEY TO CONTINUE ", 13)) << terminal.screen_text();
  terminal.press_enter();
  expect_exit(terminal, 1);
  EXPECT_NE(words_left_behind(terminal).find("did not answer its initialisation as expected (its "
                                             "last reply: \"ERROR\")."),
            std::string::npos);
}

TEST_F(MonitorE2e, APortThatCannotBeOpenedIsShownWithItsReason) {
  write_configuration(0);
  directory_.write_file("COM1", "");  // a plain file, not a serial device
  PtyTerminal terminal(directory_, {"/N"});
  // The reason, longer than the box, goes on over the next rows inside the frame.
  ASSERT_TRUE(terminal.wait_for_text(" PRESS ANY KEY TO CONTINUE "));
  // The rows between the box's title and its bottom line, inside the frame, are
  // the reason, broken at spaces or, in a long path, anywhere.
  const auto without_spaces = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  const std::string frame = "\u2588";
  std::string reason;
  bool inside = false;
  for (int row = 0; row < 25; ++row) {
    const std::string text = terminal.row_text(row);
    if (text.find(" PRESS ANY KEY TO CONTINUE ") != std::string::npos) break;
    const std::size_t left = text.find(frame);
    const std::size_t right = text.rfind(frame);
    if (inside && left != right) {
      reason += text.substr(left + frame.size(), right - left - frame.size());
    }
    inside = inside || text.find(" KESTRAN-STATUS SCREEN ") != std::string::npos;
  }
  EXPECT_EQ(without_spaces(reason),
            without_spaces(directory_.path() + "/COM1: not a serial device"))
      << terminal.screen_text();
  terminal.press_enter();
  expect_exit(terminal, 1);
}

TEST_F(MonitorE2e, ACom1LinkToAMissingDeviceEndsWithTheDeviceAndWhatToDo) {
  write_configuration(0);
  const std::string missing = "/dev/ttyUSB-kestran-missing";
  std::filesystem::create_symlink(missing, directory_.path() + "/COM1");
  PtyTerminal terminal(directory_, {"/N"}, {.text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("no such device", std::nullopt));
  // The box keeps the reason inside its frame.
  EXPECT_EQ(terminal.row_text(11, 17, 1), "█") << terminal.screen_text();
  EXPECT_EQ(terminal.row_text(11, 61, 1), "█") << terminal.screen_text();
  terminal.press_enter();
  expect_exit(terminal, 1);

  expect_terminal_put_back(terminal);
  const std::string shown = words_left_behind(terminal);
  EXPECT_NE(shown.find("kestran: the modem's port COM1 cannot be opened: " + missing +
                       ": no such device"),
            std::string::npos);
  EXPECT_NE(shown.find("kestran: COM1 is the link " + directory_.path() + "/COM1 to " + missing),
            std::string::npos);
  EXPECT_NE(shown.find("kestran /S"), std::string::npos);
}

TEST_F(MonitorE2e, AModemThatNeverAnswersEndsWithTheFailureAndWhatToDo) {
  write_configuration(0);
  ModemSimulator modem(directory_.path(), {"--silent"});
  PtyTerminal terminal(directory_, {"/N"}, {.text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("INITIALIZING MODEM", 10));
  const auto end = terminal.wait_for_exit(kDialogueLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 1);

  expect_terminal_put_back(terminal);
  const std::string shown = words_left_behind(terminal);
  EXPECT_NE(shown.find("kestran: MODEM INITIALIZATION FAILED!!! The modem on COM1 ("),
            std::string::npos);
  EXPECT_NE(shown.find("did not answer its initialisation as expected (no reply)."),
            std::string::npos);
  EXPECT_NE(shown.find("check that the modem is switched on and connected to COM1"),
            std::string::npos);
  EXPECT_NE(shown.find("(kestran /S)"), std::string::npos);
}

TEST_F(MonitorE2e, ACallPopsUpTheWindowAndLandsInTheCallLog) {
  write_configuration(kDirectDevice);
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));

  modem.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-Incoming Call", 5, kCallLimit));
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

// A call that comes while a screen of the wait box waits for a key (the call log
// viewer, the phone book editor, the box that says the log is empty) is on disk
// within a second, after what the log held; its window comes when the screen is
// left.
TEST_F(MonitorE2e, ACallDuringAScreenOfTheWaitBoxIsLoggedAtOnceAndShownAfterIt) {
  struct Screen {
    int function_key;
    std::string_view shows;
    std::string earlier_log;  // none: no CALLER.LOG
  };
  const std::string earlier = "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n";
  for (const Screen& screen :
       {Screen{1, " KESTRAN-PHONE LOG ", earlier}, Screen{2, "KESTRAN-PHONE BOOK", ""},
        Screen{1, "NO CALLS RECEIVED", ""}}) {
    SCOPED_TRACE(std::string(screen.shows));
    std::filesystem::remove(directory_.path() + "/CALLER.LOG");
    if (!screen.earlier_log.empty()) directory_.write_file("CALLER.LOG", screen.earlier_log);
    write_configuration(kDirectDevice);
    directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
    ModemSimulator modem(directory_.path());
    PtyTerminal terminal(directory_, {"/N"});
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));
    terminal.press_function(screen.function_key);
    ASSERT_TRUE(terminal.wait_for_text(screen.shows));

    modem.command("call NMBR=8475550001");
    // On disk within a second, while the screen is still up.
    ASSERT_TRUE(eventually(
        [&] {
          return directory_.read_file("CALLER.LOG").value_or("").find("847-555-0001") !=
                 std::string::npos;
        },
        milliseconds{1000}, milliseconds{10}));
    const std::string log = directory_.read_file("CALLER.LOG").value_or("");
    EXPECT_EQ(log.substr(0, screen.earlier_log.size()), screen.earlier_log);
    EXPECT_NE(log.find("847-555-0001     JOHN Q PUBLIC\r\n", screen.earlier_log.size()),
              std::string::npos);
    terminal.settle();
    EXPECT_TRUE(terminal.wait_for_text(screen.shows)) << terminal.screen_text();
    EXPECT_EQ(terminal.screen_text().find("KESTRAN-Incoming Call"), std::string::npos);

    terminal.press_esc();  // leaves the screen: the wait box shows the call's window
    ASSERT_TRUE(terminal.wait_for_text("KESTRAN-Incoming Call", 5, kCallLimit));
    EXPECT_TRUE(terminal.wait_for_text("847-555-0001", 10)) << terminal.screen_text();
    terminal.press_esc();
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, milliseconds{3000}))
        << terminal.screen_text();
    terminal.press_esc();
    expect_exit(terminal, 0);
  }
}

TEST_F(MonitorE2e, AnUnpluggedModemIsWaitedForAndSetUpAgain) {
  write_configuration(kDirectDevice);
  auto modem = std::make_unique<ModemSimulator>(directory_.path());
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));

  modem.reset();  // the device goes away
  ASSERT_NO_FATAL_FAILURE(
      expect_lost_then_a_call_from_the_returned_modem(terminal, modem, kDefaultTimeout));
  ASSERT_NO_FATAL_FAILURE(close_the_window_and_quit(terminal));
}

// The lines of a file, each with its CR LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The cut comes just behind the newline, or at the end of the text if there is none: "a\r\nb"
    // gives "a\r\n" and "b", and empty text gives no lines. Joining the pieces gives back the
    // text, which the log viewer's test relies on.
    const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return lines;
}

TEST_F(MonitorE2e, HalfANumberFromAModemThatVanishedIsNoCall) {
  write_configuration(kDirectDevice);
  auto modem = std::make_unique<ModemSimulator>(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));

  modem->command("send NMBR = 84755");
  modem->command("quit");  // ends once the monitor has read the half line
  // The returning modem's first carriage return comes before its call's lines.
  ASSERT_NO_FATAL_FAILURE(
      expect_lost_then_a_call_from_the_returned_modem(terminal, modem, kCallLimit));
  // The window closes by itself after its second.
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kCallLimit));
  terminal.press_esc();
  expect_exit(terminal, 0);

  const auto log = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(log);
  EXPECT_TRUE(std::regex_match(*log, std::regex("[^\n]*312-555-0142     NAME NOT RECEIVED\r\n")))
      << *log;
}

TEST_F(MonitorE2e, AModemUnpluggedWhileTheWindowIsOpenIsWaitedForAtOnce) {
  write_configuration(kDirectDevice);
  auto modem = std::make_unique<ModemSimulator>(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T60"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));
  modem->command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text("847-555-0001", 10, kCallLimit));

  modem.reset();  // well within the window's minute
  ASSERT_NO_FATAL_FAILURE(
      expect_lost_then_a_call_from_the_returned_modem(terminal, modem, kCallLimit));
  ASSERT_NO_FATAL_FAILURE(close_the_window_and_quit(terminal));

  const auto log = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(log);
  EXPECT_EQ(lines_of(*log).size(), 2U) << *log;
}

TEST_F(MonitorE2e, TheNextCallsNumberTakenDuringTheWindowIsLoggedWithItsName) {
  write_configuration(kDirectDevice, "NAME =");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));

  // The second call's number is waiting when the first call's window polls; its name
  // comes after that window has closed.
  modem.command("raw NMBR = 8475550001\\r\\nNAME = FIRST CALLER\\r\\nNMBR = 3125550142");
  modem.command("sleep 2000");
  modem.command("raw NAME = SECOND CALLER");
  ASSERT_TRUE(terminal.wait_for_text("SECOND CALLER", 11, kCallLimit));
  EXPECT_EQ(terminal.row_text(10, 25, 12), "312-555-0142") << terminal.screen_text();
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kCallLimit));
  terminal.press_esc();
  expect_exit(terminal, 0);

  const auto log = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(log);
  const std::vector<std::string> lines = lines_of(*log);
  ASSERT_EQ(lines.size(), 2U) << *log;
  EXPECT_NE(lines[0].find("847-555-0001     FIRST CALLER\r\n"), std::string::npos) << *log;
  EXPECT_NE(lines[1].find("312-555-0142     SECOND CALLER\r\n"), std::string::npos) << *log;
}

TEST_F(MonitorE2e, ARecordMarkedInTheCallLogViewerIsRemovedFromTheFile) {
  write_configuration(kDirectDevice);
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));

  const char* numbers[] = {"8475550001", "3125550142", "6305559876"};
  std::vector<std::string> records;
  for (const char* number : numbers) {
    modem.command(std::string("call NMBR=") + number);
    // Logged as the window opens; the window's one second then runs out.
    ASSERT_TRUE(eventually_doing(
        [&] { terminal.settle(milliseconds{20}, milliseconds{50}); },
        [&] {
          return lines_of(directory_.read_file("CALLER.LOG").value_or("")).size() != records.size();
        },
        kCallLimit, milliseconds{0}));
    records = lines_of(*directory_.read_file("CALLER.LOG"));
    ASSERT_TRUE(terminal.wait_for_text("seconds before exit", 15, kCallLimit));
    ASSERT_TRUE(terminal.wait_for_text(" ESC - Exit ", 13, kCallLimit));
  }
  ASSERT_EQ(records.size(), 3U);
  terminal.settle();

  terminal.press_function(1);
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-PHONE LOG "));
  ASSERT_TRUE(terminal.wait_for_text("847-555-0001"));
  terminal.press_function(3);  // marks the current record, the first
  terminal.settle();
  terminal.press_esc();  // leaving rewrites the log without it
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kCallLimit));
  terminal.press_esc();
  expect_exit(terminal, 0);

  const auto rewritten = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(*rewritten, records[1] + records[2]);
  EXPECT_FALSE(directory_.read_file("temp.dat"));
}

TEST_F(MonitorE2e, AnEntryAddedInThePhoneBookNamesTheNextCall) {
  write_configuration(kDirectDevice);
  {
    PtyTerminal editor(directory_, {"/P"});
    ASSERT_TRUE(editor.wait_for_text("KESTRAN-PHONE BOOK"));
    editor.press_function(2);  // add: the name first, then the number
    editor.settle();
    editor.type("ACME WIDGETS");
    editor.press_enter();
    editor.settle();
    editor.type("847-555-0002");
    editor.press_enter();
    editor.settle();
    editor.press_esc();  // saves names.dat
    expect_exit(editor, 0);
  }
  EXPECT_EQ(directory_.read_file("names.dat"), "8475550002,ACME WIDGETS\r\n");

  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));
  modem.command("call NMBR=8475550002");
  ASSERT_TRUE(terminal.wait_for_text("ACME WIDGETS", 11, kCallLimit));
  ASSERT_NO_FATAL_FAILURE(close_the_window_and_quit(terminal));
  const auto log = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("847-555-0002     ACME WIDGETS\r\n"), std::string::npos) << *log;
}

TEST_F(MonitorE2e, TheManualOptionShowsTheManualBesideTheProgram) {
  write_configuration(kDirectDevice);
  // The build puts manual.doc beside kestran.
  const std::filesystem::path built =
      std::filesystem::path(kestran_binary()).parent_path() / "manual.doc";
  std::ifstream file(built, std::ios::binary);
  ASSERT_TRUE(file) << built;
  const std::string manual((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  directory_.write_file("manual.doc", manual);
  PtyTerminal terminal(directory_, {"/?"});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN"));
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_esc();
  expect_exit(terminal, 0);
}

TEST_F(MonitorE2e, TheFirstStartSetsUpTheModemAndTheNextStartUsesIt) {
  ModemSimulator modem(directory_.path(), {"--no-echo"});
  {
    PtyTerminal first(directory_, {"/N"});
    ASSERT_TRUE(first.wait_for_text("ENTER THE PARAMETERS ON THE NEXT SCREEN", 11));
    first.press_enter();
    ASSERT_TRUE(first.wait_for_text(" KESTRAN-SETUP SCREEN ", 0));
    first.settle();
    for (int i = 0; i < 3; ++i) first.press_down();  // MODEM, COM PORT, IRQ, BAUD RATE
    first.settle();
    first.type(" ");  // 19200 -> 9600
    first.settle();
    first.press_function(3);  // the modem test, with the settings on the screen
    ASSERT_TRUE(first.wait_for_text("MODEM INITIALIZATION PASSED", 11, kDialogueLimit));
    first.press_enter();
    ASSERT_TRUE(first.wait_for_text(" KESTRAN-SETUP SCREEN ", 0));
    first.settle();
    first.press_function(2);  // save and leave
    ASSERT_TRUE(first.wait_for_text("CONFIGURATION FILE UPDATED", 11));
    first.press_enter();
    expect_exit(first, 0);
  }
  const auto saved = directory_.read_file("kestran.cfg");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), kConfigRecordSize);
  EXPECT_EQ((*saved)[offsetof(ConfigRecord, baud_index)], 2);  // 9600

  PtyTerminal next(directory_, {"/N"});
  ASSERT_TRUE(next.wait_for_text("INITIALIZING MODEM", 10));
  ASSERT_TRUE(next.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kDialogueLimit));
  next.press_esc();
  expect_exit(next, 0);
}

}  // namespace
}  // namespace kestran::e2e
