// The pen's drawing primitives, the cursor state and the keyboard and time
// primitives, as seen on the simulated PC's screen and clock.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "tests/ui/ui_fixture.h"

namespace kestran {
namespace {

// The code page constants are cast to char so that they can be put into the std::string values
// compared with the screen text.
constexpr char kBlock = static_cast<char>(cp437::kFullBlock);
constexpr char kUpperHalf = static_cast<char>(cp437::kUpperHalfBlock);
constexpr char kLowerHalf = static_cast<char>(cp437::kLowerHalfBlock);

using PenTest = UiTest;

// Five letters fill columns 75 to 79 and three go on at column 0 of row 4. The pen itself does not
// wrap: its column becomes 75 + 8 = 83 and its row stays 3, so a caller must set the pen again
// before relying on its position.
TEST_F(PenTest, TextPastColumn79ContinuesOnTheNextRowAndThePenAdvancesByItsLength) {
  ui.set_pen(75, 3);
  ui.set_attribute(0x4E);
  ui.put_text("ABCDEFGH");

  EXPECT_EQ(text_at(75, 3, 5), "ABCDE");
  EXPECT_EQ(text_at(0, 4, 3), "FGH");
  EXPECT_TRUE(untouched(3, 4, 1));
  EXPECT_EQ(attribute_at(79, 3), 0x4E);
  EXPECT_EQ(attribute_at(2, 4), 0x4E);
  EXPECT_EQ(ui.pen.column, 83);
  EXPECT_EQ(ui.pen.row, 3);
}

TEST_F(PenTest, TextStopsAtItsFirstZeroByteAndAnEmptyTextWritesNothing) {
  ui.set_pen(10, 2);
  // The explicit length 5 puts the zero byte and "CD" inside the view. Built from the literal
  // alone, the view would end at "AB" and the stop at a zero byte would go untested.
  ui.put_text(std::string_view("AB\0CD", 5));
  EXPECT_EQ(text_at(10, 2, 2), "AB");
  EXPECT_TRUE(untouched(12, 2, 3));
  EXPECT_EQ(ui.pen.column, 12);

  ui.put_text("");
  EXPECT_TRUE(untouched(12, 2, 1));
  EXPECT_EQ(ui.pen.column, 12);
}

TEST_F(PenTest, CountedTextWritesZeroBytesTooAndACountOfZeroWritesNothing) {
  ui.set_pen(0, 0);
  ui.put_text_n("A\0B", 3);
  EXPECT_EQ(text_at(0, 0, 3), std::string("A\0B", 3));
  EXPECT_EQ(ui.pen.column, 3);

  ui.put_text_n("XYZ", 0);
  ui.repeat_char('#', 0);
  EXPECT_TRUE(untouched(3, 0, 1));
  EXPECT_EQ(ui.pen.column, 3);

  // The two zero counts left the pen at column 3, so four '=' and one '>' fill columns 3 to 7 and
  // the pen ends at 8.
  ui.repeat_char('=', 4);
  ui.put_char('>');
  EXPECT_EQ(text_at(3, 0, 5), "====>");
  EXPECT_EQ(ui.pen.column, 8);
}

// Skipped cells still move the pen: "XYZ" from column 78 of the last row shows two letters, yet
// the column becomes 78 + 3 = 81. From column -2, 'A' and 'B' fall before the screen and 'C' lands
// in its first cell.
TEST_F(PenTest, WritingOffEitherEndOfTheScreenSkipsThoseCells) {
  ui.set_pen(78, 24);
  ui.put_text("XYZ");
  EXPECT_EQ(text_at(78, 24, 2), "XY");
  EXPECT_EQ(ui.pen.column, 81);

  ui.set_pen(-2, 0);
  ui.put_text("ABC");
  EXPECT_EQ(text_at(0, 0, 1), "C");
  EXPECT_TRUE(untouched(1, 0, 1));

  ui.set_pen(70, 23);
  ui.fill_block(20, 5, '*');  // rows 23 to 27, of which only 23 and 24 exist
  EXPECT_EQ(text_at(70, 24, 10), std::string(10, '*'));
}

// A width of 5 and a height of 4 from (10, 5) cover columns 10 to 14 and rows 5 to 8, which leaves
// columns 11 to 13 of rows 6 and 7 as the interior.
TEST_F(PenTest, BoxIsTheBlockFrameAroundAnUntouchedInteriorAndLeavesThePen) {
  ui.set_pen(10, 5);
  ui.set_attribute(0x1F);
  ui.draw_box(5, 4);

  const std::string top = {kBlock, kUpperHalf, kUpperHalf, kUpperHalf, kBlock};
  const std::string bottom = {kBlock, kLowerHalf, kLowerHalf, kLowerHalf, kBlock};
  EXPECT_EQ(text_at(10, 5, 5), top);
  for (int row = 6; row <= 7; ++row) {
    EXPECT_EQ(text_at(10, row, 1), std::string(1, kBlock));
    EXPECT_TRUE(untouched(11, row, 3));
    EXPECT_EQ(text_at(14, row, 1), std::string(1, kBlock));
    EXPECT_EQ(attribute_at(14, row), 0x1F);
  }
  EXPECT_EQ(text_at(10, 8, 5), bottom);
  EXPECT_TRUE(untouched(15, 5, 1));
  EXPECT_TRUE(untouched(10, 9, 5));
  EXPECT_EQ(ui.pen.column, 10);
  EXPECT_EQ(ui.pen.row, 5);
}

TEST_F(PenTest, BoxOfTwoByTwoIsFourCornersAndNarrowerDrawsNothing) {
  ui.set_pen(0, 0);
  ui.draw_box(2, 2);
  EXPECT_EQ(text_at(0, 0, 2), std::string(2, kBlock));
  EXPECT_EQ(text_at(0, 1, 2), std::string(2, kBlock));

  // Both boxes start at the same pen position, so the 5 by 5 area checked below covers the cells
  // of the 1 by 5 and of the 5 by 1 box.
  ui.set_pen(40, 10);
  ui.draw_box(1, 5);
  ui.draw_box(5, 1);
  for (int row = 10; row < 15; ++row) {
    EXPECT_TRUE(untouched(40, row, 5));
  }
}

TEST_F(PenTest, FillCoversTheRectangleInThePenAttributeAndLeavesThePen) {
  ui.set_pen(20, 4);
  ui.set_attribute(0x30);
  ui.fill_block(3, 2, ' ');
  // The span starts one column left of the block and ends one column right of it, so the markers
  // at both ends show that the fill kept to its width.
  EXPECT_EQ(text_at(19, 4, 5), ".   .");
  EXPECT_EQ(text_at(19, 5, 5), ".   .");
  EXPECT_TRUE(untouched(20, 6, 3));
  EXPECT_EQ(attribute_at(22, 5), 0x30);
  EXPECT_EQ(ui.pen.column, 20);

  // A zero width or a negative height must write nothing, so the blanks from the first fill are
  // still there and no '*' appears.
  ui.fill_block(0, 3, '*');
  ui.fill_block(3, -1, '*');
  EXPECT_EQ(text_at(20, 4, 3), "   ");
}

// One scroll of a rectangle 3 wide and 4 high. A positive count moves the rows up and a negative
// one down; zero, or a count of at least the height in either direction, blanks the whole
// rectangle.
struct ScrollCase {
  const char* name;
  int lines;
  std::vector<std::string> rows;  // the rectangle afterwards; blanks came free
  friend void PrintTo(const ScrollCase& c, std::ostream* out) { *out << c.name; }
};

class ScrollTest : public UiTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTest, MovesTheRowsAndBlanksTheFreedOnesInThePenAttribute) {
  const std::vector<std::string> start = {"AAA", "BBB", "CCC", "DDD"};
  ui.set_attribute(0x07);
  for (int row = 0; row < 4; ++row) {
    ui.set_pen(30, 10 + row);
    ui.put_text(start[static_cast<std::size_t>(row)]);
  }
  ui.set_pen(30, 10);
  // The attribute changes between writing the rows and scrolling them, so moved rows can be told
  // from freed ones: moved text keeps 0x07 and freed rows take 0x60.
  ui.set_attribute(0x60);
  ui.scroll_block(3, 4, GetParam().lines);

  for (int row = 0; row < 4; ++row) {
    const std::string& expected = GetParam().rows[static_cast<std::size_t>(row)];
    EXPECT_EQ(text_at(30, 10 + row, 3), expected) << "row " << row;
    // None of the starting rows is blank, so an expected row of three spaces must be a freed one.
    EXPECT_EQ(attribute_at(30, 10 + row), expected == "   " ? 0x60 : 0x07) << "row " << row;
    EXPECT_TRUE(untouched(29, 10 + row, 1));
    EXPECT_TRUE(untouched(33, 10 + row, 1));
  }
  EXPECT_TRUE(untouched(30, 9, 3));
  EXPECT_TRUE(untouched(30, 14, 3));
}

// With -2, "AAA" and "BBB" move to the bottom two rows while "CCC" and "DDD" drop out. The case
// names become part of the test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScrollTest,
    ::testing::Values(ScrollCase{"UpOne", 1, {"BBB", "CCC", "DDD", "   "}},
                      ScrollCase{"UpThree", 3, {"DDD", "   ", "   ", "   "}},
                      ScrollCase{"DownOne", -1, {"   ", "AAA", "BBB", "CCC"}},
                      ScrollCase{"DownTwo", -2, {"   ", "   ", "AAA", "BBB"}},
                      ScrollCase{"ZeroBlanksAll", 0, {"   ", "   ", "   ", "   "}},
                      ScrollCase{"WholeHeightBlanksAll", 4, {"   ", "   ", "   ", "   "}},
                      ScrollCase{"BeyondHeightDown", -9, {"   ", "   ", "   ", "   "}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PenTest, SavedBlockComesBackWithItsAttributes) {
  ui.set_pen(5, 5);
  ui.set_attribute(0x21);
  ui.put_text("HELLO");
  std::vector<Cell> saved;
  // The saved block starts one column before the text and is two rows high, so it takes in marker
  // cells as well as "HELLO". Restoring has to bring back both attributes, not just the letters.
  ui.set_pen(4, 5);
  ui.save_block(7, 2, saved);

  ui.fill_block(7, 2, 'x');
  ui.restore_block(7, 2, saved);

  EXPECT_EQ(text_at(4, 5, 7), ".HELLO.");
  EXPECT_EQ(attribute_at(5, 5), 0x21);
  EXPECT_EQ(attribute_at(4, 5), kUntouchedAttribute);
  EXPECT_TRUE(untouched(4, 6, 7));
}

using CursorStateTest = UiTest;

// Saves and restores must pair up. The inner pair changes nothing, so the cursor stays at (2, 2)
// until the second restore brings back (12, 7) and the block shape.
TEST_F(CursorStateTest, OnlyTheOutermostSaveIsPutBackAndOnlyWhenTheNestingEnds) {
  ui.set_pen(12, 7);
  ui.place_cursor();
  ui.set_cursor_shape(CursorShape::kBlock);
  ui.save_screen_state();

  ui.set_pen(1, 1);
  ui.place_cursor();
  ui.set_cursor_shape(CursorShape::kUnderline);
  ui.save_screen_state();  // inner: records nothing
  ui.set_pen(2, 2);
  ui.place_cursor();

  ui.restore_screen_state();  // inner: puts nothing back
  EXPECT_EQ(pc.screen().cursor, (CursorState{2, 2, CursorShape::kUnderline}));
  ui.restore_screen_state();
  EXPECT_EQ(pc.screen().cursor, (CursorState{12, 7, CursorShape::kBlock}));

  ui.set_pen(3, 3);
  ui.place_cursor();
  ui.restore_screen_state();  // unmatched: nothing to put back
  // The block shape here is what the outer restore left behind; the position is the one just
  // placed, which shows that the extra restore did not put (12, 7) back again.
  EXPECT_EQ(pc.screen().cursor, (CursorState{3, 3, CursorShape::kBlock}));
}

TEST_F(CursorStateTest, InitVideoReadsTheDisplaysModeAndCursor) {
  pc.set_video_mode(kVideoModeMonochrome);
  pc.screen().cursor = {33, 20, CursorShape::kUnderline};
  ui.init_video();
  EXPECT_EQ(ui.video().mode, kVideoModeMonochrome);
  EXPECT_EQ(ui.video().cursor_column, 33);
  EXPECT_EQ(ui.video().cursor_row, 20);
}

using TimeTest = UiTest;

TEST_F(TimeTest, FullDelayReturnsZeroAfterItsTime) {
  EXPECT_EQ(ui.delay_ms(30000), 0);
  EXPECT_EQ(pc.now_ms(), 30000);
}

// The result is the part of the delay not waited: 30000 - 10000 = 20000 ms. The key is not
// consumed, so the caller still has to read it.
TEST_F(TimeTest, KeyDuringADelayEndsItWithTheTimeLeftAndStaysQueued) {
  pc.press(kKeyEsc, 10000);
  EXPECT_EQ(ui.delay_ms(30000), 20000);
  EXPECT_EQ(pc.now_ms(), 10000);
  ASSERT_TRUE(ui.key_ready());
  EXPECT_EQ(ui.read_key(), kKeyEsc);
}

// With a key already queued the whole 500 ms comes back and the clock stands still. A delay of 0
// returns 0 even though the key is waiting, so a zero result does not prove that the queue is
// empty.
TEST_F(TimeTest, KeyAlreadyWaitingEndsADelayAtOnce) {
  pc.press(kKeyEnter);
  EXPECT_EQ(ui.delay_ms(500), 500);
  EXPECT_EQ(pc.now_ms(), 0);
  EXPECT_EQ(ui.delay_ms(0), 0);
}

// Asking whether a key is ready does not wait for one, while reading moves the simulated clock on
// to the key's arrival at 4000 ms.
TEST_F(TimeTest, ReadKeyWaitsForTheKeyAndTakesItFromTheQueue) {
  pc.press(kKeyF1, 4000);
  EXPECT_FALSE(ui.key_ready());
  EXPECT_EQ(ui.read_key(), kKeyF1);
  EXPECT_EQ(pc.now_ms(), 4000);
  EXPECT_FALSE(ui.key_ready());
}

}  // namespace
}  // namespace kestran
