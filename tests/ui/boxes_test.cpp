// The message box and the progress box as they stand on the screen: frame,
// interior, centring of odd and even lengths, and the attribute of every part.
#include "ui/boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "tests/support/test_names.h"
#include "tests/ui/ui_fixture.h"

namespace kestran {
namespace {

// Draws message and progress boxes on the simulated screen and compares the cells read back,
// characters and attributes, with literal positions. BoxTest gives each test a Ui with known
// attributes on a marker-filled screen, and its shows() does most of the comparing. CentringTest
// and WrapTest build on it with parameter tables, one for where a text starts, the other for how
// long texts break into rows. The expected positions rest on one geometry: frame columns 17 and
// 61, 43 cells between them, centre column 39, bottom line on row 13.
constexpr std::uint8_t kNormal = 0x1E;
// The two hex digits of kNormal swapped, so foreground and background change places.
constexpr std::uint8_t kReverse = 0xE1;
constexpr char kBlock = static_cast<char>(cp437::kFullBlock);
constexpr char kUpperHalf = static_cast<char>(cp437::kUpperHalfBlock);
constexpr char kLowerHalf = static_cast<char>(cp437::kLowerHalfBlock);

class BoxTest : public UiTest {
 protected:
  BoxTest() {
    // Three different values, so that a part drawn in the wrong one fails its check.
    ui.attributes = {kNormal, kReverse, 0x1F};
    // Differs from all three box attributes: a box that drew with the pen as it found it would
    // show 0x4F and fail.
    ui.set_attribute(0x4F);  // whatever an earlier screen left
  }

  // True when the span holds `text` in `attribute`.
  bool shows(int column, int row, std::string_view text, std::uint8_t attribute) const {
    // Characters are compared before attributes, over exactly the length of `text`; an empty
    // `text` therefore matches anywhere, and blanks have to be spelled out to be checked.
    if (text_at(column, row, static_cast<int>(text.size())) != text) {
      return false;
    }
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
      if (attribute_at(column + i, row) != attribute) {
        return false;
      }
    }
    return true;
  }
};

TEST_F(BoxTest, MessageBoxFrameTitleTextAndBottomLine) {
  message_box(ui, kStatusScreenTitle, "CONFIGURATION FILE UPDATED", kPressAnyKey);

  // Title (23 characters) from column 28, bottom line (27) from column 26.
  EXPECT_TRUE(shows(17, 9, std::string(1, kBlock) + std::string(10, kUpperHalf), kNormal));
  // An odd length centres evenly: 39 - 23 / 2 = 28, so the title covers columns 28 to 50 and
  // leaves ten half blocks on either side.
  EXPECT_TRUE(shows(28, 9, " KESTRAN-STATUS SCREEN ", kReverse));
  EXPECT_TRUE(shows(51, 9, std::string(10, kUpperHalf) + kBlock, kNormal));
  EXPECT_TRUE(shows(17, 13, std::string(1, kBlock) + std::string(8, kLowerHalf), kNormal));
  // 39 - 27 / 2 = 26, so the line ends in column 52 and eight half blocks remain on each side.
  EXPECT_TRUE(shows(26, 13, " PRESS ANY KEY TO CONTINUE ", kReverse));
  EXPECT_TRUE(shows(53, 13, std::string(8, kLowerHalf) + kBlock, kNormal));

  // The interior is blank in the normal attribute, the text from column 26 of row 11.
  EXPECT_TRUE(shows(18, 10, std::string(43, ' '), kNormal));
  EXPECT_TRUE(shows(18, 11, std::string(8, ' '), kNormal));
  EXPECT_TRUE(shows(26, 11, "CONFIGURATION FILE UPDATED", kNormal));
  // The text has 26 characters, columns 26 to 51. An even length cannot be centred exactly, and
  // the spare blank falls on the right: eight before it, nine after.
  EXPECT_TRUE(shows(52, 11, std::string(9, ' '), kNormal));
  EXPECT_TRUE(shows(18, 12, std::string(43, ' '), kNormal));
  for (int row = 10; row <= 12; ++row) {
    EXPECT_TRUE(shows(17, row, std::string(1, kBlock), kNormal));
    EXPECT_TRUE(shows(61, row, std::string(1, kBlock), kNormal));
  }

  // Nothing outside the box is touched; the pen is left in the normal attribute.
  for (int row = 9; row <= 13; ++row) {
    EXPECT_TRUE(untouched(16, row, 1));
    EXPECT_TRUE(untouched(62, row, 1));
  }
  // 45 cells are the full width of the frame, columns 17 to 61.
  EXPECT_TRUE(untouched(17, 8, 45));
  EXPECT_TRUE(untouched(17, 14, 45));
  EXPECT_EQ(ui.pen.attribute, kNormal);
}

struct CentringCase {
  std::string_view text;
  // For example "XYZ" has k = 1 and covers 38 to 40, while "WXYZ" has k = 2 and covers 37 to 40.
  int first_column;  // odd 2k+1: 39-k to 39+k; even 2k: 39-k to 38+k
  friend void PrintTo(const CentringCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class CentringTest : public BoxTest, public ::testing::WithParamInterface<CentringCase> {};

TEST_P(CentringTest, TextIsCentredOnColumn39) {
  const CentringCase& c = GetParam();
  // The same text serves as title, message and bottom line, so one call checks the centring on
  // rows 9, 11 and 13.
  message_box(ui, c.text, c.text, c.text);
  const int last_column = c.first_column + static_cast<int>(c.text.size()) - 1;
  for (const int row : {9, 11, 13}) {
    EXPECT_EQ(text_at(c.first_column, row, static_cast<int>(c.text.size())), c.text)
        << "row " << row;
    // The cells next to the text must differ from its end characters, which shows that the text
    // stops there. A case whose text begins or ends with a blank would fail on row 11, where
    // blanks surround it.
    EXPECT_NE(text_at(c.first_column - 1, row, 1), text_at(c.first_column, row, 1));
    EXPECT_NE(text_at(last_column + 1, row, 1), text_at(last_column, row, 1));
  }
}

INSTANTIATE_TEST_SUITE_P(OddAndEven, CentringTest,
                         ::testing::Values(CentringCase{"X", 39}, CentringCase{"XY", 38},
                                           CentringCase{"XYZ", 38}, CentringCase{"WXYZ", 37},
                                           CentringCase{"MODEM INITIALIZATION FAILED!!!", 24}),
                         [](const ::testing::TestParamInfo<CentringCase>& param_info) {
                           // GoogleTest needs a unique name for each case, so two cases must not
                           // reduce to the same one.
                           return test_name(param_info.param.text);
                         });

TEST_F(BoxTest, ReasonLineIsCentredOnTheLastInsideRow) {
  message_box_with_reason(ui, kStatusScreenTitle, "MODEM LOST", "/dev/ttyS0: gone", kPressAnyKey);
  // Ten characters start at 39 - 5 = 34, the sixteen of the reason below at 39 - 8 = 31.
  EXPECT_TRUE(shows(34, 11, "MODEM LOST", kNormal));
  EXPECT_TRUE(shows(31, 12, "/dev/ttyS0: gone", kNormal));
  EXPECT_EQ(ui.pen.attribute, kNormal);
}

// A box's inside rows, as the lines they should show centred on column 39: three
// (rows 10 to 12), or more for a box grown upwards for its reason.
struct WrapCase {
  // Names the case in the test list and in failure messages, so it has to be unique.
  std::string label;
  std::string text;
  // Chooses the function under test: std::nullopt calls message_box, a value calls
  // message_box_with_reason.
  std::optional<std::string> reason;  // empty: the plain message box
  std::vector<std::string> rows;      // down to row 12
};

void PrintTo(const WrapCase& example, std::ostream* out) {
  *out << example.label;
}

class WrapTest : public BoxTest, public ::testing::WithParamInterface<WrapCase> {
 protected:
  static constexpr int kInsideLeft = 18;
  static constexpr int kInsideWidth = 43;
  // A line centred on column 39 inside the frame, blanks around it.
  static std::string centred(const std::string& line) {
    // Relative to the first inside column: 43 characters give 39 - 21 - 18 = 0 and fill the row.
    // With 44 the start would be -1, which becomes a huge offset and makes replace() throw, so
    // expected rows must not exceed 43 characters.
    const int start = 39 - static_cast<int>(line.size()) / 2 - kInsideLeft;
    std::string row(kInsideWidth, ' ');
    row.replace(static_cast<std::size_t>(start), line.size(), line);
    return row;
  }
};

TEST_P(WrapTest, LongTextsWrapAtBlanksInsideTheFrame) {
  const WrapCase& example = GetParam();
  if (example.reason) {
    message_box_with_reason(ui, kStatusScreenTitle, example.text, *example.reason, kPressAnyKey);
  } else {
    message_box(ui, kStatusScreenTitle, example.text, kPressAnyKey);
  }
  // The bottom line stays on row 13 and the box grows upwards, so the row count gives the top:
  // three rows put it on row 9, four on row 8, nine on row 3.
  const int top = 12 - static_cast<int>(example.rows.size());
  for (std::size_t i = 0; i < example.rows.size(); ++i) {
    const int row = top + 1 + static_cast<int>(i);
    EXPECT_TRUE(shows(kInsideLeft, row, centred(example.rows[i]), kNormal))
        << "row " << row << ": \"" << text_at(kInsideLeft, row, kInsideWidth) << "\"";
    EXPECT_TRUE(shows(17, row, std::string(1, kBlock), kNormal)) << "left frame, row " << row;
    EXPECT_TRUE(shows(61, row, std::string(1, kBlock), kNormal)) << "right frame, row " << row;
  }
  EXPECT_TRUE(shows(28, top, " KESTRAN-STATUS SCREEN ", kReverse)) << "title on row " << top;
  // Together with the title check this pins the height: a box one row too tall would have its left
  // frame here.
  EXPECT_FALSE(shows(17, top - 1, std::string(1, kBlock), kNormal)) << "nothing above the top";
  EXPECT_TRUE(shows(26, 13, " PRESS ANY KEY TO CONTINUE ", kReverse));
}

// Wraps to three rows. As the message it just fills the inside; as the reason it needs a fourth
// row for the message above it.
const std::string kPermissionReason =
    "/dev/ttyS0: permission denied (add your user to the dialout group, then log in again)";

INSTANTIATE_TEST_SUITE_P(
    Texts, WrapTest,
    ::testing::Values(
        WrapCase{"short text on the text row", "MODEM LOST", std::nullopt, {"", "MODEM LOST", ""}},
        WrapCase{"two rows from the text row",
                 "/dev/ttyUSB0: busy (another program holds it for its own use)",
                 std::nullopt,
                 {"", "/dev/ttyUSB0: busy (another program holds", "it for its own use)"}},
        WrapCase{"three rows fill the inside",
                 kPermissionReason,
                 std::nullopt,
                 {"/dev/ttyS0: permission denied (add your",
                  "user to the dialout group, then log in", "again)"}},
        WrapCase{"cut beyond three rows",
                 [] {
                   std::string text;
                   // Four repetitions make a row of exactly 43 characters, so three rows hold
                   // twelve of the fourteen. The last row gives up its final three characters to
                   // the dots and stays 43 wide.
                   for (int i = 0; i < 14; ++i) text += "ERROR WORD ";
                   return text;
                 }(),
                 std::nullopt,
                 {"ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR W..."}},
        WrapCase{"reason of two rows moves the text up",
                 "MODEM LOST - WAITING FOR IT TO RETURN",
                 "/dev/ttyUSB0: busy (another program holds it for its own use)",
                 {"MODEM LOST - WAITING FOR IT TO RETURN",
                  "/dev/ttyUSB0: busy (another program holds", "it for its own use)"}},
        WrapCase{
            "longer reason grows the box upwards",
            "MODEM LOST - WAITING FOR IT TO RETURN",
            kPermissionReason,
            {"MODEM LOST - WAITING FOR IT TO RETURN", "/dev/ttyS0: permission denied (add your",
             "user to the dialout group, then log in", "again)"}},
        WrapCase{"a path wider than a row fills the row it starts on",
                 "ERROR INITIALIZING PRINTER",
                 "LPT1: not in /home/someone-with-a-long-name/.local/share/kestran, and no "
                 "default printer of the printing service (CUPS): No destinations added.",
                 {"ERROR INITIALIZING PRINTER", "LPT1: not in /home/someone-with-a-long-name",
                  "/.local/share/kestran, and no default",
                  "printer of the printing service (CUPS): No", "destinations added."}},
        WrapCase{"cut beyond nine rows",
                 "ERROR",
                 [] {
                   std::string text;
                   // Forty repetitions would need ten rows; beside the one-row message only eight
                   // are left for the reason.
                   for (int i = 0; i < 40; ++i) text += "ERROR WORD ";
                   return text;
                 }(),
                 {"ERROR", "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR WORD",
                  "ERROR WORD ERROR WORD ERROR WORD ERROR W..."}},
        WrapCase{"word wider than the box is broken",
                 "MODEM LOST",
                 std::string(60, 'R'),
                 {"MODEM LOST", std::string(43, 'R'), std::string(17, 'R')}}),
    [](const ::testing::TestParamInfo<WrapCase>& param_info) {
      return test_name(param_info.param.label);
    });

TEST_F(BoxTest, ProgressBoxLinesAndItsFixedBottomLine) {
  progress_box(ui, " KESTRAN-MODEM ", "INITIALIZING MODEM", "SENDING: ATZ", "RESPONSE: OK");

  // Fifteen characters, blanks included, start at 39 - 7 = 32.
  EXPECT_TRUE(shows(32, 9, " KESTRAN-MODEM ", kReverse));
  EXPECT_TRUE(shows(30, 10, "INITIALIZING MODEM", kNormal));
  // Unlike the first line, the second and third are not centred: they start two blanks inside the
  // frame, whatever their length.
  EXPECT_TRUE(shows(18, 11, "  SENDING: ATZ ", kNormal));
  EXPECT_TRUE(shows(18, 12, "  RESPONSE: OK ", kNormal));
  EXPECT_TRUE(shows(27, 13, " PRESS ANY KEY TO ABORT ", kReverse));
  EXPECT_TRUE(shows(17, 13, std::string(1, kBlock) + std::string(9, kLowerHalf), kNormal));
  // The progress box leaves the pen in the reverse attribute, where the message boxes leave it in
  // the normal one.
  EXPECT_EQ(ui.pen.attribute, kReverse);
}

TEST_F(BoxTest, RedrawnProgressBoxLeavesNoTraceOfEarlierLines) {
  // The first line has 32 characters, columns 23 to 54, and so reaches well past both ends of the
  // five that replace it.
  progress_box(ui, " KESTRAN-MODEM ", "A MUCH LONGER FIRST LINE OF TEXT", "SECOND LINE HERE",
               "THIRD LINE HERE");
  // The empty second and third lines must still blank their rows, or the earlier text would stay.
  progress_box(ui, " KESTRAN-MODEM ", "SHORT", "", "");

  // "SHORT" covers columns 37 to 41, which leaves 19 blanks on each side up to the frame.
  EXPECT_TRUE(shows(18, 10, std::string(19, ' '), kNormal));
  EXPECT_TRUE(shows(37, 10, "SHORT", kNormal));
  EXPECT_TRUE(shows(42, 10, std::string(19, ' '), kNormal));
  EXPECT_TRUE(shows(18, 11, std::string(43, ' '), kNormal));
  EXPECT_TRUE(shows(18, 12, std::string(43, ' '), kNormal));
}

}  // namespace
}  // namespace kestran
