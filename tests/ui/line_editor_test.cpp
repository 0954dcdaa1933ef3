// The line editor: what a key sequence leaves in the buffer, where the visible
// cursor stood when the ending key came, the position handed back and the key
// returned; and the field as it is drawn.
#include "ui/line_editor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/us_keyboard.h"
#include "tests/ui/ui_fixture.h"

namespace kestran {
namespace {

// Feeds key sequences to edit_field() and checks what it leaves behind: buffer, cursor, position,
// returned key and the drawn field. The fixture places the pen where the field is to stand; edit()
// then fills the buffer, presses all the keys and runs the editor until a key ends it. A table of
// cases covers starting, typing, moving and deleting. Three further tests cover the drawing, the
// insert mode, which carries over from one field to the next, and the scrolling as seen on the
// screen.
constexpr int kFieldColumn = 10;
constexpr int kFieldRow = 5;
constexpr std::uint8_t kFieldAttribute = 0x70;

// Keeps the key lists in the table short: k('X') stands beside named keys such as kKeyEnter.
KeyCode k(char character) {
  return key_for_character(character);
}

class LineEditorTest : public UiTest {
 protected:
  LineEditorTest() {
    // edit_field() takes a width but no column or row, so the field's place comes from the pen,
    // and its attribute from the current one.
    ui.set_pen(kFieldColumn, kFieldRow);
    ui.set_attribute(kFieldAttribute);
  }

  // Runs one edit and returns the key that ended it. position goes in as the start and comes back
  // as the editor left it, so a test that edits twice must set it again.
  KeyCode edit(const char* initial, int width, int& position, const std::vector<KeyCode>& keys) {
    // Copies at most 40 characters, so the last byte keeps the zero it was created with. strncpy
    // also fills the rest of the range with zeros, which clears the result of an earlier edit in
    // the same test.
    std::strncpy(buffer.data(), initial, buffer.size() - 1);
    // The keys must be pressed before the call, as edit_field() does not return until it has met
    // an ending key. Each list in this file finishes with one.
    for (const KeyCode key : keys) {
      pc.press(key);
    }
    return edit_field(ui, buffer.data(), width, position);
  }

  // Counts from 0 at the field's first column. In a full field it can equal the width, which is
  // one column past the end.
  int cursor_in_field() { return pc.screen().cursor.column - kFieldColumn; }

  // Room for 40 characters and the terminator.
  std::array<char, 41> buffer{};
};

// One run of the editor: the state on entry, the keys, and everything expected afterwards.
struct EditCase {
  const char* name;
  const char* initial;
  int width;
  // -1 starts on the first non-blank, or in column 0 of a blank field. A position inside the field
  // is kept even past the text: with AB in columns 2 and 3 of 8, a start at 7 stays there. A
  // position beyond the field goes to the text end, 20 becoming 3 for ABC, but to the last column
  // when the field is full.
  int position;  // on entry; -1 as every caller passes
  bool insert;   // mode on entry
  std::vector<KeyCode> keys;
  // Leading blanks count as text and trailing ones are dropped: two blanks, ABC and two blanks
  // come back as two blanks and ABC. Text longer than the width is cut, so ABCDEF in a field of 3
  // gives ABC.
  const char* text;  // the buffer afterwards
  // Differs from position_after when the cursor stands beyond the text.
  int cursor;        // visible cursor in the field when the ending key came
  // No greater than the length of the trimmed text. End pressed twice on ABC in a field of 10 puts
  // the cursor in column 9, but 3 is handed back.
  int position_after;
  // Besides Enter and Esc, the cases end with Up, F1 and a control character; the text typed so
  // far is kept with Esc too.
  KeyCode ended_by;
  // Failure messages then show the case name instead of the bytes of the struct.
  friend void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }
};

// Gives each case its own fixture, so buffer, pen and insert mode do not carry over between cases.
class EditCaseTest : public LineEditorTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditCaseTest, LeavesTextPositionAndEndingKey) {
  const EditCase& c = GetParam();
  // Must be set before edit(), since the editor takes the mode it finds and has no argument for
  // it.
  ui.insert_mode = c.insert;
  // A copy, because the case is const and the editor writes the new position back.
  int position = c.position;
  EXPECT_EQ(edit(c.initial, c.width, position, c.keys), c.ended_by);
  EXPECT_STREQ(buffer.data(), c.text);
  EXPECT_EQ(cursor_in_field(), c.cursor);
  EXPECT_EQ(pc.screen().cursor.row, kFieldRow);
  EXPECT_EQ(position, c.position_after);
  // Nothing may be left unread. Without this check, an editor that stopped at an earlier Enter
  // could pass in a list that had two.
  EXPECT_EQ(pc.keys_left(), 0U);
}

// Has no printable character, so it ends the edit and leaves the text alone.
const KeyCode kCtrlA = bios_key_for_ctrl_letter('a');
// Above the ASCII range but still typed as text: the low byte 0x82 is what lands in the buffer.
const KeyCode kCp437EAcute = 0x0082;

// Typing in the last column shifts the text left while column 0 is blank; once the field is full,
// the cursor goes past the end and further characters are refused. Left in column 0 shifts the
// text right, unless the field is full. Tab stops at the first non-blank, the text end and the
// last column: 2, 4 and 7 for AB at column 2 of 8. Shift-Tab goes back through 4 and 2 to 0.
// Delete closes the gap, so ABCDE becomes BCDE and a typed X then overwrites the B.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditCaseTest,
    ::testing::Values(
        // Start position and ending.
        EditCase{"EnterAtOnce", "ABC", 10, -1, false, {kKeyEnter}, "ABC", 0, 0, kKeyEnter},
        EditCase{"StartsOnFirstNonBlank",
                 "  ABC  ",
                 10,
                 -1,
                 false,
                 {kKeyEnter},
                 "  ABC",
                 2,
                 2,
                 kKeyEnter},
        EditCase{
            "BlankFieldStartsAtFirstColumn", "", 10, -1, false, {kKeyEnter}, "", 0, 0, kKeyEnter},
        EditCase{"BeyondTheFieldStartsAtTextEnd",
                 "ABC",
                 10,
                 20,
                 false,
                 {kKeyEnter},
                 "ABC",
                 3,
                 3,
                 kKeyEnter},
        EditCase{"BeyondAFullField", "ABCDE", 5, 9, false, {kKeyEnter}, "ABCDE", 4, 4, kKeyEnter},
        EditCase{"LongerTextIsCut", "ABCDEF", 3, -1, false, {kKeyEnter}, "ABC", 0, 0, kKeyEnter},
        EditCase{"EscKeepsWhatWasTyped",
                 "ABC",
                 10,
                 -1,
                 false,
                 {k('X'), k('Y'), kKeyEsc},
                 "XYC",
                 2,
                 2,
                 kKeyEsc},
        EditCase{"UpEnds", "ABC", 10, 1, false, {kKeyUp}, "ABC", 1, 1, kKeyUp},
        EditCase{"F1Ends", "ABC", 10, 1, false, {kKeyF1}, "ABC", 1, 1, kKeyF1},
        EditCase{"ControlCharacterEnds", "ABC", 10, 1, false, {kCtrlA}, "ABC", 1, 1, kCtrlA},
        // Typing.
        EditCase{"InsertPushesRight",
                 "ABC",
                 10,
                 -1,
                 true,
                 {k('X'), k('Y'), kKeyEnter},
                 "XYABC",
                 2,
                 2,
                 kKeyEnter},
        EditCase{"InsertDropsTheLast",
                 "ABCDE",
                 5,
                 -1,
                 true,
                 {k('X'), kKeyEnter},
                 "XABCD",
                 1,
                 1,
                 kKeyEnter},
        EditCase{
            "SpaceIsTyped", "ABC", 10, 0, true, {kKeySpace, kKeyEnter}, " ABC", 1, 1, kKeyEnter},
        EditCase{"Cp437LetterIsTyped",
                 "",
                 10,
                 -1,
                 false,
                 {kCp437EAcute, kKeyEnter},
                 "\x82",
                 1,
                 1,
                 kKeyEnter},
        EditCase{"TypingAtTheEndScrollsLeft",
                 "",
                 5,
                 -1,
                 false,
                 {kKeyEnd, k('A'), k('B'), kKeyEnter},
                 "  AB",
                 4,
                 4,
                 kKeyEnter},
        // A full field takes no more: the cursor stands past its end and the
        // characters typed there are refused, not put over the last one.
        EditCase{"FullFieldTakesNoMoreAtTheEnd",
                 "ABCDE",
                 5,
                 4,
                 false,
                 {k('X'), k('Y'), k('Z'), kKeyEnter},
                 "ABCDX",
                 5,
                 5,
                 kKeyEnter},
        EditCase{"TypingPastTheWidthKeepsTheFirstCharacters",
                 "",
                 3,
                 -1,
                 true,
                 {k('A'), k('B'), k('C'), k('D'), k('E'), kKeyEnter},
                 "ABC",
                 3,
                 3,
                 kKeyEnter},
        EditCase{"BackspaceAfterAFullFieldDeletesTheLast",
                 "",
                 3,
                 -1,
                 false,
                 {k('A'), k('B'), k('C'), k('D'), kKeyBackspace, k('X'), kKeyEnter},
                 "ABX",
                 3,
                 3,
                 kKeyEnter},
        EditCase{"LeftFromPastTheEndOverwritesTheLast",
                 "",
                 3,
                 -1,
                 false,
                 {k('A'), k('B'), k('C'), kKeyLeft, k('X'), kKeyDelete, kKeyEnter},
                 "ABX",
                 3,
                 3,
                 kKeyEnter},
        // Moving.
        EditCase{"RightAtTheEndScrollsLeft",
                 "  AB",
                 5,
                 4,
                 false,
                 {kKeyRight, kKeyEnter},
                 " AB",
                 4,
                 3,
                 kKeyEnter},
        EditCase{"LeftAtTheStartScrollsRight",
                 "ABC",
                 5,
                 -1,
                 false,
                 {kKeyLeft, kKeyEnter},
                 " ABC",
                 0,
                 0,
                 kKeyEnter},
        EditCase{"LeftOnAFullFieldStays",
                 "ABCDE",
                 5,
                 -1,
                 false,
                 {kKeyLeft, kKeyEnter},
                 "ABCDE",
                 0,
                 0,
                 kKeyEnter},
        EditCase{"HomeGoesToFirstNonBlank",
                 "  ABC",
                 10,
                 9,
                 false,
                 {kKeyHome, kKeyEnter},
                 "  ABC",
                 2,
                 2,
                 kKeyEnter},
        EditCase{"HomeAgainGoesToFirstColumn",
                 "  ABC",
                 10,
                 9,
                 false,
                 {kKeyHome, kKeyHome, kKeyEnter},
                 "  ABC",
                 0,
                 0,
                 kKeyEnter},
        EditCase{"HomeBeforeFirstNonBlank",
                 "  ABC",
                 10,
                 1,
                 false,
                 {kKeyHome, kKeyEnter},
                 "  ABC",
                 0,
                 0,
                 kKeyEnter},
        EditCase{"EndGoesPastTheText",
                 "ABC",
                 10,
                 0,
                 false,
                 {kKeyEnd, kKeyEnter},
                 "ABC",
                 3,
                 3,
                 kKeyEnter},
        EditCase{"EndAgainGoesToLastColumn",
                 "ABC",
                 10,
                 0,
                 false,
                 {kKeyEnd, kKeyEnd, kKeyEnter},
                 "ABC",
                 9,
                 3,
                 kKeyEnter},
        EditCase{"EndOnAFullField",
                 "ABCDE",
                 5,
                 0,
                 false,
                 {kKeyEnd, kKeyEnter},
                 "ABCDE",
                 4,
                 4,
                 kKeyEnter},
        EditCase{"TabToFirstNonBlank",
                 "  AB",
                 8,
                 0,
                 false,
                 {kKeyTab, kKeyEnter},
                 "  AB",
                 2,
                 2,
                 kKeyEnter},
        EditCase{"TabToTextEnd",
                 "  AB",
                 8,
                 0,
                 false,
                 {kKeyTab, kKeyTab, kKeyEnter},
                 "  AB",
                 4,
                 4,
                 kKeyEnter},
        EditCase{"TabToLastColumn",
                 "  AB",
                 8,
                 0,
                 false,
                 {kKeyTab, kKeyTab, kKeyTab, kKeyTab, kKeyEnter},
                 "  AB",
                 7,
                 4,
                 kKeyEnter},
        EditCase{"ShiftTabToTextEnd",
                 "  AB",
                 8,
                 7,
                 false,
                 {kKeyShiftTab, kKeyEnter},
                 "  AB",
                 4,
                 4,
                 kKeyEnter},
        EditCase{"ShiftTabToFirstNonBlank",
                 "  AB",
                 8,
                 7,
                 false,
                 {kKeyShiftTab, kKeyShiftTab, kKeyEnter},
                 "  AB",
                 2,
                 2,
                 kKeyEnter},
        EditCase{"ShiftTabToFirstColumn",
                 "  AB",
                 8,
                 7,
                 false,
                 {kKeyShiftTab, kKeyShiftTab, kKeyShiftTab, kKeyShiftTab, kKeyEnter},
                 "  AB",
                 0,
                 0,
                 kKeyEnter},
        // Deleting and the mode.
        EditCase{"BackspaceAtTheEnd",
                 "ABC",
                 10,
                 3,
                 false,
                 {kKeyBackspace, kKeyEnter},
                 "AB",
                 2,
                 2,
                 kKeyEnter},
        EditCase{"BackspaceInside",
                 "ABCD",
                 10,
                 2,
                 false,
                 {kKeyBackspace, kKeyEnter},
                 "ACD",
                 1,
                 1,
                 kKeyEnter},
        EditCase{"BackspaceAtFirstColumn",
                 "ABC",
                 10,
                 0,
                 false,
                 {kKeyBackspace, kKeyEnter},
                 "ABC",
                 0,
                 0,
                 kKeyEnter},
        EditCase{"DeleteAtThePosition",
                 "ABCD",
                 10,
                 1,
                 false,
                 {kKeyDelete, kKeyEnter},
                 "ACD",
                 1,
                 1,
                 kKeyEnter},
        EditCase{"DeleteOnAFullField",
                 "ABCDE",
                 5,
                 0,
                 false,
                 {kKeyDelete, k('X'), kKeyEnter},
                 "XCDE",
                 1,
                 1,
                 kKeyEnter},
        EditCase{"InsertKeyToInsert",
                 "ABC",
                 10,
                 0,
                 false,
                 {kKeyInsert, k('X'), kKeyEnter},
                 "XABC",
                 1,
                 1,
                 kKeyEnter},
        EditCase{"InsertKeyToOverwrite",
                 "ABC",
                 10,
                 0,
                 true,
                 {kKeyInsert, k('X'), kKeyEnter},
                 "XBC",
                 1,
                 1,
                 kKeyEnter}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// No key but Enter is pressed, so this is the field as first drawn.
TEST_F(LineEditorTest, FieldIsDrawnWholeAtThePenInItsAttribute) {
  int position = -1;
  EXPECT_EQ(edit("ABC", 10, position, {kKeyEnter}), kKeyEnter);

  // All ten columns are drawn, with blanks after the text, so whatever stood there before is
  // covered.
  EXPECT_EQ(text_at(kFieldColumn, kFieldRow, 10), "ABC       ");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(attribute_at(kFieldColumn + i, kFieldRow), kFieldAttribute);
  }
  // Columns 9 and 20 adjoin the field, which covers 10 to 19.
  EXPECT_TRUE(untouched(kFieldColumn - 1, kFieldRow, 1));
  EXPECT_TRUE(untouched(kFieldColumn + 10, kFieldRow, 1));
  // The underline goes with overwrite mode. The extra parentheses keep the commas inside the
  // braces from being read as macro arguments.
  EXPECT_EQ(pc.screen().cursor, (CursorState{kFieldColumn, kFieldRow, CursorShape::kUnderline}));
  // Compares four bytes to include the terminator: the blanks drawn on the screen must not be in
  // the buffer. The length is given because a string built from the literal alone would stop at
  // the zero.
  EXPECT_EQ(std::string(buffer.data(), 4), std::string("ABC\0", 4));
}

TEST_F(LineEditorTest, InsertModeLastsFromOneFieldToTheNextWithABlockCursor) {
  // The Insert key toggles the mode, so the steps below only make sense from overwrite; ASSERT
  // stops the test if that does not hold.
  ASSERT_FALSE(ui.insert_mode);
  int position = -1;
  edit("ABC", 10, position, {kKeyInsert, kKeyEnter});
  EXPECT_TRUE(ui.insert_mode);
  EXPECT_EQ(pc.screen().cursor.shape, CursorShape::kBlock);

  // The previous edit wrote its position back, so -1 is set again to start on the first non-blank.
  position = -1;
  // No Insert key this time: XABC shows that the mode came from the previous field, as overwriting
  // would give XBC.
  edit("ABC", 10, position, {k('X'), kKeyEnter});
  EXPECT_STREQ(buffer.data(), "XABC");
  EXPECT_EQ(pc.screen().cursor.shape, CursorShape::kBlock);

  position = -1;
  // A second press switches back to overwrite, and the cursor returns to the underline.
  edit("ABC", 10, position, {kKeyInsert, kKeyEnter});
  EXPECT_FALSE(ui.insert_mode);
  EXPECT_EQ(pc.screen().cursor.shape, CursorShape::kUnderline);
}

TEST_F(LineEditorTest, ScreenShowsTheTextAsItScrolls) {
  int position = -1;
  // End in a blank field goes to the last column, 4. Each letter typed there moves the text one
  // column left and the cursor stays, so A ends up in column 1 after three letters.
  edit("", 5, position, {kKeyEnd, k('A'), k('B'), k('C'), kKeyEnter});
  // The blank at the end is the column under the cursor, free for the next character.
  EXPECT_EQ(text_at(kFieldColumn, kFieldRow, 5), " ABC ");
  EXPECT_EQ(cursor_in_field(), 4);
}

}  // namespace
}  // namespace kestran
