// What the user sees in the call log viewer and the manual viewer: the frame of
// each mode, the page with its record numbers, arrows, "!" and TAB stops, the
// limits of every movement key, the boxes, marks, F4 and the 60-second time-out.
#include "viewer/viewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/viewer/viewer_fixture.h"

namespace kestran {
namespace {

// Rows 0 to 2 hold the title, a spacer and the headings, and the function keys start on row 22, so
// a call log page has the 19 text rows 3 to 21. The manual has no headings and starts its text on
// row 1.
constexpr int kFirstRow = 3;  // the call log's first text row
// The six-digit record number stands in columns 2 to 7 and three blanks follow in 8 to 10. Text
// from 11 to 77 leaves 67 characters for a line. The manual, without record numbers, starts its
// text at column 3.
constexpr int kTextColumn = 11;

TEST_F(ViewerTest, MissingFileShowsItsBoxAndAnyKeyReturns) {
  struct Case {
    std::uint16_t mode;
    std::string_view text;
  };
  for (const Case& c : {Case{kViewModeCallLog, "NO CALLS RECEIVED"},
                        Case{kViewModeManual, "HELP FILES NOT FOUND"}}) {
    // Both cases share one fixture, so the bell count has to start from zero for the later check
    // of exactly one bell to hold in the second pass too.
    pc.clear_sounds();
    press({key_for_character('x')});
    viewer.view_file(c.mode, c.mode == kViewModeCallLog ? log_path : run.manual_path);

    EXPECT_EQ(text_now(31, 9, 16), " KESTRAN-STATUS ");
    EXPECT_EQ(attribute(pc.screen(), 32, 9), kReverse);
    // Box text is centred on column 39 by taking half its length, rounded down, off the start. "NO
    // CALLS RECEIVED" has 17 characters and starts at 39 - 8 = 31; "HELP FILES NOT FOUND" has 20
    // and starts at 29.
    EXPECT_EQ(
        text_now(39 - static_cast<int>(c.text.size()) / 2, 11, static_cast<int>(c.text.size())),
        c.text);
    EXPECT_EQ(text_now(26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
    EXPECT_EQ(pc.bells(), 1);
    // The one key queued must have been consumed by the box itself; a key left over would reach
    // whatever reads the keyboard next.
    EXPECT_EQ(pc.keys_left(), 0U);
  }
}

TEST_F(ViewerTest, CallLogFrame) {
  // An empty log is not a missing one: it opens as an ordinary page with nothing in it, which
  // leaves the bare frame to compare, and it needs ESC to leave.
  write_file(log_path, "");
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  const TextScreen& screen = pc.screen();

  // The top edge is checked only up to column 30 because the title covers the 19 columns from 31
  // on, in its own attribute.
  EXPECT_EQ(text(screen, 0, 0, 31), kBlock + std::string(30, '\xDF'));
  EXPECT_EQ(text(screen, 31, 0, 19), " KESTRAN-PHONE LOG ");
  EXPECT_EQ(attribute(screen, 31, 0), kTitle);
  EXPECT_EQ(attribute(screen, 30, 0), kNormal);
  EXPECT_EQ(text(screen, 1, 2, 78),
            " RECORD   DATE        TIME        NUMBER           NAME                       ");
  EXPECT_EQ(attribute(screen, 78, 2), kTitle);
  EXPECT_EQ(text(screen, 0, 22, 80),
            "  Function Keys : F1-Help    F2-Print     F3-Mark for Delete     F4-Delete ALL " +
                std::string(1, kBlock));
  // In code page 437 the bytes 0x19 and 0x18 are the down and up arrows. The blank after each one
  // also ends the hex escape, which would otherwise take in any hex digit that followed.
  EXPECT_EQ(
      text(screen, 0, 23, 80),
      "  F7-Phone Book  F8-Block Caller  [Home]  [End]  [PgUp]  [PgDn]  \x19 \x18  ESC-Exit " +
          std::string(1, kBlock));
  EXPECT_EQ(attribute(screen, 0, 23), kTitle);
  EXPECT_EQ(text(screen, 0, 24, 80), kBlock + std::string(78, '\xDC') + kBlock);
  EXPECT_EQ(text(screen, 0, 12, 80), kBlock + std::string(78, ' ') + kBlock);
  EXPECT_EQ(attribute(screen, 40, 12), kNormal);
}

TEST_F(ViewerTest, ManualFrame) {
  write_file(run.manual_path, "");
  press({kKeyEsc});
  viewer.view_file(kViewModeManual, run.manual_path);
  const TextScreen& screen = pc.screen();

  // The title with its blanks fills columns 36 to 44, so the half blocks expected at 35 and 45
  // show that the top edge resumes directly on both sides of it.
  EXPECT_EQ(text(screen, 35, 0, 11), "\xDF KESTRAN \xDF");
  EXPECT_EQ(attribute(screen, 36, 0), kTitle);
  EXPECT_EQ(text(screen, 0, 2, 80), kBlock + std::string(78, ' ') + kBlock);  // no heading
  EXPECT_EQ(text(screen, 0, 22, 80), kBlock + std::string(78, ' ') + kBlock);
  EXPECT_EQ(
      text(screen, 0, 23, 80),
      "  F2-Print Manual  [Home]  [End]  [PgUp]  [PgDn]  \x19  \x18               ESC-Exit  " +
          std::string(1, kBlock));
}

TEST_F(ViewerTest, PageShowsRecordNumbersAndTheCurrentLineBetweenArrows) {
  write_file(log_path, call_log(3));
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  const TextScreen& screen = pc.screen();

  for (int record = 0; record < 3; ++record) {
    const int row = kFirstRow + record;
    // Record numbers count from 0 and are padded to six digits. The fixed "00000" prefix is right
    // only for one-digit records, so a larger loop bound here would need real padding.
    EXPECT_EQ(record_on_row(screen, row), "00000" + std::to_string(record));
    EXPECT_EQ(attribute(screen, 2, row), kNormal);
    EXPECT_EQ(text(screen, 8, row, 3), "   ");
    EXPECT_EQ(text(screen, kTextColumn, row, static_cast<int>(call_line(record).size())),
              call_line(record));
    EXPECT_EQ(attribute(screen, kTextColumn, row), kNormal);
  }
  // The current line is the one on the first text row: the movement keys scroll the log under the
  // arrows instead of moving the arrows down the page. Other rows keep columns 1 and 78 blank.
  EXPECT_EQ(text(screen, 1, kFirstRow, 1), std::string(1, kRightArrow));
  EXPECT_EQ(attribute(screen, 1, kFirstRow), kBright);
  EXPECT_EQ(text(screen, 78, kFirstRow, 1), std::string(1, kLeftArrow));
  EXPECT_EQ(attribute(screen, 78, kFirstRow), kBright);
  EXPECT_EQ(text(screen, 1, kFirstRow + 1, 1), " ");
  EXPECT_EQ(text(screen, 78, kFirstRow + 1, 1), " ");
  // The final LF's slot has nothing to show.
  EXPECT_EQ(text(screen, 1, kFirstRow + 3, 78), std::string(78, ' '));
}

// A line's text runs from column 11 to 77; what does not fit ends in a "!" at 78,
// which the left arrow replaces on the first text row.
TEST_F(ViewerTest, OverLongLineEndsInExclamationMark) {
  // Three characters more than the 67 that fit, so the cut is certain. The same line is written
  // twice to show column 78 both under the left arrow, on the first row, and with its "!", on the
  // second.
  const std::string long_line(70, 'L');
  write_file(log_path, long_line + "\r\n" + long_line + "\r\nshort\r\n");
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(text_now(kTextColumn, kFirstRow, 68), std::string(67, 'L') + kLeftArrow);
  EXPECT_EQ(text_now(kTextColumn, kFirstRow + 1, 69), std::string(67, 'L') + "!" + kBlock);
  EXPECT_EQ(text_now(kTextColumn, kFirstRow + 2, 6), "short ");
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow + 2), "000002");
}

TEST_F(ViewerTest, TabStopsAndTheRightEdge) {
  const std::string near_edge = std::string(60, 'x') + "\t\t\tX";  // from column 71
  // The first line's TAB starts at column 11, whose next stop is 18, so seven blanks come before
  // the A. In the last line the 66 y's fill columns 11 to 76, which puts its TAB at 77 with
  // nothing after it to cut, hence no "!".
  write_file(log_path, "\tA\r\n" + near_edge + "\r\n" + std::string(66, 'y') + "\t\r\n");
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  // Stops are the columns whose number less 2 is a multiple of 8.
  EXPECT_EQ(text_now(kTextColumn, kFirstRow, 8), "       A");
  // 71 -> 74 -> 78; a TAB at 78 writes nothing, and the X is cut.
  EXPECT_EQ(text_now(71, kFirstRow + 1, 9), "       !" + std::string(1, kBlock));
  // A TAB at column 77 writes one blank and stops at 78.
  EXPECT_EQ(text_now(77, kFirstRow + 2, 3), std::string("  ") + kBlock);
  // A TAB near the edge must not run over the frame, so the right border is checked on every row
  // between the top and bottom edges, not just on the rows with text.
  for (int row = 1; row < 24; ++row) EXPECT_EQ(text_now(79, row, 1), std::string(1, kBlock)) << row;
}

TEST_F(ViewerTest, BracketsHighlightOnlyInTheManual) {
  const std::string bytes = "plain [bright] plain\r\n[open\r\nstill] x\r\n";
  write_file(run.manual_path, bytes);
  press({kKeyEsc});
  viewer.view_file(kViewModeManual, run.manual_path);
  // A copy, not a reference, because the second view_file below draws the call log on the same
  // screen while these checks are about the manual.
  const TextScreen manual = pc.screen();

  // The brackets take up no column: "plain " fills 3 to 8, "bright" 9 to 14, and normal text
  // resumes at 15. In the call log, below, the same bytes keep their brackets and stay in the
  // normal attribute throughout.
  EXPECT_EQ(text(manual, 3, 1, 18), "plain bright plain");
  EXPECT_EQ(attribute(manual, 8, 1), kNormal);
  EXPECT_EQ(attribute(manual, 9, 1), kBright);
  EXPECT_EQ(attribute(manual, 14, 1), kBright);
  EXPECT_EQ(attribute(manual, 15, 1), kNormal);
  // The highlight runs on across the line end.
  EXPECT_EQ(text(manual, 3, 2, 4), "open");
  EXPECT_EQ(attribute(manual, 3, 2), kBright);
  EXPECT_EQ(text(manual, 3, 3, 7), "still x");
  EXPECT_EQ(attribute(manual, 7, 3), kBright);
  EXPECT_EQ(attribute(manual, 9, 3), kNormal);
  EXPECT_EQ(text(manual, 1, 1, 2), "  ");  // no record numbers, no arrows

  write_file(log_path, bytes);
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(text_now(kTextColumn, kFirstRow, 20), "plain [bright] plain");
  EXPECT_EQ(attribute(pc.screen(), kTextColumn + 7, kFirstRow), kNormal);
}

struct MoveCase {
  // The lambda at the end of INSTANTIATE_TEST_SUITE_P makes this the test's name, so it must be
  // unique within the list and hold only letters, digits and underscores, as GoogleTest requires.
  std::string name;
  int records;
  std::vector<KeyCode> keys;
  std::string first_row_record;  // on the first text row afterwards
  // Empty when the top line is the last record, since the row below then carries no number.
  // Checking both rows tells a page that ends there from one that goes on.
  std::string second_row_record;
};

// GoogleTest finds this overload through the type's namespace and uses it to describe a failing
// parameter; otherwise it would print the struct's raw bytes.
void PrintTo(const MoveCase& c, std::ostream* out) {
  *out << c.name;
}

class MoveTest : public ViewerTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, TopLineAfterKeys) {
  const MoveCase& c = GetParam();
  write_file(log_path, call_log(c.records));
  for (const KeyCode key : c.keys) press({key});
  // ESC comes after the case's own keys so that the viewer leaves at once. No case sets a mark, so
  // the screen that remains is simply the page the last movement drew.
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow), c.first_row_record);
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow + 1), c.second_row_record);
}

// Four presses reach the last of five records, so the other six must leave the page where it is.
const std::vector<KeyCode> kTenDowns(10, kKeyDown);

// PgDn and PgUp move the top line by 23. With 50 records the tops run 0, 23, 46 and back to 23;
// with 30, a second PgDn would aim at 46, past the end, and is ignored. PgUp stops at 0: from
// record 4 it cannot go back 23, while from 1999 it reaches 1976.
INSTANTIATE_TEST_SUITE_P(
    Limits, MoveTest,
    ::testing::Values(
        // Five lines ending in CR LF: six slots; End and Down stop at the fifth record.
        MoveCase{"FiveEnd", 5, {kKeyEnd}, "000004", ""},
        MoveCase{"FiveEndDown", 5, {kKeyEnd, kKeyDown}, "000004", ""},
        MoveCase{"FiveDowns", 5, kTenDowns, "000004", ""},
        MoveCase{"FivePgDn", 5, {kKeyPageDown}, "000000", "000001"},
        MoveCase{"FiveEndUp", 5, {kKeyEnd, kKeyUp}, "000003", "000004"},
        MoveCase{"FiveEndHome", 5, {kKeyEnd, kKeyHome}, "000000", "000001"},
        MoveCase{"FiveEndPgUp", 5, {kKeyEnd, kKeyPageUp}, "000000", "000001"},
        MoveCase{"UpAtTop", 5, {kKeyUp}, "000000", "000001"},
        // Thirty lines: PgDn moves 23, PgDn again does nothing, PgUp goes back to 0.
        MoveCase{"ThirtyPgDn", 30, {kKeyPageDown}, "000023", "000024"},
        MoveCase{"ThirtyPgDnPgDn", 30, {kKeyPageDown, kKeyPageDown}, "000023", "000024"},
        MoveCase{"ThirtyPgDnPgUp", 30, {kKeyPageDown, kKeyPageUp}, "000000", "000001"},
        MoveCase{
            "FiftyPgDnPgDnPgUp", 50, {kKeyPageDown, kKeyPageDown, kKeyPageUp}, "000023", "000024"},
        // 23 records: PgDn from the top would land on the final LF; it stops at the last record.
        MoveCase{"TwentyThreePgDn", 23, {kKeyPageDown}, "000022", ""},
        // Far past 900 lines and 32,767 bytes.
        MoveCase{"TwoThousandEnd", 2000, {kKeyEnd}, "001999", ""},
        MoveCase{"TwoThousandEndPgUp", 2000, {kKeyEnd, kKeyPageUp}, "001976", "001977"},
        // Keys without a meaning here change nothing.
        MoveCase{
            "IgnoredKeys", 5, {key_for_character('y'), kKeyF5, kKeyEnter}, "000000", "000001"}),
    [](const ::testing::TestParamInfo<MoveCase>& param_info) { return param_info.param.name; });

// The call log shows 19 lines at a time but PgDn moves by 23, so records 19 to 22 fall between the
// two pages and can be reached only line by line. A change to the page height or to the step shows
// up here.
TEST_F(ViewerTest, ThirtyLinePagesNeverShowLines19To22ByPaging) {
  write_file(log_path, call_log(30));
  press({kKeyPageDown, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  // screen_at_key(n) is the screen as key n, counted from 0, found it. Index 0 is therefore the
  // page before PgDn took effect, and pc.screen() is what remains after the last key.
  const TextScreen& first = screen_at_key(0);
  EXPECT_EQ(record_on_row(first, kFirstRow), "000000");
  EXPECT_EQ(record_on_row(first, 21), "000018");
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow), "000023");
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow + 6), "000029");
  EXPECT_EQ(text_now(1, kFirstRow + 7, 78), std::string(78, ' '));
}

TEST_F(ViewerTest, F3TogglesTheRecordNumbersColour) {
  write_file(log_path, call_log(4));
  // Down makes record 1 the current line, the first F3 marks it and the second takes the mark off.
  // The screens at keys 1, 2 and 3 show the number before, during and after the mark; F3 itself
  // does not move the page.
  press({kKeyDown, kKeyF3, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(attribute(screen_at_key(1), 2, kFirstRow), kNormal);
  EXPECT_EQ(record_on_row(screen_at_key(2), kFirstRow), "000001");
  EXPECT_EQ(attribute(screen_at_key(2), 2, kFirstRow), kReverse);
  // Column 7 is the last of the six digits. With column 2 above and the text's first column below,
  // this pins the reversed part to the record number alone.
  EXPECT_EQ(attribute(screen_at_key(2), 7, kFirstRow), kReverse);
  EXPECT_EQ(attribute(screen_at_key(2), kTextColumn, kFirstRow), kNormal);
  EXPECT_EQ(attribute(screen_at_key(2), 2, kFirstRow + 1), kNormal);
  EXPECT_EQ(attribute(screen_at_key(3), 2, kFirstRow), kNormal);
}

TEST_F(ViewerTest, ReadingBoxShowsTheRunningCount) {
  write_file(log_path, call_log(1000));
  ViewedFile file;
  ASSERT_TRUE(file.open(log_path, FileAccess::kReadOnly));
  LineIndex index;
  // Called directly rather than through view_file so that the reading box is still on the screen
  // to be checked. The count is 1001 for 1000 calls because the end after the final LF takes a
  // slot of its own.
  ASSERT_TRUE(build_line_index(ui, file, index));

  EXPECT_EQ(index.line_count(), 1001);
  EXPECT_EQ(text_now(49, 11, 9), " [  1001]");
  EXPECT_EQ(attribute(pc.screen(), 49, 11), kNormal);
}

TEST_F(ViewerTest, UnavailablePrintingAndPhoneBookSaySoThenThePageReturns) {
  write_file(log_path, call_log(3));
  // No hook is set here, so F2 and F7 each answer with a box and one bell. Each ENTER closes its
  // box; without it the next key would be used up by the box instead of the page.
  press({kKeyF2, kKeyEnter, kKeyF7, kKeyEnter, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(text(screen_at_key(1), 25, 11, 29), "PRINTING IS NOT AVAILABLE YET");
  EXPECT_EQ(text(screen_at_key(1), 31, 9, 16), " KESTRAN-STATUS ");
  EXPECT_EQ(text(screen_at_key(3), 24, 11, 31), "PHONE BOOK IS NOT AVAILABLE YET");
  EXPECT_EQ(pc.bells(), 2);
  // The row where the box stood must match the page as the first key found it, so nothing of
  // either box may be left behind.
  EXPECT_EQ(text_now(17, 11, 45), text(screen_at_key(0), 17, 11, 45));
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow + 1), "000001");
}

TEST_F(ViewerTest, PrintingKeepsMarksAndPhoneBookDropsThem) {
  write_file(log_path, call_log(3));
  std::vector<std::pair<std::string, std::uint16_t>> printed;
  int phone_book_runs = 0;
  viewer.hooks.print_file = [&](const std::string& path, std::uint16_t mode) {
    printed.emplace_back(path, mode);
  };
  viewer.hooks.edit_phone_book = [&] {
    ++phone_book_runs;
    viewer.view_mode = kViewModePhoneBook;
    ui.set_pen(0, 0);
    ui.fill_block(80, 25, 'P');  // the editor's own screen
  };
  press({kKeyF3, kKeyF2, kKeyF7, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  ASSERT_EQ(printed.size(), 1U);
  EXPECT_EQ(printed[0], std::make_pair(log_path, kViewModeCallLog));
  // Key 2 is F7, so this is the page after printing and before the phone book: the mark from F3 is
  // still there. By key 3 it is gone.
  EXPECT_EQ(attribute(screen_at_key(2), 2, kFirstRow), kReverse);
  EXPECT_EQ(phone_book_runs, 1);
  const TextScreen& after_phone_book = screen_at_key(3);
  EXPECT_EQ(text(after_phone_book, 31, 0, 19), " KESTRAN-PHONE LOG ");
  EXPECT_EQ(attribute(after_phone_book, 2, kFirstRow), kNormal);
  EXPECT_EQ(viewer.view_mode, kViewModeCallLog);
}

// A row of the message box, its text centred between the frame's two blocks.
std::string box_row(const std::string& text) {
  // The box is 43 columns wide inside, and an odd column left over goes to the right: a text of 24
  // characters gets 9 blanks before it and 10 after. The text must not be longer than 43, since
  // the sizes are unsigned.
  const std::size_t left = (43 - text.size()) / 2;
  return kBlock + std::string(left, ' ') + text + std::string(43 - left - text.size(), ' ') +
         kBlock;
}

// F8 on the second record: asked once, then the line the block list got.
TEST_F(ViewerTest, TheBlockKeyAsksOnceThenShowsWhatWasAdded) {
  // The third line has a bare "P" where a number would stand and a name that begins with the
  // blocked mark, so it shows that the hook gets the number as logged and the note without
  // "BLOCKED ".
  write_file(log_path, call_log(2) + "03/21/95    02:31pm     P                BLOCKED SPAM\r\n");
  std::vector<std::pair<std::string, std::string>> blocked;
  viewer.hooks.block_caller =
      [&](std::string_view number,
          std::string_view note) -> std::variant<std::string, PlatformError> {
    blocked.emplace_back(number, note);
    // Returning the string alternative means success, and its text is what the result box shows as
    // the added line. The PlatformError alternative leads to the "NOT CHANGED" box instead.
    return std::string(number) + "," + std::string(note);
  };
  // Y acts without ENTER; the ENTER after it closes the result box. N brings no second box, so the
  // next F8 already reaches the page. Counted from 0, key 2 finds the question, key 3 the result
  // and key 4 the page again.
  press({kKeyDown, kKeyF8, key_for_character('y'), kKeyEnter, kKeyDown, kKeyF8,
         key_for_character('n'), kKeyF8, key_for_character('y'), kKeyEnter, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(text(screen_at_key(2), 17, 11, 45), box_row("BLOCK 5551230001? Y/N"));
  EXPECT_NE(text(screen_at_key(2), 17, 13, 45).find(" ENTER RESPONSE "), std::string::npos);
  EXPECT_EQ(text(screen_at_key(3), 17, 11, 45), box_row("ADDED TO BLOCKED.DAT:"));
  EXPECT_EQ(text(screen_at_key(3), 17, 12, 45), box_row("5551230001,CALLER 1"));
  EXPECT_EQ(text(screen_at_key(4), 31, 0, 19), " KESTRAN-PHONE LOG ");
  // "N" adds nothing; a blocked call's mark is no part of the note.
  ASSERT_EQ(blocked.size(), 2U);
  EXPECT_EQ(blocked[0], std::make_pair(std::string("5551230001"), std::string("CALLER 1")));
  EXPECT_EQ(blocked[1], std::make_pair(std::string("P"), std::string("SPAM")));
}

TEST_F(ViewerTest, AListThatCannotBeChangedIsSaidWithTheReason) {
  write_file(log_path, call_log(1));
  viewer.hooks.block_caller = [](std::string_view,
                                 std::string_view) -> std::variant<std::string, PlatformError> {
    // Only the reason reaches the box, in capitals; the path does not appear on the row checked.
    return PlatformError{"/home/u/kestran/blocked.dat", "Permission denied"};
  };
  press({kKeyF8, key_for_character('y'), kKeyEnter, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(text(screen_at_key(2), 17, 11, 45), box_row("BLOCKED.DAT NOT CHANGED:"));
  EXPECT_EQ(text(screen_at_key(2), 17, 12, 45), box_row("PERMISSION DENIED"));
}

TEST_F(ViewerTest, F1OpensTheHelpPassageAndComesBackWithoutMarks) {
  std::string manual;
  // The manual must reach past the help passage's line, or it would open at its last line instead.
  // Thirty lines more also leave a full page of text below it.
  for (int line = 0; line < kCallLogHelpLine + 30; ++line) {
    manual += "MANUAL LINE " + std::to_string(line) + "\r\n";
  }
  write_file(run.manual_path, manual);
  write_file(log_path, call_log(3));
  // The first ESC leaves the manual and the second the log. Key 3 therefore finds the help passage
  // and key 4 the log again, which reopens at record 0 with the mark on record 1 gone.
  press({kKeyDown, kKeyF3, kKeyF1, kKeyEsc, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  const TextScreen& help = screen_at_key(3);
  const std::string first = "MANUAL LINE " + std::to_string(kCallLogHelpLine);
  EXPECT_EQ(text(help, 3, 1, static_cast<int>(first.size())), first);
  EXPECT_EQ(text(help, 36, 0, 9), " KESTRAN ");
  const TextScreen& back = screen_at_key(4);
  EXPECT_EQ(text(back, 31, 0, 19), " KESTRAN-PHONE LOG ");
  EXPECT_EQ(record_on_row(back, kFirstRow), "000000");
  EXPECT_EQ(attribute(back, 2, kFirstRow + 1), kNormal);
}

TEST_F(ViewerTest, ManualOptionAfterF1KeepsTheManualLayout) {
  write_file(run.manual_path, "first line\r\nsecond line\r\n");
  press({kKeyDown, kKeyF1, kKeyEsc, kKeyEsc});
  viewer.view_file(kViewModeManual, run.manual_path);

  EXPECT_EQ(text_now(36, 0, 9), " KESTRAN ");
  EXPECT_EQ(text_now(0, 22, 80), kBlock + std::string(78, ' ') + kBlock);
  EXPECT_EQ(text_now(2, 23, 15), "F2-Print Manual");
  // Down had put the second line on top, yet the page starts at the first line again after F1. The
  // two blank columns before the text show that no arrow or record number came in from the call
  // log's layout.
  EXPECT_EQ(text_now(1, 1, 12), "  first line");
  EXPECT_EQ(text_now(1, 2, 13), "  second line");
}

// "kestran /?" shows the manual through the call log screen's entry: F3 and F4 must
// not cut a line out of manual.doc or offer to delete it, and ESC leaves it as it
// was. A manual the user may only read is shown all the same.
TEST_F(ViewerTest, ManualOptionNeverChangesManualDoc) {
  const std::string manual = "first [line]\r\nsecond line\r\nthird line\r\n";
  for (const OpenFault fault : {OpenFault::kNone, OpenFault::kWriteDenied}) {
    write_file(run.manual_path, manual);
    struct stat before {};
    ASSERT_EQ(::stat(run.manual_path.c_str(), &before), 0);
    viewer.open_fault = fault;
    // Key indexes run on through both passes of the loop, so each pass looks up its screens
    // relative to the count at its start.
    const std::size_t first = keys_pressed();
    // With F4 ignored, the "y" is just another key without a meaning, and the page goes on to read
    // the second F4 and ESC. Had F4 ended the viewer, keys would be left over.
    press({kKeyF3, kKeyDown, kKeyF3, kKeyF4, key_for_character('y'), kKeyF4, kKeyEsc});
    viewer.view_file(kViewModeManual, run.manual_path);

    EXPECT_EQ(text(screen_at_key(first), 3, 1, 10), "first line");
    EXPECT_EQ(text(screen_at_key(first + 1), 3, 1, 10), "first line");
    const TextScreen& after_f4 = screen_at_key(first + 4);
    EXPECT_EQ(text(after_f4, 3, 1, 11), "second line");
    for (int row = 9; row <= 13; ++row)  // no question, no box
      EXPECT_EQ(text(after_f4, 1, row, 78).find("DELETE"), std::string::npos) << row;
    EXPECT_EQ(pc.keys_left(), 0U);
    EXPECT_EQ(read_file(run.manual_path), manual);
    struct stat after {};
    ASSERT_EQ(::stat(run.manual_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even written back unchanged
    EXPECT_FALSE(std::filesystem::exists(directory + "/temp.dat"));
  }
}

TEST_F(ViewerTest, ManualBeyondItsEndOpensAtItsLastLine) {
  write_file(run.manual_path, "zero\r\none\r\ntwo\r\n");
  press({kKeyEsc});
  // The passage's line lies past this three-line manual, so the view falls back to the last line
  // with text, not to the empty slot after the final LF.
  viewer.view_manual(kSetupHelpLine);

  EXPECT_EQ(text_now(3, 1, 3), "two");
  EXPECT_EQ(text_now(3, 2, 3), "   ");
  EXPECT_EQ(viewer.view_mode, kViewModeManual);
}

TEST_F(ViewerTest, F4AnsweredYesDeletesTheFileAndLeaves) {
  for (const KeyCode yes : {key_for_character('y'), key_for_character('Y')}) {
    write_file(log_path, call_log(3));
    const std::size_t first = keys_pressed();
    // F3 sets a mark first to show that a deleted file is not brought back by the rewrite that
    // marks cause on leaving. ENTER closes the "FILE DELETED" box, whose text stays on the screen
    // because the page is not drawn again.
    press({kKeyF3, kKeyF4, yes, kKeyEnter});
    press({kKeyDown});  // the viewer has gone: this key is left for whoever reads next
    viewer.view_file(kViewModeCallLog, log_path);

    EXPECT_EQ(text(screen_at_key(first + 2), 30, 11, 18), "DELETE FILE? Y/[N]");
    EXPECT_EQ(text(screen_at_key(first + 2), 31, 13, 16), " ENTER RESPONSE ");
    EXPECT_EQ(text(screen_at_key(first + 3), 33, 11, 12), "FILE DELETED");
    EXPECT_EQ(text_now(33, 11, 12), "FILE DELETED");
    EXPECT_FALSE(std::filesystem::exists(log_path));
    EXPECT_FALSE(std::filesystem::exists(directory + "/temp.dat"));
    ASSERT_EQ(pc.keys_left(), 1U);
    // The Down left over must be taken off here, or the next pass would start by reading it
    // instead of its own F3.
    pc.wait_for_input(kWaitForever);
    pc.take_key();
  }
}

TEST_F(ViewerTest, F4AnsweredOtherwiseKeepsTheFileAndThePage) {
  // Only Y deletes. ENTER takes the default in brackets, and ESC answers the question without
  // leaving the viewer, which is why each pass still needs an ESC of its own at the end.
  for (const KeyCode answer : {key_for_character('n'), kKeyEsc, kKeyEnter}) {
    write_file(log_path, call_log(4));
    const std::size_t first = keys_pressed();
    press({kKeyDown, kKeyF3, kKeyF4, answer, kKeyEsc});
    viewer.view_file(kViewModeCallLog, log_path);

    EXPECT_EQ(text(screen_at_key(first + 3), 30, 11, 18), "DELETE FILE? Y/[N]");
    const TextScreen& after = screen_at_key(first + 4);
    EXPECT_EQ(record_on_row(after, kFirstRow), "000001");
    EXPECT_EQ(attribute(after, 2, kFirstRow), kReverse);
    // With record 1 on top the last text is on row 5, so rows 9 to 13 must be blank and any
    // remnant of the question box would show.
    for (int row = 9; row <= 13; ++row)
      EXPECT_EQ(text(after, 1, row, 78), std::string(78, ' ')) << row;
    // The mark made before the question still counts on leaving.
    EXPECT_EQ(read_file(log_path),
              call_line(0) + "\r\n" + call_line(2) + "\r\n" + call_line(3) + "\r\n");
  }
}

TEST_F(ViewerTest, SixtySecondsWithoutAKeyLeaveAsEscDoes) {
  write_file(log_path, call_log(2));
  press({kKeyF3});
  viewer.view_file(kViewModeCallLog, log_path);

  // The 60,000 ms run from the arrival of F3 at 1000, not from the opening of the log. The mark
  // then counts as it would with ESC: record 0 is cut and only record 1 remains.
  EXPECT_EQ(pc.now_ms(), 1000 + 60000);
  EXPECT_EQ(read_file(log_path), call_line(1) + "\r\n");
}

TEST_F(ViewerTest, EveryKeyStartsTheSixtySecondsAgain) {
  write_file(log_path, call_log(2));
  // The key comes one millisecond before the time-out would end the view. The wait then starts
  // afresh, so the viewer leaves at 119,999 ms instead of 60,000.
  pc.press(kKeyDown, 59999);
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(pc.now_ms(), 59999 + 60000);
}

}  // namespace
}  // namespace kestran
