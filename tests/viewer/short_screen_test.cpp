// The viewer on a display of 24 rows, the size most terminals open at: the frame
// one row shorter with its key lines at the bottom, a page one line shorter, and
// PgUp and PgDn one line shorter, so that the 25th row of the cell buffer, which
// such a display does not show, holds nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/viewer.h"

namespace kestran {
namespace {

constexpr int kDisplayRows = 24;
constexpr int kCallLogFirstRow = 3;
constexpr int kManualFirstRow = 1;
constexpr int kManualTextColumn = 3;

std::string manual_text(int lines) {
  std::string text;
  for (int line = 0; line < lines; ++line) text += "manual line " + std::to_string(line) + "\r\n";
  return text;
}

class ShortScreenViewerTest : public ViewerTest {
 protected:
  ShortScreenViewerTest() { pc.set_display_rows(kDisplayRows); }

  static std::string bottom_edge() { return kBlock + std::string(78, '\xDC') + kBlock; }
  static std::string blank_interior() { return kBlock + std::string(78, ' ') + kBlock; }
};

TEST_F(ShortScreenViewerTest, CallLogShowsEighteenRecordsAboveItsKeyLines) {
  write_file(log_path, call_log(60));
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  const TextScreen& screen = pc.screen();

  EXPECT_EQ(record_on_row(screen, kCallLogFirstRow), "000000");
  EXPECT_EQ(record_on_row(screen, 20), "000017");
  EXPECT_EQ(text(screen, 0, 21, 80),
            "  Function Keys : F1-Help    F2-Print     F3-Mark for Delete     F4-Delete ALL " +
                std::string(1, kBlock));
  EXPECT_EQ(
      text(screen, 0, 22, 80),
      "  F7-Phone Book  F8-Block Caller  [Home]  [End]  [PgUp]  [PgDn]  \x19 \x18  ESC-Exit " +
          std::string(1, kBlock));
  EXPECT_EQ(attribute(screen, 0, 22), kTitle);
  EXPECT_EQ(text(screen, 0, 23, 80), bottom_edge());
  EXPECT_EQ(text(screen, 0, 24, 80), std::string(80, ' '));
}

TEST_F(ShortScreenViewerTest, ManualShowsTwentyLinesAndItsKeyLineAboveTheLowerEdge) {
  write_file(run.manual_path, manual_text(60));
  press({kKeyEsc});
  viewer.view_file(kViewModeManual, run.manual_path);
  const TextScreen& screen = pc.screen();

  EXPECT_EQ(text(screen, kManualTextColumn, kManualFirstRow, 13), "manual line 0");
  EXPECT_EQ(text(screen, kManualTextColumn, 20, 14), "manual line 19");
  EXPECT_EQ(text(screen, 0, 21, 80), blank_interior());
  EXPECT_EQ(
      text(screen, 0, 22, 80),
      "  F2-Print Manual  [Home]  [End]  [PgUp]  [PgDn]  \x19  \x18               ESC-Exit  " +
          std::string(1, kBlock));
  EXPECT_EQ(text(screen, 0, 23, 80), bottom_edge());
  EXPECT_EQ(text(screen, 0, 24, 80), std::string(80, ' '));
}

// PgDn moves four lines further than the 18 shown, as 23 moves beyond 19 on 25
// rows; the page drawn after it ends above the key lines, never on them.
TEST_F(ShortScreenViewerTest, PagingStepsTwentyTwoLines) {
  write_file(log_path, call_log(60));
  press({kKeyPageDown, kKeyPageDown, kKeyPageUp, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(record_on_row(screen_at_key(1), kCallLogFirstRow), "000022");
  EXPECT_EQ(record_on_row(screen_at_key(1), 20), "000039");
  EXPECT_EQ(text(screen_at_key(1), 0, 21, 17), "  Function Keys :");
  EXPECT_EQ(record_on_row(screen_at_key(2), kCallLogFirstRow), "000044");
  EXPECT_EQ(record_on_row(pc.screen(), kCallLogFirstRow), "000022");
  EXPECT_EQ(text_now(0, 23, 80), bottom_edge());
}

TEST_F(ShortScreenViewerTest, ManualPagingStepsTwentyTwoLines) {
  write_file(run.manual_path, manual_text(60));
  press({kKeyPageDown, kKeyEsc});
  viewer.view_manual(0);

  EXPECT_EQ(text_now(kManualTextColumn, kManualFirstRow, 14), "manual line 22");
  EXPECT_EQ(text_now(kManualTextColumn, 20, 14), "manual line 41");
  EXPECT_EQ(text_now(0, 21, 80), blank_interior());
}

}  // namespace
}  // namespace kestran
