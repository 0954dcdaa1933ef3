// Printing as a user does it: F2 on the call log and manual screens, F5 in the
// phone book editor, with an LPT1 file in the program directory. What the file
// holds afterwards is checked byte for byte against the golden reports (the
// footers' date and time, which the test cannot choose, aside).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include "config/configuration.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/print/golden_report.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_names.h"

namespace kestran::e2e {
namespace {

// Besides the program's start, this also bounds its exit and the return to the wait box.
constexpr milliseconds kStartLimit{20000};
constexpr milliseconds kReportLimit{30000};

// Google Test builds a new fixture for each test, so no printout carries over from one test to the
// next. The tests put their files in `directory_` before they create the `PtyTerminal` that runs
// the program there.
class PrintE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigRecord record = default_config_record();
    record.modem_type = kDirectDevice;
    directory_.write_config(record);
    // Starts empty, so the file's size is the number of bytes printed. Tests that need another
    // kind of LPT1 remove this file first.
    directory_.write_file("LPT1", "");
  }

  // What LPT1 holds once it has `size` bytes; printing goes at its own pace.
  std::string wait_for_printout(PtyTerminal& terminal, std::size_t size) {
    // The outcome of the wait is not checked here: after `kReportLimit` the caller gets whatever
    // was printed, and its comparison with the golden report fails.
    eventually_doing([&] { terminal.settle(milliseconds{20}, milliseconds{50}); },
                     [&] { return directory_.read_file("LPT1").value_or("").size() >= size; },
                     kReportLimit, milliseconds{0});
    // LPT1 is read again after this pause, so bytes printed beyond `size` in the meantime are
    // returned too and spoil the comparison instead of going unseen.
    terminal.settle();
    return directory_.read_file("LPT1").value_or("");
  }

  // Returns void because the ASSERT macros need it; a failed one leaves only this function. `end`
  // may be empty, so it is tested before `exited`, and the exit code is read only after a normal
  // exit.
  static void expect_exit(PtyTerminal& terminal) {
    const auto end = terminal.wait_for_exit(kStartLimit);
    ASSERT_TRUE(end && end->exited) << describe(end);
    EXPECT_EQ(end->exit_code, 0);
  }

  ProgramDirectory directory_;
};

// The parameter picks the pair of golden files: 51 reads call_log_51.log as the call log and
// expects call_log_51.prn on the printer.
class CallLogPrintE2e : public PrintE2e, public ::testing::WithParamInterface<int> {};

TEST_P(CallLogPrintE2e, F2OnTheCallLogPrintsTheGoldenReport) {
  const std::string name = "call_log_" + std::to_string(GetParam());
  directory_.write_file("CALLER.LOG", golden_file(name + ".log"));
  const std::string golden = golden_file(name + ".prn");
  // Declared before the terminal, so the simulator exists when the program starts and is destroyed
  // after the terminal.
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kStartLimit));
  terminal.press_function(1);
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-PHONE LOG "));
  terminal.press_function(2);
  // Only the printout has its variable fields replaced. Waiting for `golden.size()` bytes
  // therefore relies on those fields being as wide in the printout as in the golden file.
  EXPECT_EQ(with_golden_fields(wait_for_printout(terminal, golden.size())), golden);

  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-PHONE LOG "));
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kStartLimit));
  terminal.press_esc();
  expect_exit(terminal);
  // Compared after the exit, so a change made to the log while closing would show as well as one
  // made by printing.
  EXPECT_EQ(directory_.read_file("CALLER.LOG"), golden_file(name + ".log"));
}

INSTANTIATE_TEST_SUITE_P(Lines, CallLogPrintE2e, ::testing::Values(50, 51, 52),
                         [](const auto& param_info) {
                           // Gives names ending in "50Lines" and so on, where Google Test would
                           // otherwise number the cases 0, 1, 2.
                           return std::to_string(param_info.param) + "Lines";
                         });

TEST_F(PrintE2e, F5InThePhoneBookPrintsItAndASecondReportIsAppended) {
  directory_.write_file("names.dat", golden_file("phone_book.dat"));
  const std::string golden = golden_file("phone_book.prn");
  PtyTerminal terminal(directory_, {"/P"});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-PHONE BOOK"));
  terminal.press_function(5);
  EXPECT_EQ(with_golden_fields(wait_for_printout(terminal, golden.size())), golden);
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-PHONE BOOK"));
  terminal.press_function(5);
  // Both reports are expected back to back. If the second replaced the first, the file would stay
  // at one report's length and this wait would run out.
  EXPECT_EQ(with_golden_fields(wait_for_printout(terminal, 2 * golden.size())), golden + golden);
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-PHONE BOOK"));
  terminal.press_esc();
  expect_exit(terminal);
}

TEST_F(PrintE2e, F2OnTheManualPrintsItWithItsPageBreaks) {
  directory_.write_file("manual.doc", golden_file("manual.doc"));
  const std::string golden = golden_file("manual.prn");
  PtyTerminal terminal(directory_, {"/?"});
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_function(2);
  EXPECT_EQ(with_golden_fields(wait_for_printout(terminal, golden.size())), golden);
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_esc();
  expect_exit(terminal);
}

TEST_F(PrintE2e, ADirectoryNamedLpt1IsNoPrinterAndSaysWhy) {
  directory_.write_file("manual.doc", golden_file("manual.doc"));
  // `SetUp` left a regular file here, and a directory cannot be created under a name in use.
  std::filesystem::remove(directory_.path() + "/LPT1");
  std::filesystem::create_directory(directory_.path() + "/LPT1");
  PtyTerminal terminal(directory_, {"/?"});
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_function(2);
  ASSERT_TRUE(terminal.wait_for_text("ERROR INITIALIZING PRINTER", 11));
  EXPECT_TRUE(terminal.wait_for_text("not a printer device, FIFO or file", 12))
      << terminal.screen_text();
  terminal.press_enter();
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_esc();
  expect_exit(terminal);
}

TEST_F(PrintE2e, APrinterThatTakesNoBytesIsATimeOutNamingTheDevice) {
  directory_.write_file("manual.doc", golden_file("manual.doc"));
  std::filesystem::remove(directory_.path() + "/LPT1");
  // /dev/full can be opened, but every write to it fails with ENOSPC, so the error comes while
  // printing and not on opening. The message is expected to name the link's target, not LPT1.
  std::filesystem::create_symlink("/dev/full", directory_.path() + "/LPT1");
  PtyTerminal terminal(directory_, {"/?"});
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_function(2);
  ASSERT_TRUE(terminal.wait_for_text("PRINTER TIMEOUT OCCURRED", 11, kReportLimit));
  EXPECT_TRUE(terminal.wait_for_text("/dev/full: No space left on device", 12))
      << terminal.screen_text();
  EXPECT_TRUE(terminal.wait_for_text(" PRESS ANY KEY TO TRY AGAIN,  ESC TO ABORT ", 13))
      << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_esc();
  expect_exit(terminal);
}

// A report larger than a pipe holds, to an LPT1 FIFO that the test reads only when
// it chooses: "PRINTING...." is on the screen while the program waits for the
// printer, and ESC then ends the report once the printer takes its byte.
TEST_F(PrintE2e, PrintingIsShownWhileTheReportGoesOutAndEscEndsIt) {
  // A line is 49 bytes plus the digits of its number, which makes 1,068,890 bytes in all, against
  // the 65,536 a Linux pipe holds by default.
  constexpr int kManualLines = 20000;
  std::string manual;
  for (int line = 0; line < kManualLines; ++line) {
    manual += "Line " + std::to_string(line) + " of a manual much longer than a pipe holds\r\n";
  }
  directory_.write_file("manual.doc", manual);
  const std::string fifo = directory_.path() + "/LPT1";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer, and the program has not been started
  // yet. It also lets `drain` return when the pipe is empty. O_CLOEXEC keeps the read end out of
  // the programs started later.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::size_t taken = 0;
  // Reads until the pipe is empty (-1) or has no writer (0), adding to `taken`, which the last
  // check uses.
  const auto drain = [&] {
    std::array<char, 65536> buffer{};
    ssize_t got = 0;
    while ((got = ::read(reader, buffer.data(), buffer.size())) > 0) {
      taken += static_cast<std::size_t>(got);
    }
  };

  PtyTerminal terminal(directory_, {"/?"});
  ASSERT_TRUE(terminal.wait_for_text("F2-Print Manual"));
  terminal.press_function(2);
  // The pipe fills and the program waits for the printer with the box up.
  ASSERT_TRUE(terminal.wait_for_text("PRINTING....", 11, kStartLimit));
  EXPECT_TRUE(terminal.wait_for_text(" PLEASE WAIT ", 13)) << terminal.screen_text();
  // Pressed before anything has been read from the FIFO, so the key arrives while the report is
  // still held up.
  terminal.press_esc();
  // The printer takes bytes again until the box has gone.
  eventually_doing(
      [&] {
        // Has to be repeated on each round: the program may be waiting for room in the pipe and
        // could not get to the key otherwise.
        drain();
        terminal.settle(milliseconds{20}, milliseconds{50});
      },
      [&] { return terminal.row_text(11).find("PRINTING....") == std::string::npos; }, kReportLimit,
      milliseconds{0});
  // Collects what was still in the pipe when the box went, so that `taken` counts the whole
  // output.
  drain();
  ::close(reader);
  EXPECT_EQ(terminal.row_text(11).find("PRINTING...."), std::string::npos)
      << terminal.screen_text();
  EXPECT_LT(taken, manual.size()) << "the report went on to its end";
  terminal.press_esc();
  expect_exit(terminal);
}

}  // namespace
}  // namespace kestran::e2e
