// The reports on the simulated printer: the bytes of whole reports against the
// golden files, the character table, and what the user sees and the printer gets
// when the status byte shows a fault (scripted), at the start or in mid-report.
#include "print/report_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "platform/key_codes.h"
#include "platform/sim/simulated_pc.h"
#include "tests/print/golden_report.h"
#include "tests/support/screen_dump.h"
#include "tests/support/test_directory.h"
#include "tests/support/test_names.h"
#include "ui/ui.h"

namespace kestran {
namespace {

// Screen rows of the message box, numbered as text_at takes them: the message on 11, a failure's
// reason on 12, and on 13 the bottom edge with the key prompt set into it.
constexpr int kBoxTextRow = 11;
constexpr int kBoxBottomRow = 13;
constexpr int kReasonRow = 12;
// 22 December 2026, 3:07 in the afternoon.
constexpr LocalDateTime kPrintedAt{2026, 12, 22, 15, 7, 0};
// It must be exactly as long as its golden field, eight characters, because golden_report
// overwrites as many characters as the new text has; a shorter or longer one would leave part of
// the field or eat into the line.
constexpr const char* kPrintedDate = "12/22/26";
// 15:07 on the twelve-hour clock. The closing space belongs to the field, which is eight
// characters with it.
constexpr const char* kPrintedTime = "03:07pm ";
// The selected bit is set so that the time-out is the only fault: without it "PRINTER NOT
// SELECTED" would wait for a key of its own.
constexpr std::uint8_t kBusyTimedOut = kPrinterTimeout | kPrinterSelected;  // busy too
// Not busy, but without the selected bit, so this gives the one fault "PRINTER NOT SELECTED".
constexpr std::uint8_t kOffLine = kPrinterNotBusy;
// A ready printer with the paper bit added, which leaves out of paper as the only fault.
constexpr std::uint8_t kNoPaper = kPrinterReady | kPrinterOutOfPaper;
// Selected but without the not-busy bit: no fault, so the printer is waited for and no message
// comes up.
constexpr std::uint8_t kBusy = kPrinterSelected;
// Later than a report takes on the virtual clock (it waits only to settle).
constexpr std::int64_t kAfterTheReportMs = 60'000;

// Runs print_report against a simulated PC whose clock, keys and printer the test sets up first.
// The call returns only when the report is over, so keys and status bytes must be queued before
// print(); the screen and the printed bytes are looked at afterwards.
class ReportPrinterTest : public ::testing::Test {
 protected:
  // The clock is set here so that the footers carry the date and time that golden() fills in. A
  // test that sets another time can't compare with golden().
  ReportPrinterTest() {
    pc.set_local_time(kPrintedAt);
    ui.attributes = {0x17, 0x71, 0x1F};
  }

  // Prints `contents` as a report of `mode`.
  void print(const std::string& contents, std::uint16_t mode) {
    // Each call writes the same file anew, so a second print() in one test replaces the first
    // input.
    const auto path = directory.path() / "report.txt";
    {
      // Binary, so that the CR LF pairs of the input reach the report as they are. The inner block
      // closes the stream, and so flushes it, before print_report opens the file.
      std::ofstream file(path, std::ios::binary);
      file << contents;
    }
    print_report(ui, record, mode, path.string());
  }

  std::string golden(const std::string& name) const {
    return golden_report(name, kPrintedDate, kPrintedTime);
  }
  std::string row_text(int row) const { return pc.text_at(0, row, kScreenColumns); }
  // Looks at the message row only, and at the screen as it is now: after print() that is the box
  // the report left standing.
  bool box_shows(const std::string& text) const {
    return row_text(kBoxTextRow).find(text) != std::string::npos;
  }

  // Declared first because the screen dump, the user interface and the printer reference below are
  // all made from it, and members are initialised in this order.
  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  Ui ui{pc.platform()};
  SimulatedPrinter& printer = pc.printer();
  // The defaults print on LPT1; a test changes the port or the header here before it prints.
  ConfigRecord record = default_config_record();
  TestDirectory directory{"kestran-print"};
};

// An input file, the report it must give, and the kind of report to print it as; both names are
// files in the golden directory.
struct GoldenCase {
  const char* input;
  const char* report;
  std::uint16_t mode;
};

class GoldenReportTest : public ReportPrinterTest,
                         public ::testing::WithParamInterface<GoldenCase> {};

// Compares every byte, so a stray space or a misplaced page break fails. Port 0 is LPT1, and the
// one ended job shows that a report of several pages isn't split.
TEST_P(GoldenReportTest, PrintsTheGoldenBytesAsOneJob) {
  print(golden_file(GetParam().input), GetParam().mode);
  EXPECT_EQ(printer.printed(), golden(GetParam().report));
  EXPECT_EQ(printer.jobs_ended(), 1);
  EXPECT_EQ(printer.last_port(), 0);
  EXPECT_EQ(pc.keys_left(), 0U);
}

// The logs of 50, 51 and 52 calls step over a page's end: caller 52 stands after the first form
// feed. The test names come from the input names, so no input may appear twice.
INSTANTIATE_TEST_SUITE_P(
    Reports, GoldenReportTest,
    ::testing::Values(GoldenCase{"call_log_50.log", "call_log_50.prn", kReportOfCallLog},
                      GoldenCase{"call_log_51.log", "call_log_51.prn", kReportOfCallLog},
                      GoldenCase{"call_log_52.log", "call_log_52.prn", kReportOfCallLog},
                      GoldenCase{"call_log_marker.log", "call_log_marker.prn", kReportOfCallLog},
                      GoldenCase{"phone_book.dat", "phone_book.prn", kReportOfPhoneBook},
                      GoldenCase{"manual.doc", "manual.prn", kReportOfManual}),
    [](const auto& param_info) { return test_name(param_info.param.input); });

// A missing input file is no error: it prints as an empty report. The first form feed found is
// also the last byte, which proves there is exactly one page. Port 2 has to be installed in the
// simulator first, and last_port() shows that the record's number was used unchanged.
TEST_F(ReportPrinterTest, AnEmptyHeaderIsFortySpacesAndAMissingFileOnePage) {
  record.report_header[0] = '\0';
  record.printer_port = 2;
  printer.install_port(2);
  print_report(ui, record, kReportOfCallLog, (directory.path() / "missing.log").string());
  const std::string& printed = printer.printed();
  EXPECT_EQ(printed.substr(0, 2 + 40 + 2), "\r\n" + std::string(40, ' ') + "\r\n");
  EXPECT_EQ(printed.find('\f'), printed.size() - 1);
  EXPECT_EQ(printer.last_port(), 2);
}

// 9 is no port, so the report falls back to port 0 and prints instead of being refused.
TEST_F(ReportPrinterTest, APortNumberOutOfRangePrintsOnLpt1AsTheSetupScreenShowsIt) {
  record.printer_port = 9;
  print("A LINE\r\n", kReportOfCallLog);
  EXPECT_EQ(printer.last_port(), 0);
  EXPECT_NE(printer.printed().find("A LINE"), std::string::npos);
}

// Five past midnight is the edge of the twelve-hour clock: hour 0 prints as 12 with "am". Month
// and day are padded to two digits and 2031 gives 31. The line is 1 + 8 + 29 + 6 + 27 + 8 = 79
// characters before its CR LF.
TEST_F(ReportPrinterTest, TheFooterGivesTheDateThePageAndTheTwelveHourTime) {
  pc.set_local_time({2031, 3, 4, 0, 5, 0});
  print("ONE LINE\r\n", kReportOfManual);
  EXPECT_NE(printer.printed().find(" 03/04/31" + std::string(29, ' ') + "Page 1" +
                                   std::string(27, ' ') + "12:05am \r\n"),
            std::string::npos);
}

struct TranslationCase {
  std::uint8_t screen;
  std::uint8_t printed;
};

// Needs no simulated PC, since printer_character depends on nothing but the byte it is given.
class TranslationTest : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(TranslationTest, FrameCharactersBecomePlainOnesAndCornersStay) {
  EXPECT_EQ(printer_character(GetParam().screen), GetParam().printed);
}

// Different bytes may print alike: 180 becomes '[' and a real '[' stays one. 191, 194, 197 and 217
// pass unchanged, whereas 192 and 218 become '-', so the bytes can't be handled as one range.
INSTANTIATE_TEST_SUITE_P(Table, TranslationTest,
                         ::testing::Values(TranslationCase{179, '|'}, TranslationCase{180, '['},
                                           TranslationCase{195, ']'}, TranslationCase{192, '-'},
                                           TranslationCase{193, '-'}, TranslationCase{196, '-'},
                                           TranslationCase{208, '-'}, TranslationCase{218, '-'},
                                           TranslationCase{219, '|'}, TranslationCase{220, '-'},
                                           TranslationCase{223, '-'}, TranslationCase{225, 'B'},
                                           TranslationCase{191, 191}, TranslationCase{194, 194},
                                           TranslationCase{197, 197}, TranslationCase{217, 217},
                                           TranslationCase{'[', '['}, TranslationCase{'A', 'A'}),
                         [](const auto& param_info) {
                           return hex_name("Byte", param_info.param.screen);
                         });

// A fault at the start: its message waits for a key; ESC ends the report with
// nothing printed and the box left standing.
struct FaultCase {
  // Also gives the test its name, so each message may stand only once in the table.
  const char* message;
  std::uint8_t status;
};

class StartFaultTest : public ReportPrinterTest, public ::testing::WithParamInterface<FaultCase> {};

// The scripted status answers the initialisation, so the fault is there before any byte is sent.
// ESC doesn't initialise again, yet the job is still ended once.
TEST_P(StartFaultTest, EscAtTheMessagePrintsNothing) {
  printer.script_status(GetParam().status);
  pc.press(kKeyEsc);
  print("A LINE\r\n", kReportOfCallLog);
  EXPECT_TRUE(box_shows(GetParam().message)) << row_text(kBoxTextRow);
  EXPECT_NE(row_text(kBoxBottomRow).find(" PRESS ANY KEY TO TRY AGAIN,  ESC TO ABORT "),
            std::string::npos);
  EXPECT_EQ(printer.printed(), "");
  EXPECT_EQ(printer.init_count(), 1);
  EXPECT_EQ(printer.jobs_ended(), 1);
}

// The script holds one status only, so the second initialisation finds the printer ready. The full
// comparison shows that the failed start left nothing on paper.
TEST_P(StartFaultTest, AnyOtherKeyInitialisesAgainAndThenPrintsAll) {
  printer.script_status(GetParam().status);
  pc.press(kKeyEnter);
  print(golden_file("call_log_50.log"), kReportOfCallLog);
  EXPECT_EQ(printer.init_count(), 2);
  EXPECT_EQ(printer.printed(), golden("call_log_50.prn"));
  EXPECT_TRUE(box_shows("PRINTING....")) << row_text(kBoxTextRow);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartFaultTest,
                         ::testing::Values(FaultCase{"PRINTER TIMEOUT OCCURRED", kBusyTimedOut},
                                           FaultCase{"PRINTER NOT SELECTED", kOffLine},
                                           FaultCase{"PRINTER OUT OF PAPER", kNoPaper}),
                         [](const auto& param_info) {
                           return test_name(param_info.param.message);
                         });

// The faults are taken in a fixed order: time-out, not selected, out of paper. A key at the first
// two only moves on to the next message; the count of one shows that no new initialisation comes
// between them.
TEST_F(ReportPrinterTest, SeveralFaultsAtOnceEachWaitForAKeyInTurn) {
  printer.script_status(kPrinterTimeout | kPrinterOutOfPaper);  // and not selected
  pc.press(kKeyEnter);
  pc.press(kKeyEnter);
  pc.press(kKeyEsc);  // at the third, out of paper
  print("A LINE\r\n", kReportOfCallLog);
  EXPECT_TRUE(box_shows("PRINTER OUT OF PAPER")) << row_text(kBoxTextRow);
  EXPECT_EQ(pc.keys_left(), 0U);
  EXPECT_EQ(printer.init_count(), 1);
  EXPECT_EQ(printer.printed(), "");
}

// The character held back by the fault is sent once after the key, neither lost nor doubled, or
// the bytes would differ from the golden file. No status left over proves that the fault was
// really met.
TEST_F(ReportPrinterTest, AFaultInMidReportSendsTheCharacterAfterAKey) {
  // The second argument is the number of bytes already printed when the printer gives this status:
  // here 1000 are out and the next one is held.
  printer.script_status(kOffLine, 1000);
  pc.press(kKeySpace);
  print(golden_file("call_log_52.log"), kReportOfCallLog);
  EXPECT_EQ(printer.printed(), golden("call_log_52.prn"));
  EXPECT_EQ(printer.statuses_left(), 0U);
  EXPECT_EQ(pc.keys_left(), 0U);
}

// Stops just before caller 52, on the second page. What is printed is an exact prefix of the whole
// report: no footer and no form feed follow the ESC, but the job is still ended.
TEST_F(ReportPrinterTest, EscAtOutOfPaperOnTheSecondPageStopsThereWithoutFooter) {
  const std::string whole = golden("call_log_52.prn");
  const std::size_t stop = whole.find("CALLER NUMBER 52");
  // Guards the test's premise: the entry must lie behind the first page's form feed.
  ASSERT_GT(stop, whole.find('\f'));
  printer.script_status(kNoPaper, stop);
  // The key comes late on purpose. An ESC that was already there would end the report while it
  // prints, before the paper fault is reached.
  pc.press(kKeyEsc, kAfterTheReportMs);  // while the message waits
  print(golden_file("call_log_52.log"), kReportOfCallLog);
  EXPECT_EQ(printer.printed(), whole.substr(0, stop));
  EXPECT_TRUE(box_shows("PRINTER OUT OF PAPER")) << row_text(kBoxTextRow);
  EXPECT_EQ(printer.jobs_ended(), 1);
}

// With no port there is nothing to initialise, so the count stays 0 and the prompt offers no
// retry. The key only dismisses the box.
TEST_F(ReportPrinterTest, APortThatIsNotInstalledSaysWhyBeepsAndPrintsNothing) {
  printer.install_port(-1);
  printer.fail_with({"LPT1", "no print queue of that name"});
  pc.press(kKeyEnter);
  print("A LINE\r\n", kReportOfCallLog);
  EXPECT_TRUE(box_shows("ERROR INITIALIZING PRINTER")) << row_text(kBoxTextRow);
  EXPECT_NE(row_text(kReasonRow).find("LPT1: no print queue of that name"), std::string::npos);
  EXPECT_NE(row_text(kBoxBottomRow).find(" PRESS ANY KEY TO CONTINUE "), std::string::npos);
  EXPECT_FALSE(pc.tones().empty());
  EXPECT_EQ(printer.init_count(), 0);
  EXPECT_EQ(printer.printed(), "");
  EXPECT_EQ(pc.keys_left(), 0U);
}

// The failure shows up only when the job is ended, after all characters were handed over. It comes
// under the time-out message with its own reason, and the prompt is to continue, not to try again.
TEST_F(ReportPrinterTest, LastBytesThatFailAsTheJobEndsAreSaidNotLost) {
  printer.fail_when_job_ends({"LPT1", "No space left on device"});
  pc.press(kKeyEnter);
  print("A LINE\r\n", kReportOfCallLog);
  EXPECT_TRUE(box_shows("PRINTER TIMEOUT OCCURRED")) << row_text(kBoxTextRow);
  EXPECT_NE(row_text(kReasonRow).find("LPT1: No space left on device"), std::string::npos);
  EXPECT_NE(row_text(kBoxBottomRow).find(" PRESS ANY KEY TO CONTINUE "), std::string::npos);
  EXPECT_EQ(pc.keys_left(), 0U);
}

// Runs the same empty report twice and compares the virtual time: the second run may take exactly
// one 50 ms wait more than the first. The printer keeps the bytes of both runs, so the report must
// stand there twice.
TEST_F(ReportPrinterTest, ABusyPrinterIsWaitedForOnceThenGetsTheCharacter) {
  constexpr int kBusyWaitMs = 50;
  std::int64_t start = pc.now_ms();
  print("", kReportOfManual);
  const std::int64_t ready_run = pc.now_ms() - start;
  const std::string ready_report = printer.printed();
  // Without this the busy status would be next in line when the second run initialises the
  // printer.
  printer.script_status(kPrinterReady);                   // the initialisation
  printer.script_status(kBusy, ready_report.size() + 1);  // before the second character
  start = pc.now_ms();
  print("", kReportOfManual);
  EXPECT_EQ(pc.now_ms() - start, ready_run + kBusyWaitMs);
  EXPECT_EQ(printer.printed(), ready_report + ready_report);
}

// What the terminal is given to show: the screen at each wait, with the bytes
// printed by then.
struct ShownAtWait {
  std::size_t printed;
  // One text for each screen row, in order, so that a row number is also the index.
  std::vector<std::string> rows;
  // Searches the whole screen, for a box that has grown and moved its text off the usual row.
  bool shows(const std::string& text) const {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
  }
};

class ShownBoxTest : public ReportPrinterTest {
 protected:
  // The input source is there only to watch: it is asked whenever the program waits for input,
  // records the screen, and returns no time of its own.
  ShownBoxTest() {
    pc.add_input_source([this]() -> std::optional<std::int64_t> {
      // Byte count and rows are taken at the same moment, which lets a test tell what was on the
      // screen before a given byte went out.
      ShownAtWait at{printer.printed().size(), {}};
      for (int row = 0; row < kScreenRows; ++row) at.rows.push_back(row_text(row));
      shown.push_back(std::move(at));
      return std::nullopt;
    });
  }
  // Above the usual box, inside one grown for a long reason.
  static constexpr int kRowAbove = 5;
  // What the terminal was given to show with "PRINTING...." when `printed` bytes
  // had gone out.
  const ShownAtWait* printing_shown_at(std::size_t printed) const {
    // Finds the first match, or gives a null pointer. The pointer is into `shown`, so it holds
    // only until another wait adds to the vector.
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const ShownAtWait& at) {
      return at.printed == printed &&
             at.rows[kBoxTextRow].find("PRINTING....") != std::string::npos;
    });
    return found == shown.end() ? nullptr : &*found;
  }
  std::vector<ShownAtWait> shown;
};

// The report's bytes go out without a wait: "PRINTING...." reaches the terminal
// before the first of them and again after a fault's key, not the box before it.
TEST_F(ShownBoxTest, PrintingIsShownBeforeTheFirstByteAndAfterEachRetry) {
  constexpr std::size_t kFaultAt = 1000;
  printer.script_status(kPrinterReady);  // the initialisation
  printer.script_status(kOffLine, kFaultAt);
  // Due long after the fault, so the fault's box is really waited at, and recorded, before the key
  // answers it.
  pc.press(kKeySpace, kAfterTheReportMs);
  print(golden_file("call_log_52.log"), kReportOfCallLog);
  EXPECT_EQ(printer.printed(), golden("call_log_52.prn"));
  EXPECT_NE(printing_shown_at(0), nullptr);
  // Still exactly 1000 bytes: the screen was shown again before the held character was sent.
  EXPECT_NE(printing_shown_at(kFaultAt), nullptr);
}

// A fault's message grown upwards for a long reason shows all of it, and is gone
// when "PRINTING...." comes back.
TEST_F(ShownBoxTest, ALongReasonIsShownWholeAndItsBoxGoesWithIt) {
  // A pattern under the box, put there before printing, so that covering the row and uncovering it
  // again can both be seen.
  const std::string under(kScreenColumns, 'x');
  for (int column = 0; column < kScreenColumns; ++column) {
    pc.screen().at(column, kRowAbove) = Cell{'x', 0x07};
  }
  printer.script_status(kPrinterReady);  // the initialisation
  printer.script_status(kOffLine, 10);
  printer.fail_with({"LPT1",
                     "the printer is off line; not in /home/someone-with-a-long-name/.local/"
                     "share/kestran, and no print queue of that name (CUPS): No destinations "
                     "added; and a few more words, enough of them to take the box beyond row five "
                     "and up to its end"});
  // Two messages need two keys, the second due a minute after the first.
  pc.press(kKeySpace, kAfterTheReportMs);
  pc.press(kKeySpace, 2 * kAfterTheReportMs);  // the end's message: the failure is still there
  print("A LINE\r\n", kReportOfCallLog);
  // The grown box has its message on another row, so all rows are searched.
  const auto fault = std::find_if(shown.begin(), shown.end(), [](const ShownAtWait& at) {
    return at.shows("PRINTER NOT SELECTED");
  });
  ASSERT_NE(fault, shown.end());
  EXPECT_TRUE(fault->shows("LPT1: the printer is off line; not in /home"));
  // The reason's last words are on the screen as well as its first, so nothing was cut off.
  EXPECT_TRUE(fault->shows("and up to its end"));
  EXPECT_NE(fault->rows[kRowAbove], under) << "the grown box covers row 5";
  const ShownAtWait* printing = printing_shown_at(fault->printed);
  ASSERT_NE(printing, nullptr);
  // The row holds its old contents again: the grown box was taken away, not just drawn over by the
  // smaller one.
  EXPECT_EQ(printing->rows[kRowAbove], under);
}

// ESC while the report prints ends it before the next character, however long the
// report; a key typed ahead that is not ESC answers the next fault instead.
TEST_F(ReportPrinterTest, EscWhileTheReportPrintsEndsItAtTheNextCharacter) {
  constexpr std::size_t kBusyAt = 300;
  constexpr std::int64_t kSettleMs = 1500;
  const std::string whole = golden("call_log_52.prn");
  printer.script_status(kPrinterReady);   // the initialisation
  printer.script_status(kBusy, kBusyAt);  // its 50 ms wait lets the ESC come
  // The time is absolute on the virtual clock. Printing itself takes none, so the busy wait runs
  // from 1500 to 1550 ms after the start and the ESC at 1510 falls inside it.
  pc.press(kKeyEsc, pc.now_ms() + kSettleMs + 10);
  print(golden_file("call_log_52.log"), kReportOfCallLog);
  // The character that was being waited for still goes out, number 301; the ESC is seen before the
  // one after it.
  EXPECT_EQ(printer.printed(), whole.substr(0, kBusyAt + 1));
  EXPECT_EQ(printer.jobs_ended(), 1);
  EXPECT_EQ(pc.keys_left(), 0U);
}

}  // namespace
}  // namespace kestran
