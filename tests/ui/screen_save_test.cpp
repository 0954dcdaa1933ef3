// Saving the user's screen and giving it back: cells, cursor position and shape.
#include "ui/screen_save.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/boxes.h"

namespace kestran {
namespace {

class ScreenSaveTest : public UiTest {
 protected:
  // The user's work: text in several colours and the cursor where they left it.
  ScreenSaveTest() {
    for (int row = 0; row < kScreenRows; ++row) {
      ui.set_pen(row, row);
      ui.set_attribute(static_cast<std::uint8_t>(row + 1));
      ui.put_text("user's work");
    }
    pc.screen().cursor = {44, 17, CursorShape::kBlock};
  }
};

TEST_F(ScreenSaveTest, RestoreGivesBackEveryCellTheCursorAndItsShape) {
  const TextScreen users_screen = pc.screen();
  save_screen(ui);

  message_box(ui, kStatusScreenTitle, "SOMETHING ON TOP", kPressAnyKey);
  ui.set_pen(3, 3);
  ui.place_cursor();
  ui.set_cursor_shape(CursorShape::kUnderline);
  restore_screen(ui);

  EXPECT_EQ(pc.screen(), users_screen);
  EXPECT_EQ(ui.pen.column, 44);
  EXPECT_EQ(ui.pen.row, 17);
}

// One buffer of cells, but a nesting cursor state: the outer restore gives back
// the shape the outermost save recorded, at the position the latest save read.
TEST_F(ScreenSaveTest, InnerSaveReplacesTheCellsButNotTheOuterCursorState) {
  save_screen(ui);
  message_box(ui, kStatusScreenTitle, "OUTER SCREEN", kPressAnyKey);
  ui.set_pen(5, 6);
  ui.place_cursor();
  ui.set_cursor_shape(CursorShape::kUnderline);
  const TextScreen outer_screen = pc.screen();

  save_screen(ui);
  message_box(ui, kStatusScreenTitle, "INNER SCREEN", kPressAnyKey);
  restore_screen(ui);
  EXPECT_EQ(pc.screen().cells, outer_screen.cells);
  EXPECT_EQ(pc.screen().cursor, (CursorState{5, 6, CursorShape::kUnderline}));

  restore_screen(ui);
  EXPECT_EQ(pc.screen().cells, outer_screen.cells);
  EXPECT_EQ(pc.screen().cursor, (CursorState{5, 6, CursorShape::kBlock}));
}

}  // namespace
}  // namespace kestran
