// The phone book editor on the simulated PC: the window and the list as the user
// sees them cell by cell, what each key does to them, and what names.dat holds
// when the editor is left. Keys are pressed at the start; the screen is looked at
// while the editor waits for the key after them, then ESC leaves it.
#include "phonebook/phone_book_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/cp437.h"
#include "platform/sim/simulated_pc.h"
#include "tests/support/screen_dump.h"
#include "tests/support/test_directory.h"
#include "ui/screen_save.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

// Reverse is the normal attribute with its two hex digits swapped, 0x17 to 0x71, and bright is the
// normal one plus 0x08. The user's 0x0A differs from all three, so a cell the editor never drew
// cannot pass for one of the window's.
constexpr std::uint8_t kNormal = 0x17;
constexpr std::uint8_t kReverse = 0x71;
constexpr std::uint8_t kBright = 0x1F;
constexpr std::uint8_t kUsersAttribute = 0x0A;
// Columns and rows count from 0. The name field covers columns 8 to 48 and the number field 57 to
// 68; the list has the eleven rows 7 to 17, which is also the step of PageUp and PageDown in the
// cases below.
constexpr int kNameColumn = 8;
constexpr int kNumberColumn = 57;
constexpr int kFirstListRow = 7;
constexpr int kLastListRow = 17;
constexpr int kNameArea = 41;
constexpr int kNumberArea = 12;

// Line i carries the number 5550000000 + i and the name CALLER i, so an expected row follows from
// its index: i = 11 gives "5550000011,CALLER 11", shown as 555-000-0011. A count of 0 gives an
// empty book.
std::string numbered_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += std::to_string(5550000000 + i) + ",CALLER " + std::to_string(i) + "\r\n";
  }
  return lines;
}

// Fills with spaces up to the width, because a field read back from the screen includes its blank
// cells. A text longer than the width is cut to it.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// The key of each character of the text, as typing it gives them.
std::vector<KeyCode> typed(std::string_view text) {
  std::vector<KeyCode> keys;
  for (const char c : text) keys.push_back(key_for_character(c));
  return keys;
}

// Joins the parts in order, so that a parameter table can mix named keys with typed text in one
// expression.
std::vector<KeyCode> concat(std::initializer_list<std::vector<KeyCode>> parts) {
  std::vector<KeyCode> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

// Holds the simulated PC, the editor's arguments and two copies of the screen: users_screen_ from
// before the editor and seen_ from while it waits for a key. A test writes the book, presses keys,
// calls run_editor and then compares seen_ and the file with what it expects.
class PhoneBookEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (directory_ / "names.dat").string();
    // The user's work under the editor.
    for (Cell& cell : pc_.screen().cells) cell = {'u', kUsersAttribute};
    // The cursor is set before the copy is taken, so users_screen_ holds it together with the
    // cells.
    pc_.screen().cursor = {2, 23, CursorShape::kUnderline};
    users_screen_ = pc_.screen();
  }

  // Binary mode keeps each CR LF as written. The stream closes on return, so the bytes are in the
  // file before the editor opens it.
  void write_book(const std::string& bytes) {
    std::ofstream file(path_, std::ios::binary);
    file << bytes;
  }
  // A missing file reads as an empty string, just like an empty one, so a test that cares about
  // the difference has to ask for the file's existence as well.
  std::string file_bytes() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // The keys are queued before run_editor is called, and the editor takes them once it runs, in
  // the order they were pressed.
  void press(std::initializer_list<KeyCode> keys) {
    for (const KeyCode key : keys) pc_.press(key);
  }
  void type(std::string_view text) { pc_.type(text); }

  // Runs the editor through the keys pressed so far, keeps the screen as it is
  // while the editor waits for the next key, then presses `after` (ESC: leave).
  void run_editor(std::initializer_list<KeyCode> after = {kKeyEsc}) {
    // With the clock at 0 the screen is copied at 1 ms and the keys of `after` come at 2 ms. The
    // keys pressed earlier are thus handled before the copy, and those of `after` cannot change
    // it. The last key of `after` has to be one that leaves the editor.
    const std::int64_t look_at = pc_.now_ms() + 1;
    // The flag lives on the heap because the input source outlasts this function and may be
    // copied; each copy then shares the one flag.
    auto taken = std::make_shared<bool>(false);
    // Works as an input source that delivers no key. Until look_at it returns that time as the
    // moment it wants to be asked again; then it copies the screen once and returns nothing from
    // there on, so later screens do not overwrite the copy.
    pc_.add_input_source([this, look_at, taken]() -> std::optional<std::int64_t> {
      if (*taken) return std::nullopt;
      if (pc_.now_ms() < look_at) return look_at;
      seen_ = pc_.screen();
      *taken = true;
      return std::nullopt;
    });
    for (const KeyCode key : after) pc_.press(key, look_at + 1);
    // The user's screen is saved before the editor draws over it. Nothing here puts it back, so
    // the comparisons with users_screen_ after the run check that it has been restored by the time
    // the editor returns.
    save_screen(ui_);
    result_ = edit_phone_book(ui_, book_, path_, services_);
  }

  // Reads the copy taken while the editor waited, not the live screen, which shows the user's work
  // again by the time a test makes its checks. Each cell gives one code page 437 byte, so lengths
  // count cells.
  std::string seen_text(int column, int row, int length) const {
    std::string text;
    for (int i = 0; i < length; ++i)
      text.push_back(static_cast<char>(seen_.at(column + i, row).character));
    return text;
  }
  std::uint8_t seen_attribute(int column, int row) const { return seen_.at(column, row).attribute; }
  // True when every cell of the span has the attribute.
  bool seen_in(std::uint8_t attribute, int column, int row, int length) const {
    for (int i = 0; i < length; ++i) {
      if (seen_.at(column + i, row).attribute != attribute) return false;
    }
    return true;
  }
  std::string seen_name(int row) const { return seen_text(kNameColumn, row, kNameArea); }
  std::string seen_number(int row) const { return seen_text(kNumberColumn, row, kNumberArea); }

  // The order of the members matters, as they are initialised in the order declared:
  // screen_on_failure_ and ui_ are built from pc_, and directory_ from scratch_.
  SimulatedPc pc_;
  ScreenOnFailure screen_on_failure_{pc_.screen()};
  Ui ui_{pc_.platform()};
  PhoneBook book_;
  // Starts without a manual viewer, a printer or a block list path; a test that needs one sets it
  // before run_editor.
  PhoneBookEditorServices services_;
  TestDirectory scratch_{"kestran-phonebook-editor"};
  fs::path directory_ = scratch_.path();
  std::string path_;
  TextScreen users_screen_;
  TextScreen seen_;
  // Empty after a run that read and saved the book; holds the error when either failed.
  std::optional<PlatformError> result_;
};

TEST_F(PhoneBookEditorTest, WithoutNamesDatShowsTheEmptyWindowAndLeavesAnEmptyFile) {
  run_editor();

  // Written in UTF-8 and turned into one byte per cell for the comparison. The last line has the
  // pointers 0x1A and 0x1B just inside the frame, at columns 6 and 73.
  const std::vector<std::string> window = {
      "█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█",
      "█                           KESTRAN-PHONE BOOK                       █",
      "█──────────────────────────────────────────────┬─────────────────────█",
      "█                 CALLERS NAME                 │    PHONE NUMBER     █",
      "█──────────────────────────────────────────────┼─────────────────────█",
      "█\x1A                                             │                    \x1B\u2588",
  };
  for (std::size_t i = 0; i < window.size(); ++i) {
    // The window starts on row 2, so the sixth string, i = 5, is row 7, the first list row and the
    // one with the pointers.
    const int row = 2 + static_cast<int>(i);
    EXPECT_EQ(seen_text(5, row, 70), cp437_from_utf8(window[i])) << "row " << row;
  }
  const std::string list_row =
      cp437_from_utf8("█                                              │                     █");
  for (int row = 8; row <= kLastListRow; ++row) EXPECT_EQ(seen_text(5, row, 70), list_row);
  EXPECT_EQ(
      seen_text(5, 18, 70),
      cp437_from_utf8("█──────────────────────────────────────────────┴─────────────────────█"));
  EXPECT_EQ(
      seen_text(5, 19, 70),
      cp437_from_utf8("█ F1-Help  F2-Add  F3-Edit  F4-Mark for Delete  F5-Print   ESC - Exit█"));
  EXPECT_EQ(
      seen_text(5, 20, 70),
      cp437_from_utf8("█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█"));

  // The pointers are bright, everything else of the window normal; around it the
  // user's screen is untouched.
  for (int row = 2; row <= 20; ++row) {
    // The window is 70 cells wide, columns 5 to 74, which leaves five of the user's cells on
    // either side of an 80-column row.
    for (int column = 5; column < 75; ++column) {
      const bool pointer = row == kFirstListRow && (column == 6 || column == 73);
      EXPECT_EQ(seen_attribute(column, row), pointer ? kBright : kNormal) << column << "," << row;
    }
    EXPECT_EQ(seen_text(0, row, 5), "uuuuu");
    EXPECT_EQ(seen_text(75, row, 5), "uuuuu");
  }
  EXPECT_EQ(seen_text(0, 1, 80), std::string(80, 'u'));
  EXPECT_EQ(seen_text(0, 21, 80), std::string(80, 'u'));

  // Checked apart from the contents, since file_bytes gives an empty string for a missing file
  // too.
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(file_bytes(), "");
  EXPECT_FALSE(result_.has_value());
  // This is the live screen after the editor has returned, not the copy in seen_.
  EXPECT_EQ(pc_.screen(), users_screen_);
}

// The window (rows 2 to 20) fits a 24-row display as it is: its key line and lower
// edge stand where they do on 25 rows, and nothing is drawn below them.
TEST_F(PhoneBookEditorTest, OnTwentyFourRowsTheWholeWindowShows) {
  // Rows 0 to 23 remain, and the window ends at row 20. The cells below it must still hold the
  // user's 'u', up to the full height of the screen buffer.
  pc_.set_display_rows(24);
  write_book("5551234567,JOHN SMITH\r\n");
  run_editor();

  EXPECT_EQ(seen_name(kFirstListRow), padded("JOHN SMITH", kNameArea));
  EXPECT_EQ(
      seen_text(5, 19, 70),
      cp437_from_utf8("█ F1-Help  F2-Add  F3-Edit  F4-Mark for Delete  F5-Print   ESC - Exit█"));
  EXPECT_EQ(seen_text(5, 20, 2), cp437_from_utf8("█▄"));
  for (int row = 21; row < kScreenRows; ++row)
    EXPECT_EQ(seen_text(0, row, 80), std::string(80, 'u'));
}

// Ten digits gain two dashes and fill the twelve cells exactly. Seven digits, no number and twelve
// digits are shown as they stand, the last filling the field without dashes.
TEST_F(PhoneBookEditorTest, ListsTheBookInFileOrderWithTenDigitNumbersDashed) {
  write_book(
      "5551234567,JOHN SMITH\r\n5551234,SHORT NUMBER\r\n,NO NUMBER\r\n123456789012,TWELVE\r\n");
  run_editor();

  EXPECT_EQ(seen_name(7), padded("JOHN SMITH", kNameArea));
  EXPECT_EQ(seen_number(7), "555-123-4567");
  EXPECT_EQ(seen_name(8), padded("SHORT NUMBER", kNameArea));
  EXPECT_EQ(seen_number(8), padded("5551234", kNumberArea));
  EXPECT_EQ(seen_name(9), padded("NO NUMBER", kNameArea));
  EXPECT_EQ(seen_number(9), padded("", kNumberArea));
  EXPECT_EQ(seen_number(10), "123456789012");
  EXPECT_EQ(seen_name(11), padded("", kNameArea));
  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, kNameArea));
  EXPECT_TRUE(seen_in(kNormal, kNumberColumn, 7, kNumberArea));
  // Leaving without a change writes the book back in the editor's form.
  EXPECT_EQ(file_bytes(),
            "5551234567,JOHN SMITH\r\n5551234,SHORT NUMBER\r\n,NO NUMBER\r\n"
            "123456789012,TWELVE\r\n");
}

TEST_F(PhoneBookEditorTest, AddEndedWithEnterTwiceShowsAndSavesTheEntry) {
  press({kKeyF2});
  type("JOHN SMITH");
  press({kKeyEnter});
  type("5551234567");
  press({kKeyEnter});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("JOHN SMITH", kNameArea));
  EXPECT_EQ(seen_number(7), "555-123-4567");
  // One cell more than the field is checked, columns 49 and 69, so that no reverse cell is left
  // behind at either field's edge once the dialogue has closed.
  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, kNameArea + 1));
  EXPECT_TRUE(seen_in(kNormal, kNumberColumn, 7, kNumberArea + 1));
  EXPECT_EQ(seen_.cursor.column, kNameColumn);
  EXPECT_EQ(seen_.cursor.row, kFirstListRow);
  EXPECT_EQ(file_bytes(), "5551234567,JOHN SMITH\r\n");
}

// The screen is copied while the name is still being typed, so two ESC keys are needed afterwards:
// the first ends the dialogue, the second leaves the editor. The three entries of the book must
// not show below the dialogue row.
TEST_F(PhoneBookEditorTest, AddShowsTheDialogueRowAloneInTheReverseField) {
  write_book(numbered_lines(3));
  press({kKeyF2});
  type("NEW");
  run_editor({kKeyEsc, kKeyEsc});

  EXPECT_EQ(seen_name(7), padded("NEW", kNameArea));
  EXPECT_TRUE(seen_in(kReverse, kNameColumn, 7, kNameArea));
  EXPECT_EQ(seen_number(7), padded("", kNumberArea));
  for (int row = 8; row <= kLastListRow; ++row) EXPECT_EQ(seen_name(row), padded("", kNameArea));
  // The cursor stands behind the three typed letters, at column 8 + 3 = 11.
  EXPECT_EQ(seen_.cursor.column, kNameColumn + 3);
  EXPECT_EQ(seen_.cursor.row, kFirstListRow);
}

struct AbandonedAdd {
  // Becomes the end of the test's name, so it must be unique within its table and made of letters
  // and digits, as GoogleTest requires. The other case tables use theirs the same way.
  const char* what;
  std::vector<KeyCode> keys;
  std::string name_shown;
  std::string number_shown;
};

// Presses the keys of the abandoned dialogue during set-up, so that what a test body presses comes
// after the dialogue has ended.
class AbandonedAddTest : public PhoneBookEditorTest,
                         public ::testing::WithParamInterface<AbandonedAdd> {
 protected:
  void SetUp() override {
    // Must run first: write_book needs the path that the base class sets.
    PhoneBookEditorTest::SetUp();
    write_book("5551234567,JOHN SMITH\r\n");
    for (const KeyCode key : GetParam().keys) pc_.press(key);
  }
};

// ESC drops the new entry but does not redraw the list. Row 7 therefore still shows the typed text
// over JOHN SMITH, while the file keeps only the old entry.
TEST_P(AbandonedAddTest, AddsNothingButTheTypedTextStaysVisible) {
  run_editor();
  EXPECT_EQ(seen_name(7), padded(GetParam().name_shown, kNameArea));
  EXPECT_EQ(seen_number(7), padded(GetParam().number_shown, kNumberArea));
  EXPECT_EQ(file_bytes(), "5551234567,JOHN SMITH\r\n");
}

// Home redraws the whole list from the book, which replaces the abandoned text. The blank row 8
// shows that no second entry was added.
TEST_P(AbandonedAddTest, HomeDrawsTheBookAgain) {
  press({kKeyHome});
  run_editor();
  EXPECT_EQ(seen_name(7), padded("JOHN SMITH", kNameArea));
  EXPECT_EQ(seen_number(7), "555-123-4567");
  EXPECT_EQ(seen_name(8), padded("", kNameArea));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AbandonedAddTest,
    ::testing::Values(
        AbandonedAdd{"EscInName", concat({{kKeyF2}, typed("MARY"), {kKeyEsc}}), "MARY", ""},
        AbandonedAdd{"EscInNumber",
                     concat({{kKeyF2}, typed("MARY"), {kKeyEnter}, typed("555"), {kKeyEsc}}),
                     "MARY", "555"}),
    [](const ::testing::TestParamInfo<AbandonedAdd>& param_info) {
      return std::string(param_info.param.what);
    });

struct TypedNumber {
  const char* what;
  std::string typed;
  std::string stored;
  std::string shown;
};

class TypedNumberTest : public PhoneBookEditorTest,
                        public ::testing::WithParamInterface<TypedNumber> {};

// The form shown depends on the stored digits, not on the dashes typed: 555-1234 is stored as
// 5551234 and shown without a dash, while ten digits are shown dashed whether or not they were
// typed that way.
TEST_P(TypedNumberTest, IsStoredWithoutDashesAndShownInItsForm) {
  press({kKeyF2});
  type("CALLER");
  press({kKeyEnter});
  type(GetParam().typed);
  press({kKeyEnter});
  run_editor();

  EXPECT_EQ(seen_number(7), padded(GetParam().shown, kNumberArea));
  EXPECT_EQ(file_bytes(), GetParam().stored + ",CALLER\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, TypedNumberTest,
    ::testing::Values(TypedNumber{"Dashed", "555-123-4567", "5551234567", "555-123-4567"},
                      TypedNumber{"Plain", "5551234567", "5551234567", "555-123-4567"},
                      TypedNumber{"SevenDigits", "5551234", "5551234", "5551234"},
                      TypedNumber{"DashedSeven", "555-1234", "5551234", "5551234"}),
    [](const ::testing::TestParamInfo<TypedNumber>& param_info) {
      return std::string(param_info.param.what);
    });

// Once Enter moves on to the number, the name field goes back to normal. The number field holds
// just the typed 55, nothing of the 555-123-4567 that stood in that row before.
TEST_F(PhoneBookEditorTest, NumberFieldIsReverseAndStartsBlankForANewEntry) {
  write_book("5551234567,JOHN SMITH\r\n");
  press({kKeyF2});
  type("MARY");
  press({kKeyEnter});
  type("55");
  run_editor({kKeyEsc, kKeyEsc});

  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, kNameArea + 1));
  EXPECT_EQ(seen_number(7), padded("55", kNumberArea));
  EXPECT_TRUE(seen_in(kReverse, kNumberColumn, 7, kNumberArea));
  // Column 57 + 12 = 69, the first cell behind the field, shows that the reverse part ends with
  // the twelfth cell.
  EXPECT_EQ(seen_attribute(kNumberColumn + kNumberArea, 7), kNormal);
}

TEST_F(PhoneBookEditorTest, TypedCodePage437LettersAreStoredAsTheirBytes) {
  press({kKeyF2});
  // 0x81 and 0x82 are ü and é in code page 437. The hex escape ends before the L, which is no hex
  // digit. The file must hold the same single bytes, not their UTF-8 forms.
  type("M\x81LLER \x82");
  press({kKeyEnter});
  type("5551234567");
  press({kKeyEnter});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("M\x81LLER \x82", kNameArea));
  EXPECT_EQ(file_bytes(), "5551234567,M\x81LLER \x82\r\n");
}

// A mark changes the look of the entry at once but removes it only when the book is saved: FIRST
// is still listed in bright while the editor waits, and is gone from the file after ESC. The row
// below keeps its normal attribute.
TEST_F(PhoneBookEditorTest, MarkShowsBrightAndLeavesTheEntryOutOfTheFile) {
  write_book("1111111111,FIRST\r\n2222222222,SECOND\r\n");
  press({kKeyF4});
  run_editor();

  EXPECT_TRUE(seen_in(kBright, kNameColumn, 7, 5));
  EXPECT_TRUE(seen_in(kBright, kNumberColumn, 7, kNumberArea));
  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 8, 6));
  EXPECT_EQ(file_bytes(), "2222222222,SECOND\r\n");
}

TEST_F(PhoneBookEditorTest, MarkTwiceUnmarks) {
  write_book("1111111111,FIRST\r\n2222222222,SECOND\r\n");
  press({kKeyF4, kKeyF4});
  run_editor();

  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, 5));
  EXPECT_EQ(file_bytes(), "1111111111,FIRST\r\n2222222222,SECOND\r\n");
}

// The mark and its look are separate. Home draws each row in the normal attribute, yet the entry
// is still marked and is left out when the book is saved.
TEST_F(PhoneBookEditorTest, FullRedrawShowsAMarkedEntryNormalButStillLeavesItOut) {
  write_book("1111111111,FIRST\r\n2222222222,SECOND\r\n");
  press({kKeyF4, kKeyHome});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("FIRST", kNameArea));
  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, 5));
  EXPECT_EQ(file_bytes(), "2222222222,SECOND\r\n");
}

TEST_F(PhoneBookEditorTest, MarkOnAnEmptyBookDoesNothing) {
  press({kKeyF4});
  run_editor();
  EXPECT_EQ(seen_name(7), padded("", kNameArea));
  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, kNameArea));
  EXPECT_EQ(file_bytes(), "");
}

struct EditCase {
  const char* what;
  std::vector<KeyCode> keys;
  std::string file;
};

class EditEntryTest : public PhoneBookEditorTest, public ::testing::WithParamInterface<EditCase> {};

// No case moves the list, so the entry edited is the first. End after F3 acts inside the field:
// with the cursor behind FIRST, typing " JR" gives FIRST JR, and a 9 typed behind 1111111111 gives
// 11111111119.
TEST_P(EditEntryTest, ChangesTheCurrentEntry) {
  write_book("1111111111,FIRST\r\n2222222222,SECOND\r\n");
  for (const KeyCode key : GetParam().keys) pc_.press(key);
  run_editor();
  EXPECT_EQ(file_bytes(), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, EditEntryTest,
    ::testing::Values(
        // Both fields ended with Enter: the new number, and a marked entry unmarked.
        EditCase{"BothFieldsUnmark",
                 concat({{kKeyF4, kKeyF3, kKeyEnd},
                         typed(" JR"),
                         {kKeyEnter, kKeyEnd},
                         typed("9"),
                         {kKeyEnter}}),
                 "11111111119,FIRST JR\r\n2222222222,SECOND\r\n"},
        // ESC in the name: the changed name stands, the number stays as it was.
        EditCase{"EscInNameKeepsTheChangedName",
                 concat({{kKeyF3, kKeyEnd}, typed(" JR"), {kKeyEsc}}),
                 "1111111111,FIRST JR\r\n2222222222,SECOND\r\n"},
        // ...and the mark as it was.
        EditCase{"EscInNameKeepsTheMark",
                 concat({{kKeyF4, kKeyF3, kKeyEnd}, typed(" JR"), {kKeyEsc}}),
                 "2222222222,SECOND\r\n"},
        // ESC in the number: the number typed so far is taken, dashes left out.
        EditCase{"EscInNumberTakesTheNumber",
                 concat({{kKeyF3, kKeyEnter, kKeyHome}, typed("333-444-5555"), {kKeyEsc}}),
                 "3334445555,FIRST\r\n2222222222,SECOND\r\n"}),
    [](const ::testing::TestParamInfo<EditCase>& param_info) {
      return std::string(param_info.param.what);
    });

// The dialogue opens and shows what is typed even though there is no entry to change. The text
// stays on the screen, but nothing reaches the file.
TEST_F(PhoneBookEditorTest, EditOnAnEmptyBookAddsNothing) {
  press({kKeyF3});
  type("NOBODY");
  press({kKeyEnter});
  type("5551234567");
  press({kKeyEnter});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("NOBODY", kNameArea));
  EXPECT_EQ(file_bytes(), "");
}

// Down closes the edit dialogue and is used up by that. Had it moved the list as well, row 7 would
// show CALLER 1 instead of CALLER 0.
TEST_F(PhoneBookEditorTest, AKeyThatEndsTheDialogueIsNotActedOn) {
  write_book(numbered_lines(3));
  press({kKeyF3, kKeyDown});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 0", kNameArea));
  EXPECT_EQ(seen_name(8), padded("CALLER 1", kNameArea));
}

TEST_F(PhoneBookEditorTest, DownScrollsTheListAndDrawsTheNewLastRow) {
  // Thirteen entries leave one to come in from below: after one Down the eleven rows show CALLER 1
  // to CALLER 11, with CALLER 12 still out of sight.
  write_book(numbered_lines(13));
  press({kKeyDown});
  run_editor();

  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(seen_name(kFirstListRow + i), padded("CALLER " + std::to_string(i + 1), kNameArea));
  }
  EXPECT_EQ(seen_number(kLastListRow), "555-000-0011");
  // The pointers and the frame stay where they are.
  EXPECT_EQ(seen_.at(6, kFirstListRow).character, cp437::kRightArrow);
  EXPECT_EQ(seen_.at(73, kFirstListRow).character, cp437::kLeftArrow);
  // Column 52 is the line between the names and the numbers, which must not scroll with them.
  EXPECT_EQ(seen_.at(52, kFirstListRow).character, cp437::kVerticalLine);
}

// The marked entry scrolls out at the top and comes back with Up, which draws it bright again.
// This differs from the full redraw with Home, after which a marked entry looks normal.
TEST_F(PhoneBookEditorTest, UpScrollsBackAndDrawsTheCurrentEntryWithItsMark) {
  write_book(numbered_lines(13));
  press({kKeyF4, kKeyDown, kKeyUp});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 0", kNameArea));
  EXPECT_TRUE(seen_in(kBright, kNameColumn, 7, 8));
  EXPECT_EQ(seen_name(8), padded("CALLER 1", kNameArea));
  EXPECT_EQ(seen_name(kLastListRow), padded("CALLER 10", kNameArea));
}

TEST_F(PhoneBookEditorTest, DownOnTheLastRowsLeavesTheFreedRowsBlank) {
  write_book(numbered_lines(3));
  press({kKeyDown, kKeyDown});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 2", kNameArea));
  for (int row = 8; row <= kLastListRow; ++row) {
    EXPECT_EQ(seen_name(row), padded("", kNameArea));
    EXPECT_EQ(seen_number(row), padded("", kNumberArea));
  }
}

// The smallest book on which PageDown moves: it goes eleven entries on, from index 0 to index 11,
// the twelfth and last. With eleven entries the key does nothing, as a case of PagingTest shows.
TEST_F(PhoneBookEditorTest, PageDownOnTwelveEntriesShowsTheTwelfthAlone) {
  write_book(numbered_lines(12));
  press({kKeyPageDown});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 11", kNameArea));
  for (int row = 8; row <= kLastListRow; ++row) EXPECT_EQ(seen_name(row), padded("", kNameArea));
}

// The list after moving keys, including those with nothing to do at the book's ends.
struct PagingCase {
  const char* what;
  int entries;
  std::vector<KeyCode> keys;
  // Index, counted from 0, of the entry expected in the top list row, which is the current one.
  int first_shown;
};

class PagingTest : public PhoneBookEditorTest, public ::testing::WithParamInterface<PagingCase> {};

// Three PageDown keys on 30 entries go from 0 to 11 and 22, then stop at 29 instead of 33. PageUp
// from 2 stops at 0. F6 does nothing here because this fixture sets no block list path.
TEST_P(PagingTest, ShowsTheListFromTheNewCurrentEntry) {
  write_book(numbered_lines(GetParam().entries));
  for (const KeyCode key : GetParam().keys) pc_.press(key);
  run_editor();

  // Counts the rows that hold an entry; the rest must be blank. With 30 entries from index 29 it
  // is min(1, 11) = 1, and for an empty book it is 0.
  const int shown = std::min(GetParam().entries - GetParam().first_shown, 11);
  for (int i = 0; i < 11; ++i) {
    const std::string expected =
        i < shown ? "CALLER " + std::to_string(GetParam().first_shown + i) : std::string();
    EXPECT_EQ(seen_name(kFirstListRow + i), padded(expected, kNameArea)) << "list row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PagingTest,
    ::testing::Values(
        PagingCase{"UpAtTheFirst", 5, {kKeyUp}, 0},
        PagingCase{"DownAtTheLast", 5, {kKeyEnd, kKeyDown}, 4},
        PagingCase{"DownOnAnEmptyBook", 0, {kKeyDown}, 0},
        PagingCase{"EndOnAnEmptyBook", 0, {kKeyEnd}, 0},
        PagingCase{"PageDownOnElevenEntries", 11, {kKeyPageDown}, 0},
        PagingCase{"UnlistedKeys", 5, {key_for_character('x'), kKeyF6}, 0},
        PagingCase{"PageDownStopsAtTheLast", 30, {kKeyPageDown, kKeyPageDown, kKeyPageDown}, 29},
        PagingCase{"PageDownByEleven", 30, {kKeyPageDown}, 11},
        PagingCase{"PageUpByEleven", 30, {kKeyPageDown, kKeyPageDown, kKeyPageUp}, 11},
        PagingCase{"PageUpStopsAtTheFirst", 30, {kKeyDown, kKeyDown, kKeyPageUp}, 0},
        PagingCase{"EndShowsTheLastAlone", 30, {kKeyEnd}, 29},
        PagingCase{"HomeGoesBackToTheFirst", 30, {kKeyEnd, kKeyHome}, 0}),
    [](const ::testing::TestParamInfo<PagingCase>& param_info) {
      return std::string(param_info.param.what);
    });

// PageDown makes CALLER 11 current, so F4 must mark that entry and not the first. Its nine
// characters turn bright, and it is missing from the file while CALLER 12 remains.
TEST_F(PhoneBookEditorTest, FullRedrawAfterPagingActsOnTheNewCurrentEntry) {
  write_book(numbered_lines(30));
  press({kKeyPageDown, kKeyF4});
  run_editor();

  EXPECT_TRUE(seen_in(kBright, kNameColumn, 7, 9));
  EXPECT_EQ(file_bytes().find("CALLER 11\r\n"), std::string::npos);
  EXPECT_NE(file_bytes().find("CALLER 12\r\n"), std::string::npos);
}

TEST_F(PhoneBookEditorTest, AddToA49EntryBookKeepsTheFiftieth) {
  write_book(numbered_lines(49));
  press({kKeyF2});
  type("THE FIFTIETH");
  press({kKeyEnter});
  type("5559999999");
  // Home and then End make the editor find the last entry afresh from its count, so the new entry
  // shows in row 7 only if it was counted as the fiftieth.
  press({kKeyEnter, kKeyHome, kKeyEnd});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("THE FIFTIETH", kNameArea));
  EXPECT_EQ(file_bytes(), numbered_lines(49) + "5559999999,THE FIFTIETH\r\n");
}

TEST_F(PhoneBookEditorTest, AddToAFullBookSaysSoAndOpensNoDialogue) {
  write_book(numbered_lines(50));
  press({kKeyF2});
  // The space closes the message; ESC then leaves the editor. A dialogue opened by F2 would have
  // taken these keys instead.
  run_editor({key_for_character(' '), kKeyEsc});

  EXPECT_EQ(seen_text(28, 11, 22), "THE PHONE BOOK IS FULL");
  EXPECT_EQ(file_bytes(), numbered_lines(50));
}

TEST_F(PhoneBookEditorTest, AfterTheFullMessageTheListComesBack) {
  write_book(numbered_lines(50));
  press({kKeyF2, key_for_character(' ')});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 0", kNameArea));
  // The message stood on row 11, which is the row of the fifth entry, so this shows that the box
  // has been drawn over.
  EXPECT_EQ(seen_name(11), padded("CALLER 4", kNameArea));
}

TEST_F(PhoneBookEditorTest, AddToA48EntryBookCountsTheEntryAndMakesItCurrent) {
  write_book(numbered_lines(48));
  press({kKeyF2});
  type("LAST ONE");
  press({kKeyEnter});
  type("5559999999");
  press({kKeyEnter, kKeyHome, kKeyEnd});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("LAST ONE", kNameArea));
  EXPECT_EQ(file_bytes(), numbered_lines(48) + "5559999999,LAST ONE\r\n");
}

// End stops at CALLER 49, the fiftieth entry, so the two later lines are not listed. They are
// written back behind the listed entries, even when a marked entry is left out before them.
TEST_F(PhoneBookEditorTest, LinesAfterTheFiftiethSurviveTheEditor) {
  const std::string later = "5559999999,LINE 51\r\n5558888888,LINE 52\r\n";
  write_book(numbered_lines(50) + later);
  press({kKeyF4, kKeyEnd});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 49", kNameArea));
  // Dropping the length of the first line, 21 bytes with its CR LF, leaves the book without the
  // marked CALLER 0.
  EXPECT_EQ(file_bytes(), numbered_lines(50).substr(numbered_lines(1).size()) + later);
}

TEST_F(PhoneBookEditorTest, HelpSavesFirstThenShowsTheManualAtItsLineAndComesBackToTheTop) {
  write_book(numbered_lines(20));
  std::vector<int> lines_asked;
  std::string file_when_shown;
  // Reads the file inside the call, which shows that it was saved before the manual opened.
  // Filling all 80 by 25 cells with 'm' makes sure the window seen afterwards was drawn again and
  // is not left over.
  services_.view_manual = [&](int first_line) {
    lines_asked.push_back(first_line);
    file_when_shown = file_bytes();
    ui_.set_pen(0, 0);
    ui_.fill_block(80, 25, 'm');  // the manual's screen
  };
  press({kKeyPageDown, kKeyF4, kKeyF1});
  run_editor();

  EXPECT_EQ(lines_asked, std::vector<int>{kPhoneBookHelpLine});
  EXPECT_EQ(file_when_shown.find("CALLER 11\r\n"), std::string::npos);
  EXPECT_EQ(seen_name(7), padded("CALLER 0", kNameArea));
  EXPECT_EQ(seen_name(kLastListRow), padded("CALLER 10", kNameArea));
  // The position counts from column 5: one frame cell and 27 spaces come before the title.
  EXPECT_EQ(seen_text(5, 3, 70).find("KESTRAN-PHONE BOOK"), 28U);
}

TEST_F(PhoneBookEditorTest, HelpWithoutAManualSaysSoAndDrawsTheWindowAgain) {
  write_book(numbered_lines(2));
  press({kKeyF1});
  run_editor({key_for_character(' '), kKeyEsc});

  EXPECT_EQ(seen_text(24, 11, 31), "THE MANUAL IS NOT AVAILABLE YET");
  EXPECT_EQ(pc_.bells(), 1);
  EXPECT_EQ(file_bytes(), numbered_lines(2));
}

TEST_F(PhoneBookEditorTest, PrintSavesFirstAndHandsThePathToThePrinter) {
  write_book(numbered_lines(2));
  std::vector<std::string> printed;
  services_.print_phone_book = [&](const std::string& path) {
    // Joins the file's contents at the time of the call with the path, so one comparison shows
    // both that the save came first and that the right path was handed over.
    printed.push_back(file_bytes() + "@" + path);
  };
  press({kKeyF4, kKeyF5});
  run_editor();

  EXPECT_EQ(printed, std::vector<std::string>{"5550000001,CALLER 1\r\n@" + path_});
  // The marked entry is already left out of the saved file but still stands in the list, now in
  // the normal attribute.
  EXPECT_EQ(seen_name(7), padded("CALLER 0", kNameArea));
  EXPECT_TRUE(seen_in(kNormal, kNameColumn, 7, 8));
}

TEST_F(PhoneBookEditorTest, PrintWithoutAPrinterSavesAndSaysSo) {
  write_book(numbered_lines(2));
  press({kKeyF4, kKeyF5});
  run_editor({key_for_character(' '), kKeyEsc});  // the box is on the screen: look, then a key

  EXPECT_EQ(seen_text(25, 11, 29), "PRINTING IS NOT AVAILABLE YET");
  EXPECT_EQ(seen_attribute(25, 11), kNormal);
  EXPECT_EQ(pc_.bells(), 1);
  EXPECT_EQ(file_bytes(), "5550000001,CALLER 1\r\n");
}

TEST_F(PhoneBookEditorTest, PrintWithoutAPrinterDrawsTheWindowAgainAfterTheKey) {
  write_book(numbered_lines(2));
  press({kKeyF5, key_for_character(' ')});
  run_editor();

  EXPECT_EQ(seen_name(7), padded("CALLER 0", kNameArea));
  EXPECT_EQ(seen_text(5, 11, 70).find("PRINTING"), std::string::npos);
}

TEST_F(PhoneBookEditorTest, AFailedSaveIsShownAndTheOldBookStaysComplete) {
  write_book(numbered_lines(2));
  // A directory at the path of the scratch file makes the save fail before names.dat itself is
  // touched, so both of its entries, the marked one included, must still be there.
  fs::create_directory(phone_book_scratch_path(path_));
  press({kKeyF4, kKeyEsc});
  // ESC is already among the earlier keys and starts the failing save. The screen is copied with
  // the message on it, and a single space then closes the message and ends the run.
  run_editor({key_for_character(' ')});

  EXPECT_EQ(seen_text(17, 11, 45).find("NAMES.DAT NOT SAVED: IS A DIRECTORY"), 5U);
  EXPECT_EQ(pc_.bells(), 1);
  ASSERT_TRUE(result_.has_value());
  EXPECT_EQ(result_->reason, "Is a directory");
  EXPECT_EQ(file_bytes(), numbered_lines(2));
  EXPECT_EQ(pc_.screen(), users_screen_);
}

// With a directory in place of names.dat the read fails on opening, before any key is needed. The
// space closes the message and the editor returns the error, leaving the directory and the user's
// screen as they were.
TEST_F(PhoneBookEditorTest, ABookThatCannotBeReadIsNotReplaced) {
  fs::create_directory(path_);
  run_editor({key_for_character(' ')});

  EXPECT_NE(seen_text(17, 11, 45).find("NAMES.DAT CANNOT BE READ: IS A DIRECTORY"),
            std::string::npos);
  ASSERT_TRUE(result_.has_value());
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(pc_.screen(), users_screen_);
}

}  // namespace
}  // namespace kestran

namespace kestran {
namespace {

// F6: blocked.dat as the editor's second book, with its own labels, its wider
// patterns and no limit of 50 entries.
class BlockListBookTest : public PhoneBookEditorTest {
 protected:
  // The path of the block list is what gives F6 its work. The base set-up runs first, as for the
  // other fixtures, and the block list starts out as a missing file.
  void SetUp() override {
    PhoneBookEditorTest::SetUp();
    block_list_path_ = (directory_ / "blocked.dat").string();
    services_.block_list_path = block_list_path_;
  }
  std::string block_list_bytes() const {
    std::ifstream file(block_list_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  std::string block_list_path_;
};

constexpr int kTitleRow = 3;
constexpr int kHeadingRow = 5;
constexpr int kBottomFrameRow = 20;
constexpr int kInteriorColumn = 6;
// The inside of the frame covers columns 6 to 73: 46 cells for the note, the dividing line and 21
// cells for the number.
constexpr int kInteriorWidth = 68;
// Four cells wider than a phone number's field, columns 57 to 72, which ends just before the
// pointer at column 73.
constexpr int kPatternArea = 16;

// The label stands on the lower frame only when a block list path is set; without one that row is
// plain frame, as the test of the empty window shows.
TEST_F(BlockListBookTest, ThePhoneBookNamesTheKeyOnItsBottomFrame) {
  run_editor();
  EXPECT_EQ(seen_text(9, kBottomFrameRow, 20), " F6-Blocked Callers ");
  EXPECT_TRUE(seen_in(kReverse, 9, kBottomFrameRow, 20));
  EXPECT_EQ(seen_text(kInteriorColumn + 27, kTitleRow, 18), "KESTRAN-PHONE BOOK");
}

TEST_F(BlockListBookTest, F6ShowsTheBlockListWithItsLabelsAndAllItsEntries) {
  write_book("5551234567,JOHN SMITH\r\n");
  // The unnamed stream is destroyed at the end of the statement, so the file is complete before
  // the editor runs. One pattern and 59 numbered lines make 60 entries, and End therefore stops at
  // CALLER 58.
  std::ofstream(block_list_path_, std::ios::binary)
      << "=*TELEMARKETER*,the carrier's label\r\n" + numbered_lines(59);
  press({kKeyF6, kKeyEnd});
  run_editor();

  EXPECT_EQ(seen_text(kInteriorColumn, kTitleRow, kInteriorWidth),
            padded(std::string(22, ' ') + "KESTRAN-BLOCKED CALLERS", kInteriorWidth));
  EXPECT_EQ(seen_text(kInteriorColumn, kHeadingRow, 46), padded(std::string(21, ' ') + "NOTE", 46));
  EXPECT_EQ(seen_text(kInteriorColumn + 47, kHeadingRow, 21), "   NUMBER OR =NAME   ");
  EXPECT_EQ(seen_text(9, kBottomFrameRow, 15), " F6-Phone Book ");
  // End: the sixtieth entry is current, beyond the phone book's 50.
  EXPECT_EQ(seen_name(kFirstListRow), padded("CALLER 58", kNameArea));
  EXPECT_EQ(seen_number(kFirstListRow), "555-000-0058");
  // Back to the phone book on the way out is not needed: ESC saves the book shown.
  EXPECT_EQ(file_bytes(), "5551234567,JOHN SMITH\r\n");
  EXPECT_EQ(block_list_bytes(), "=*TELEMARKETER*,the carrier's label\r\n" + numbered_lines(59));
}

// An entry that begins with = keeps its dash, in the list and in the file. The other loses its
// dashes when stored, which leaves ten characters, 800 and seven question marks, so the list shows
// it dashed again.
TEST_F(BlockListBookTest, ANamePatternIsTypedWholeWithItsDashesAndANumberWithout) {
  press({kKeyF6, kKeyF2});
  type("the carrier's label");
  press({kKeyEnter});
  type("=*SCAM-LIKELY*");
  press({kKeyEnter, kKeyF2});
  type("toll free");
  press({kKeyEnter});
  // The backslashes only keep two question marks and a dash from being read as a trigraph; the
  // text typed is 800, a dash, three question marks, a dash and four more.
  type("800-?\?\?-?\?\?\?");
  press({kKeyEnter, kKeyHome});
  run_editor();

  EXPECT_EQ(seen_name(kFirstListRow), padded("the carrier's label", kNameArea));
  EXPECT_EQ(seen_text(kNumberColumn, kFirstListRow, kPatternArea),
            padded("=*SCAM-LIKELY*", kPatternArea));
  // Ten characters are shown dashed, as in the phone book.
  EXPECT_EQ(seen_text(kNumberColumn, kFirstListRow + 1, kPatternArea),
            padded("800-?\?\?-?\?\?\?", kPatternArea));
  EXPECT_EQ(block_list_bytes(), "=*SCAM-LIKELY*,the carrier's label\r\n800???????,toll free\r\n");
  // The file that the editor creates may be read and written by its owner alone.
  EXPECT_EQ(file_permissions(block_list_path_), 0600U);
}

// The second F6 switches back to the phone book, so the final ESC is pressed with that book on the
// screen. The new entry must be in blocked.dat all the same.
TEST_F(BlockListBookTest, F6AgainSavesTheListAndComesBackToThePhoneBook) {
  write_book("5551234567,JOHN SMITH\r\n");
  press({kKeyF6, kKeyF2});
  type("seller");
  press({kKeyEnter});
  type("8005551234");
  press({kKeyEnter, kKeyF6});
  run_editor();

  EXPECT_EQ(seen_text(kInteriorColumn + 27, kTitleRow, 18), "KESTRAN-PHONE BOOK");
  EXPECT_EQ(seen_name(kFirstListRow), padded("JOHN SMITH", kNameArea));
  EXPECT_EQ(block_list_bytes(), "8005551234,seller\r\n");
}

}  // namespace
}  // namespace kestran
