// The setup screen on the simulated PC: the form as the user sees it cell by cell,
// what each key does to the fields and to the configuration, what reaches
// kestran.cfg and when, and the modem test against a scripted modem.
//
// Each key (or each typed text) falls due a virtual minute after the one before,
// and the screen is noted every time the program waits; so a test can look at the
// screen the user saw just before any of its keys, and the modem dialogue runs out
// before the next key comes. Every test works in a directory of its own.
#include "setup/setup_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/sim/simulated_pc.h"
#include "tests/modem/scripted_modem.h"
#include "tests/support/screen_dump.h"
#include "tests/support/test_directory.h"
#include "tests/support/test_names.h"
#include "ui/screen_save.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

// The default colours, blue background and light grey foreground.
constexpr std::uint8_t kNormal = 0x17;
// A text attribute holds the foreground in its low four bits and the background in the high ones.
// Reverse swaps the two halves, so 0x17 becomes 0x71; bright sets the intensity bit 0x08 in the
// foreground, so 0x17 becomes 0x1F.
constexpr std::uint8_t kReverse = 0x71;
constexpr std::uint8_t kBright = 0x1F;
constexpr std::uint8_t kUsersAttribute = 0x0A;
constexpr std::int64_t kStepMs = 60000;

// A cell of the display, counted from 0, so the top left corner is {0, 0} and the bottom right one
// of an 80 by 25 screen is {79, 24}.
struct Place {
  int column;
  int row;
};

// Every field in navigation order: its marker and the first line of its help.
struct FieldView {
  // The cell where the field's value starts. The cursor stands there too while the field is the
  // current one.
  Place marker;
  const char* help;
};
// The order matters: an entry's index is also the number of Down presses that lead to it from
// MODEM, and go_to() and the step arithmetic in the tests count on that. A field added to the form
// must be put in at its place here, and the indexes below, the bare numbers 8, 9 and 11 to 13 in
// the tests, and the count 15 must follow.
const std::vector<FieldView> kFieldViews{
    {{17, 4}, "MODEM:"},     {{17, 5}, "COM PORT:"},     {{17, 6}, "IRQ:"},
    {{17, 7}, "BAUD RATE:"}, {{60, 4}, "COLORS:"},       {{60, 5}, "RINGER:"},
    {{60, 6}, "LOG FILE:"},  {{60, 7}, "PRINTER PORT:"}, {{20, 12}, "HEADER:"},
    {{20, 13}, "TRAILER:"},  {{28, 18}, "FORMATTED:"},   {{28, 19}, "DATE:"},
    {{28, 20}, "TIME:"},     {{28, 21}, "NUMBER:"},      {{28, 22}, "NAME:"},
};
// Indexes into kFieldViews. Fields without a constant here are written as plain numbers in the
// tables below, such as 8 for HEADER and 9 for TRAILER.
constexpr int kModem = 0;
constexpr int kComPort = 1;
constexpr int kIrq = 2;
constexpr int kBaudRate = 3;
constexpr int kColors = 4;
constexpr int kRinger = 5;
constexpr int kLogFile = 6;
constexpr int kPrinterPort = 7;
constexpr int kFormatted = 10;
constexpr int kName = 14;
// Top left cell of the help panel, which takes five lines, rows 18 to 22, of 29 columns each.
constexpr Place kHelpOrigin{45, 18};
constexpr int kHelpWidth = 29;

// Fills with blanks up to the width; a text longer than the width would be cut to it, since
// resize() works both ways.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// compare the whole content.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The record's memory image byte for byte. It can be compared with file_bytes() because
// kestran.cfg holds that same image, and it catches a change in a field that a test does not name.
std::vector<std::uint8_t> record_bytes(const ConfigRecord& record) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(&record);
  return {begin, begin + sizeof record};
}

// One screen as the user saw it.
class Seen {
 public:
  // Takes a copy, so what is seen stays the same while the simulated PC goes on drawing.
  explicit Seen(const TextScreen& screen) : screen_(screen) {}
  // Reads the characters of one row from left to right and leaves the attributes aside. Blanks are
  // cells like others, so an expected text must spell them out.
  std::string text(int column, int row, int length) const {
    std::string result;
    for (int i = 0; i < length; ++i) {
      // The cells hold code page 437 bytes. They are compared with literals such as "\xB3", so
      // they pass through unchanged and are not turned into UTF-8.
      result.push_back(static_cast<char>(screen_.at(column + i, row).character));
    }
    return result;
  }
  std::string text(Place at, int length) const { return text(at.column, at.row, length); }
  std::uint8_t attribute(int column, int row) const { return screen_.at(column, row).attribute; }
  std::uint8_t attribute(Place at) const { return attribute(at.column, at.row); }
  Place cursor() const { return {screen_.cursor.column, screen_.cursor.row}; }
  // What stands on the message box's text row where `expected`, centred, would.
  std::string message(std::string_view expected) const {
    // The start column is 39 less half the length, rounded down: 26 characters start at column 26,
    // 30 at column 24, and 31 also at column 24. As many cells are read as the expected text has,
    // so a different message shows up as a mismatch at that place.
    const int length = static_cast<int>(expected.size());
    return text(39 - length / 2, 11, length);
  }
  // The form with no box over it: where a box's left frame would stand, the form's
  // lines of rows 9 and 11 run through.
  bool shows_form() const {
    // The title by itself would not do, as a message box covers the middle rows and leaves row 0
    // alone. 0xC4 is the horizontal line of code page 437.
    return text(29, 0, 22) == " KESTRAN-SETUP SCREEN " && text(17, 9, 1) == "\xC4" &&
           text(17, 11, 1) == "\xC4";
  }

 private:
  TextScreen screen_;
};

// The fixture scripts first and plays afterwards. A test calls load(), changes the record if it
// needs to, queues its keys with press(), type() or go_to(), and then calls run(), which comes
// back when the setup screen is left. After that, seen_before() looks up the screens noted on the
// way. Keys must be queued before run(), because nothing in the test gets a turn while the setup
// screen is running, apart from the callbacks given to it.
class SetupScreenTest : public ::testing::Test {
 protected:
  // The paths are set here, before a test can call load(), so the configuration is read and
  // written in the test's own directory.
  void SetUp() override {
    config_path_ = directory_.path() / "kestran.cfg";
    config_.set_paths(directory_.path().string(), config_path_.string());
    pc_.add_input_source([this]() -> std::optional<std::int64_t> {
      // The hook is there to take the picture and brings no input of its own, hence the empty
      // result.
      note_screen();
      return std::nullopt;
    });
  }

  // As start-up leaves things: the configuration loaded, the user's screen saved.
  void run(const ManualOpener& view_manual = {}, std::string_view calls_from = {}) {
    // An unusual fill, a bright green 'u' in every cell with the cursor at column 3 of row 22,
    // makes the user's screen unlike anything the form draws. A test that finds it again after
    // leaving knows that it was really restored.
    for (Cell& cell : pc_.screen().cells) cell = {'u', kUsersAttribute};
    pc_.screen().cursor = {3, 22, CursorShape::kUnderline};
    // The copy to compare with is taken before the program touches the display.
    users_screen_ = pc_.screen();
    ui_.init_video();
    // The user's screen has to be saved before setup_screen() draws over it, as leaving the form
    // brings it back.
    save_screen(ui_);
    // With the default arguments there is no manual to open and no other source of calls to name
    // in the heading.
    setup_screen(ui_, config_, modem_, pc_.serial(), view_manual, calls_from);
  }

  // With no kestran.cfg in the directory this gives the default record. It replaces the record, so
  // a test makes its own changes after it; a test that changes the colours must also derive the
  // attributes again, since they are worked out here from the record as loaded.
  void load() { ui_.attributes = config_.load_configuration(ui_.video().mode); }

  // Each step falls due one step after the previous one; gives its number.
  std::size_t press(KeyCode key) {
    // next_due() adds the step to due_ before the number is taken, so the first key is step 0, due
    // at 60000 ms, and the second is step 1, due at 120000 ms.
    pc_.press(key, next_due());
    return due_.size() - 1;
  }
  // A count of 0 presses nothing, which is what go_to(kModem) relies on.
  void press(KeyCode key, int times) {
    for (int i = 0; i < times; ++i) press(key);
  }
  // The characters of the text all fall due together, as one step.
  std::size_t type(std::string_view text) {
    // However long the text is, it counts as one step, so the next key has the next number.
    pc_.type(text, next_due());
    return due_.size() - 1;
  }
  // Goes to a field from MODEM with Down.
  void go_to(int field) { press(kKeyDown, field); }
  // Takes two steps: Esc brings up the question whether to save, and N answers it. In most tests
  // the step of this Esc is the one before which the last result is looked at.
  void leave_without_saving() {
    press(kKeyEsc);
    press(key_for_character('N'));
  }

  // The screen just before step `step` fell due.
  Seen seen_before(std::size_t step) const {
    // at() throws for a step that was never scripted, so a wrong number cannot read past the list.
    const std::int64_t due = due_.at(step);
    // The screens are in order of time, so the one before the first that is not earlier than the
    // key is the last the user saw before pressing it. If every screen is earlier, the search
    // gives end() and the last one is taken.
    const auto later = std::find_if(screens_.begin(), screens_.end(),
                                    [due](const auto& noted) { return noted.first >= due; });
    // EXPECT and not ASSERT, as the function has to return a value; after the failure the test
    // goes on with an empty screen, which the line below supplies so that std::prev() is not
    // called on begin().
    EXPECT_NE(later, screens_.begin()) << "nothing was shown before step " << step;
    return Seen(later == screens_.begin() ? TextScreen{} : std::prev(later)->second);
  }

  // symlink_status() looks at the name itself and does not follow a link, so a link counts as
  // existing whatever it points to.
  bool config_file_exists() const { return fs::exists(fs::symlink_status(config_path_)); }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse,
  // and both screen_on_failure_ and ui_ are built from pc_, so pc_ must stand above them.
  TestDirectory directory_{"kestran-setup"};
  fs::path config_path_;
  SimulatedPc pc_;
  ScreenOnFailure screen_on_failure_{pc_.screen()};
  Ui ui_{pc_.platform()};
  Configuration config_;
  Modem modem_;
  // What the display held just before the program took it over, set by run().
  TextScreen users_screen_;

 private:
  std::int64_t next_due() {
    // The first step is due after one minute and not at 0, which leaves the program time to draw
    // and to wait once, so that there is a screen to see before step 0.
    const std::int64_t due = static_cast<std::int64_t>(due_.size() + 1) * kStepMs;
    due_.push_back(due);
    return due;
  }
  void note_screen() {
    const std::int64_t now = pc_.now_ms();
    // The program can wait several times at the same virtual moment. The last screen replaces the
    // earlier ones, so each time stands in the list once and with its finished picture.
    if (!screens_.empty() && screens_.back().first == now) {
      screens_.back().second = pc_.screen();
    } else {
      screens_.emplace_back(now, pc_.screen());
    }
  }

  // Due times in virtual milliseconds; the index is the step number that press() and type() give
  // out.
  std::vector<std::int64_t> due_;
  // The screens with the time they were noted at, in rising order, as the search in seen_before()
  // needs.
  std::vector<std::pair<std::int64_t, TextScreen>> screens_;
};

// --- the form ----------------------------------------------------------------------

TEST_F(SetupScreenTest, EntryShowsTheFormWithEveryValueAndTheModemHelp) {
  // There is no file in the directory, so the values below are the defaults. Esc is step 0 here,
  // and the screen before it is the one the user met on entry.
  load();
  leave_without_saving();
  run();
  const Seen form = seen_before(0);

  // The frame, the title and the key line.
  EXPECT_EQ(form.text(0, 0, 2), "\xDB\xDF");
  EXPECT_EQ(form.attribute(0, 0), kNormal);
  EXPECT_EQ(form.text(0, 12, 1), "\xDB");
  EXPECT_EQ(form.text(79, 24, 1), "\xDB");
  EXPECT_EQ(form.text(28, 0, 24), "\xDF KESTRAN-SETUP SCREEN \xDF");
  EXPECT_EQ(form.attribute(29, 0), kReverse);
  // The characters 0x18 and 0x19 are the up and down arrows of code page 437. The line fills all
  // 80 columns, with the frame at both ends outside the reverse part, which runs from column 1 to
  // 78.
  EXPECT_EQ(form.text(0, 24, 80),
            "\xDB F1-HELP F2-SAVE F3-TEST F4-RESET \x18\x19-NEXT/PREV <SPACE>-SELECT/TOGGLE "
            "ESC-EXIT \xDB");
  EXPECT_EQ(form.attribute(1, 24), kReverse);
  EXPECT_EQ(form.attribute(78, 24), kReverse);

  // The form lines from column 1, and the blanked inside around them.
  EXPECT_EQ(
      form.text(1, 2, 76),
      " \xB3               MODEM SETUP            \xB3            MISC. SETUP           \xB3");
  EXPECT_EQ(form.text(1, 15, 5), " \xDA\xC4\xC4\xC4");
  EXPECT_EQ(form.text(77, 2, 2), "  ");
  EXPECT_EQ(form.attribute(2, 2), kNormal);

  // Each value at its marker in the bright attribute; COLORS keeps its "~".
  const std::vector<std::pair<int, std::string>> values{
      {kModem, "Custom Modem Setup"},
      {kComPort, "1"},
      {kIrq, "4"},
      {kBaudRate, "19200"},
      {kColors, "~  (Fore) :"},
      {kRinger, "NO"},
      {kLogFile, "CALLER.LOG"},
      {kPrinterPort, "LPT1"},
      {8, "KESTRAN v1.3 - Caller-ID Report"},
      {9, "End of KESTRAN Report"},
      {kFormatted, "#cid=1"},
      {11, "0"},
      {12, "0"},
      {13, "NMBR ="},
      {kName, "0"},
  };
  for (const auto& [field, value] : values) {
    const Place at = kFieldViews[static_cast<std::size_t>(field)].marker;
    // One cell more than the value is read and must be blank, so a leftover of a longer text
    // behind the value would be found.
    EXPECT_EQ(form.text(at, static_cast<int>(value.size()) + 1), value + " ") << value;
    // COLORS has no value written over its marker; what stands there is the form's own text, so
    // its attribute is the normal one.
    EXPECT_EQ(form.attribute(at), field == kColors ? kNormal : kBright) << value;
  }

  // The help panel of MODEM, each line padded to 29 in the normal attribute.
  const std::vector<std::string> help{"MODEM:", "Use the <space> to select the",
                                      "modem type that you use.", "Select CUSTOM if your modem",
                                      "does not appear in the list."};
  for (int line = 0; line < 5; ++line) {
    // Three more cells are read than the panel is wide: 45 + 29 + 2 = 76 is the column of the
    // box's right-hand line, which the padded help must not overwrite.
    EXPECT_EQ(form.text(kHelpOrigin.column, kHelpOrigin.row + line, kHelpWidth + 3),
              padded(help[static_cast<std::size_t>(line)], kHelpWidth) + "  \xB3");
    EXPECT_EQ(form.attribute(kHelpOrigin.column, kHelpOrigin.row + line), kNormal);
  }
  EXPECT_EQ(form.cursor().column, 17);
  EXPECT_EQ(form.cursor().row, 4);
}

// On a 24-row display the frame ends on row 23 with the key line on it, in place of
// the form's last line (the lower edges of its two bottom boxes, no field in it);
// row 24, which the display lacks, is left blank.
TEST_F(SetupScreenTest, CallsFromAnotherSourceThanTheModemAreSaidInTheModemBoxsHeading) {
  load();
  leave_without_saving();
  run({}, "calls from NCID 192.168.1.2:3333");
  const Seen form = seen_before(0);
  // The text takes the place of MODEM SETUP and is shown in capitals. Its 32 characters with 3
  // blanks on either side fill the 38 columns between the box's lines at columns 2 and 41.
  EXPECT_EQ(form.text(2, 2, 40), "\xB3   CALLS FROM NCID 192.168.1.2:3333   \xB3");
  // Just the heading changes; the fields under it keep their labels and places.
  EXPECT_EQ(form.text(2, 4, 15), "\xB3  MODEM     : ");
}

TEST_F(SetupScreenTest, OnTwentyFourRowsTheKeyLineIsOnTheLastRow) {
  pc_.set_display_rows(24);
  load();
  leave_without_saving();
  run();
  const Seen form = seen_before(0);

  EXPECT_EQ(form.text(0, 23, 80),
            "\xDB F1-HELP F2-SAVE F3-TEST F4-RESET \x18\x19-NEXT/PREV <SPACE>-SELECT/TOGGLE "
            "ESC-EXIT \xDB");
  EXPECT_EQ(form.attribute(1, 23), kReverse);
  EXPECT_EQ(form.text(1, 22, 5), " \xB3  N");  // the NAME field's row stays
  EXPECT_EQ(form.text(0, 24, 80), std::string(80, ' '));
  // NAME is the lowest field, on row 22, right above the key line on row 23, so it is the first
  // that would be lost if the form were cut too high.
  EXPECT_EQ(form.text(kFieldViews[static_cast<std::size_t>(kName)].marker, 2), "0 ");
  EXPECT_TRUE(form.shows_form());
}

// A damaged kestran.cfg: every text fills its whole field in the record, with no
// terminator. Each is shown cut to its field's width, and the form's frame after it
// stays; the record keeps the texts whole.
TEST_F(SetupScreenTest, TextsLongerThanTheirFieldsAreCutToTheFieldWidth) {
  // Starts from the defaults so that the texts are the one thing wrong with the file and the other
  // fields show as usual.
  ConfigRecord damaged = default_config_record();
  std::memset(damaged.log_file_name, 'L', sizeof damaged.log_file_name);
  std::memset(damaged.report_header, 'H', sizeof damaged.report_header);
  std::memset(damaged.report_footer, 'F', sizeof damaged.report_footer);
  std::memset(damaged.callerid_command, 'C', sizeof damaged.callerid_command);
  std::memset(damaged.date_header, 'D', sizeof damaged.date_header);
  std::memset(damaged.time_header, 'T', sizeof damaged.time_header);
  std::memset(damaged.number_header, 'N', sizeof damaged.number_header);
  std::memset(damaged.name_header, 'A', sizeof damaged.name_header);
  {
    // The braces close the stream, and with that flush it, before load() reads the file.
    std::ofstream file(config_path_, std::ios::binary);
    file.write(reinterpret_cast<const char*>(&damaged), sizeof damaged);
  }
  load();
  leave_without_saving();
  run();
  const Seen form = seen_before(0);

  struct Shown {
    int field;
    char fill;
    int width;
    int frame_column;  // the box's right-hand line after the field
  };
  const std::vector<Shown> texts{
      {kLogFile, 'L', 10, 76}, {8, 'H', 50, 76},  {9, 'F', 50, 76},  {kFormatted, 'C', 10, 40},
      {11, 'D', 10, 40},       {12, 'T', 10, 40}, {13, 'N', 10, 40}, {kName, 'A', 10, 40},
  };
  for (const Shown& text : texts) {
    const Place at = kFieldViews[static_cast<std::size_t>(text.field)].marker;
    // LOG FILE, for example, starts at column 60 and is 10 wide, so 76 - 60 - 10 = 6 blanks follow
    // it; FORMATTED at column 28 has 40 - 28 - 10 = 2. One more cell is read below to include the
    // frame.
    const int blanks = text.frame_column - at.column - text.width;
    EXPECT_EQ(form.text(at, text.frame_column - at.column + 1),
              std::string(static_cast<std::size_t>(text.width), text.fill) +
                  std::string(static_cast<std::size_t>(blanks), ' ') + "\xB3")
        << text.fill;
  }
  EXPECT_EQ(form.text(0, 13, 5), "\xDB \xB3  ") << "the header does not run onto the next row";
  // Cutting is a matter of display: neither loading, showing nor leaving shortens the texts in
  // memory.
  EXPECT_EQ(record_bytes(config_.record), record_bytes(damaged));
}

TEST_F(SetupScreenTest, FormLinesLoseTheIntensityOfABrightForeground) {
  load();
  config_.record.foreground = 14;  // yellow on blue: normal 0x1E, reverse 0xE1
  // load() worked out the attributes from the old foreground, so they have to be derived again
  // after the change.
  ui_.attributes = config_.derive_attributes(ui_.video().mode);
  leave_without_saving();
  run();
  const Seen form = seen_before(0);
  EXPECT_EQ(form.attribute(0, 0), 0x1E);
  // The labels are drawn without the intensity bit: 0x1E less 0x08 is 0x16, brown on blue.
  EXPECT_EQ(form.attribute(5, 4), 0x16) << "MODEM's label";
  EXPECT_EQ(form.attribute(29, 0), 0xE1);
  // A value is shown with the intensity bit set, which yellow already has, so here the bright
  // attribute is the same as the normal one.
  EXPECT_EQ(form.attribute(17, 4), 0x1E);
  EXPECT_EQ(form.attribute(kHelpOrigin.column, kHelpOrigin.row), 0x1E);
}

TEST_F(SetupScreenTest, DownGoesThroughEveryFieldBackToModemAndUpFromModemToName) {
  load();
  // These are steps 0 to 13, which lead from MODEM to NAME. Enter is step 14 and wraps to MODEM,
  // Up is step 15 and wraps back to NAME, and the Esc that leaves is step 16.
  press(kKeyDown, 14);
  press(kKeyEnter);  // Enter moves like Down
  press(kKeyUp);
  leave_without_saving();
  run();

  for (std::size_t moves = 1; moves <= 15; ++moves) {
    // Before step n the user has made n moves down. After 15 of them the remainder is 0, which is
    // MODEM again.
    const FieldView& field = kFieldViews[moves % 15];
    const Seen seen = seen_before(moves);
    EXPECT_EQ(seen.text(kHelpOrigin, kHelpWidth), padded(field.help, kHelpWidth)) << moves;
    EXPECT_EQ(seen.cursor().column, field.marker.column) << moves;
    EXPECT_EQ(seen.cursor().row, field.marker.row) << moves;
  }
  const Seen after_up = seen_before(16);
  EXPECT_EQ(after_up.text(kHelpOrigin, kHelpWidth), padded("NAME:", kHelpWidth));
  EXPECT_EQ(after_up.cursor().column, 28);
  EXPECT_EQ(after_up.cursor().row, 22);

  // COLORS has its help although its marker is in the right-hand column, and the
  // short BAUD RATE panel leaves no line of the one before it behind.
  const auto panel = [&](std::size_t step) {
    // Because the script begins with the Downs, the screen before step n has field n as the
    // current one, so a field's index can be given as the step.
    const Seen seen = seen_before(step);
    std::vector<std::string> lines(5);
    for (int line = 0; line < 5; ++line) {
      lines[static_cast<std::size_t>(line)] =
          seen.text(kHelpOrigin.column, kHelpOrigin.row + line, kHelpWidth);
    }
    return lines;
  };
  const std::vector<std::string> baud{padded("BAUD RATE:", kHelpWidth),
                                      "Use the <space> to select the",
                                      padded("baud rate of your modem.", kHelpWidth),
                                      padded("", kHelpWidth), padded("", kHelpWidth)};
  EXPECT_EQ(panel(kBaudRate), baud);
  const std::vector<std::string> colors{
      padded("COLORS:", kHelpWidth), padded("Press the B key to switch", kHelpWidth),
      "through all of the colors for", padded("the BACKGROUND. Press the F", kHelpWidth),
      padded("key for the FOREGROUND.", kHelpWidth)};
  EXPECT_EQ(panel(kColors), colors);
}

// --- Space on the choice fields --------------------------------------------------------

struct ChoiceCase {
  // Becomes part of the test's name, so it must be unique in the list and made of letters, digits
  // and underscores, as GoogleTest demands.
  const char* name;
  int field;
  // Puts the record into its starting state after it was loaded; an empty function leaves the
  // defaults.
  std::function<void(ConfigRecord&)> before;
  // Looks at the record in memory once the screen has been left without saving.
  std::function<void(const ConfigRecord&)> expect_record;
  // Field, and its value at its marker with the cell after it.
  std::vector<std::pair<int, std::string>> shown;
};

class ChoiceTest : public SetupScreenTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceTest, SpaceTakesTheNextValueAndShowsIt) {
  const ChoiceCase& c = GetParam();
  load();
  // After load(), which would overwrite it, and before run(), so the form already shows the
  // starting value.
  c.before(config_.record);
  go_to(c.field);
  press(kKeySpace);
  leave_without_saving();
  run();
  c.expect_record(config_.record);
  // The Downs are steps 0 to field - 1 and Space is step `field`, so its effect is on the screen
  // before step field + 1, the Esc.
  const Seen seen = seen_before(static_cast<std::size_t>(c.field) + 1);
  for (const auto& [field, value] : c.shown) {
    const Place at = kFieldViews[static_cast<std::size_t>(field)].marker;
    // The expected text includes the cell behind the value. This is mostly a blank; the 24
    // characters of modem type 7 fill columns 17 to 40, so there it is the box's line at column
    // 41.
    EXPECT_EQ(seen.text(at, static_cast<int>(value.size())), value);
    EXPECT_EQ(seen.attribute(at), kBright);
  }
  // Space changes the record in memory and leaves the disk alone.
  EXPECT_FALSE(config_file_exists());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ChoiceTest,
    ::testing::Values(ChoiceCase{"LastModemTypeWrapsToCustomAndCopiesItsCommand",
                                 kModem,
                                 [](ConfigRecord& r) {
                                   // 29 is the last modem type, so the next one is 0. The command
                                   // is set to something else first, to show that the one of type
                                   // 0 is copied over it.
                                   r.modem_type = 29;
                                   std::strcpy(r.callerid_command, "S41=1");
                                 },
                                 [](const ConfigRecord& r) {
                                   EXPECT_EQ(r.modem_type, 0);
                                   EXPECT_STREQ(r.callerid_command, "#cid=1");
                                 },
                                 {{kModem, "Custom Modem Setup "}, {kFormatted, "#cid=1 "}}},
                      ChoiceCase{
                          "ModemTypeTakesTheCommandOfItsRow",
                          kModem,
                          [](ConfigRecord& r) { r.modem_type = 6; },
                          [](const ConfigRecord& r) {
                            // One step on from 6. The caller ID command is replaced together with
                            // the type, so a command typed in earlier does not outlive a change of
                            // modem.
                            EXPECT_EQ(r.modem_type, 7);
                            EXPECT_STREQ(r.callerid_command, "%CCID=1");
                          },
                          {{kModem, "(P)ractical (P)eriperals\xB3"}, {kFormatted, "%CCID=1 "}}},
                      ChoiceCase{"ComPortFourWrapsToOneWithIrqFour",
                                 kComPort,
                                 [](ConfigRecord& r) {
                                   // The IRQ is set along with the port, as the two go together:
                                   // choosing a port also sets its usual interrupt, 4 for COM1 and
                                   // 3 for COM2.
                                   std::strcpy(r.com_port, "4");
                                   std::strcpy(r.irq, "3");
                                 },
                                 [](const ConfigRecord& r) {
                                   EXPECT_STREQ(r.com_port, "1");
                                   EXPECT_STREQ(r.irq, "4");
                                 },
                                 {{kComPort, "1 "}, {kIrq, "4 "}}},
                      ChoiceCase{"ComPortOneGoesToTwoWithIrqThree",
                                 kComPort,
                                 [](ConfigRecord&) {},
                                 [](const ConfigRecord& r) {
                                   EXPECT_STREQ(r.com_port, "2");
                                   EXPECT_STREQ(r.irq, "3");
                                 },
                                 {{kComPort, "2 "}, {kIrq, "3 "}}},
                      ChoiceCase{"IrqFiveWrapsToThree",
                                 kIrq,
                                 [](ConfigRecord& r) { std::strcpy(r.irq, "5"); },
                                 [](const ConfigRecord& r) { EXPECT_STREQ(r.irq, "3"); },
                                 {{kIrq, "3 "}}},
                      ChoiceCase{"BaudRateGoesDownFrom38400",
                                 kBaudRate,
                                 [](ConfigRecord& r) { r.baud_index = 0; },
                                 [](const ConfigRecord& r) { EXPECT_EQ(r.baud_index, 1); },
                                 {{kBaudRate, "19200 "}}},
                      ChoiceCase{"BaudRate300WrapsTo38400",
                                 kBaudRate,
                                 [](ConfigRecord& r) { r.baud_index = 7; },
                                 [](const ConfigRecord& r) { EXPECT_EQ(r.baud_index, 0); },
                                 {{kBaudRate, "38400 "}}},
                      ChoiceCase{"PrinterPortLpt4WrapsToLpt1",
                                 kPrinterPort,
                                 [](ConfigRecord& r) { r.printer_port = 3; },
                                 [](const ConfigRecord& r) { EXPECT_EQ(r.printer_port, 0); },
                                 {{kPrinterPort, "LPT1 "}}},
                      ChoiceCase{"RingerSwitchesOn",
                                 kRinger,
                                 [](ConfigRecord&) {},
                                 [](const ConfigRecord& r) { EXPECT_EQ(r.ringer, 1); },
                                 {{kRinger, "YES "}}},
                      ChoiceCase{"RingerSwitchesOff",
                                 kRinger,
                                 [](ConfigRecord& r) { r.ringer = 1; },
                                 [](const ConfigRecord& r) { EXPECT_EQ(r.ringer, 0); },
                                 {{kRinger, "NO "}}},
                      // A damaged file's value steps on from the default the program uses instead.
                      ChoiceCase{"ComPortOutOfRangeStepsFromComOne",
                                 kComPort,
                                 [](ConfigRecord& r) { std::strcpy(r.com_port, "9"); },
                                 [](const ConfigRecord& r) {
                                   // The "9" is taken as port 1, so the next value is 2, and the
                                   // IRQ follows as for a good value.
                                   EXPECT_STREQ(r.com_port, "2");
                                   EXPECT_STREQ(r.irq, "3");
                                 },
                                 {{kComPort, "2 "}}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(SetupScreenTest, TheRingerSoundsOnceWhenSwitchedOnAndNotWhenSwitchedOff) {
  load();
  go_to(kRinger);
  press(kKeySpace);
  // Step 6: five Downs and the first Space come before it. The screen before it shows the ringer
  // on, and the one before step 7 shows it off again.
  const std::size_t off = press(kKeySpace);
  leave_without_saving();
  run();
  EXPECT_EQ(seen_before(off).text(kFieldViews[kRinger].marker, 3), "YES");
  EXPECT_EQ(seen_before(off + 1).text(kFieldViews[kRinger].marker, 3), "NO ");
  // One ring: 24 tones of 20 ms and its one bell; switching off is silent.
  EXPECT_EQ(pc_.tones().size(), 24U);
  EXPECT_EQ(pc_.bells(), 1);
}

// --- colours ----------------------------------------------------------------------

TEST_F(SetupScreenTest, BackgroundWrapsFrom0x70To0x10AndTheFormTakesTheNewColours) {
  load();
  // 0x70 is the highest background in the cycle, which moves in steps of 0x10 and goes round to
  // 0x10, leaving out the black 0x00.
  config_.record.background = 0x70;
  ui_.attributes = config_.derive_attributes(ui_.video().mode);
  go_to(kColors);
  press(key_for_character('B'));
  leave_without_saving();
  run();
  // Before the B key, which is step 4: background 0x70 with the default foreground 7 gives 0x77,
  // grey on grey.
  EXPECT_EQ(seen_before(kColors).attribute(0, 0), 0x77);
  EXPECT_EQ(config_.record.background, 0x10);
  const Seen seen = seen_before(kColors + 1);
  EXPECT_EQ(seen.attribute(0, 0), kNormal);
  EXPECT_EQ(seen.attribute(29, 0), kReverse);
  EXPECT_EQ(seen.attribute(17, 4), kBright);
  EXPECT_EQ(seen.text(kHelpOrigin, 7), "COLORS:") << "COLORS stays the current field";
}

TEST_F(SetupScreenTest, ForegroundWrapsFrom15To0AndLowerCaseKeysWorkToo) {
  load();
  config_.record.foreground = 15;
  ui_.attributes = config_.derive_attributes(ui_.video().mode);
  go_to(kColors);
  press(key_for_character('f'));
  press(key_for_character('b'));
  leave_without_saving();
  run();
  EXPECT_EQ(config_.record.foreground, 0);
  EXPECT_EQ(config_.record.background, 0x20);
  // Foreground 0 on the default background 0x10. Unlike the background, the foreground cycle does
  // include 0.
  EXPECT_EQ(seen_before(kColors + 1).attribute(0, 0), 0x10);
  // The b key moves the background on from 0x10 to 0x20, and reverse then swaps the halves of 0x20
  // to 0x02.
  EXPECT_EQ(seen_before(kColors + 2).attribute(0, 0), 0x20);
  EXPECT_EQ(seen_before(kColors + 2).attribute(29, 0), 0x02);
}

TEST_F(SetupScreenTest, ColourKeysOnAnotherFieldDoNothing) {
  load();
  // Taken after load(), so the comparison below covers the whole record and not just the two
  // colours.
  const ConfigRecord before = config_.record;
  go_to(kRinger);
  const std::size_t first = press(key_for_character('B'));
  press(key_for_character('F'));
  press(key_for_character('b'));
  const std::size_t last = press(key_for_character('f'));
  leave_without_saving();
  run();
  EXPECT_EQ(record_bytes(config_.record), record_bytes(before));
  EXPECT_EQ(seen_before(first).attribute(0, 0), kNormal);
  EXPECT_EQ(seen_before(last + 1).attribute(0, 0), kNormal);
  EXPECT_EQ(seen_before(last + 1).text(kHelpOrigin, 7), "RINGER:");
}

// --- text fields --------------------------------------------------------------------

TEST_F(SetupScreenTest, SpaceThenEnterOnLogFileLeavesItEmpty) {
  load();
  go_to(kLogFile);
  press(kKeySpace);
  // Space opened the editor with an empty field and Enter closes it at once, so the empty text
  // replaces the default name instead of being taken as no change.
  const std::size_t after = press(kKeyEnter);
  leave_without_saving();
  run();
  EXPECT_STREQ(config_.record.log_file_name, "");
  // With no value over it, the field's "~" shows.
  EXPECT_EQ(seen_before(after + 1).text(kFieldViews[kLogFile].marker, 16), padded("~", 16));
}

TEST_F(SetupScreenTest, ATypedHeaderIsKeptWithinItsWidth) {
  load();
  go_to(kFormatted);
  press(kKeySpace);
  // Twelve characters into ten columns: the two after the tenth are refused.
  type("ABCDEFGHIJKL");
  const std::size_t after = press(kKeyEnter);
  leave_without_saving();
  run();
  // The screen while the editor is still open: ten characters, and in the eleventh cell a blank,
  // so the refused ones left no trace there.
  EXPECT_EQ(seen_before(after).text(kFieldViews[kFormatted].marker, 11), "ABCDEFGHIJ ");
  // The refused characters are dropped for good and do not push out earlier ones: the record holds
  // the first ten.
  EXPECT_STREQ(config_.record.callerid_command, "ABCDEFGHIJ");
  EXPECT_EQ(seen_before(after + 1).attribute(kFieldViews[kFormatted].marker), kBright);
}

// The editor writes in the attribute in effect: normal after moving to the field,
// bright after a full redraw (Right, or a first edit just ended).
struct EditAttributeCase {
  const char* name;
  // Pressed on the field before the Space that opens the editor, to bring about the attribute
  // expected below.
  std::vector<KeyCode> before_space;
  std::uint8_t attribute;
};

class EditAttributeTest : public SetupScreenTest,
                          public ::testing::WithParamInterface<EditAttributeCase> {};

TEST_P(EditAttributeTest, EditorWritesInTheAttributeInEffect) {
  load();
  go_to(kLogFile);
  for (const KeyCode key : GetParam().before_space) press(key);
  press(kKeySpace);
  const std::size_t typed = type("AB");
  const std::size_t ended = press(kKeyEnter);
  leave_without_saving();
  run();
  const Seen editing = seen_before(ended);
  const Place at = kFieldViews[kLogFile].marker;
  // The eleven cells are the field's ten and the one behind it; the blanks after AB show that
  // nothing of the default file name is left.
  EXPECT_EQ(editing.text(at, 11), padded("AB", 11));
  EXPECT_EQ(editing.attribute(at), GetParam().attribute);
  // Column + 9 is the tenth and last cell of the field, so the attribute holds for its whole width
  // and not just under the typed text.
  EXPECT_EQ(editing.attribute(at.column + 9, at.row), GetParam().attribute);
  // The cursor has moved on by the two characters typed and stands where the next one would go.
  EXPECT_EQ(editing.cursor().column, at.column + 2);
  EXPECT_EQ(seen_before(typed).text(at, 10), padded("", 10)) << "editing starts empty";
  EXPECT_STREQ(config_.record.log_file_name, "AB");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EditAttributeTest,
    ::testing::Values(EditAttributeCase{"ReachedByMoving", {}, kNormal},
                      EditAttributeCase{"AfterRight", {kKeyRight}, kBright},
                      // Space twice on the same field opens the editor both times.
                      EditAttributeCase{
                          "SecondSpaceOnTheSameField", {kKeySpace, kKeyEnter}, kBright}),
    [](const ::testing::TestParamInfo<EditAttributeCase>& param_info) {
      return std::string(param_info.param.name);
    });

// --- leaving ---------------------------------------------------------------------------

TEST_F(SetupScreenTest, EscInsideAnEditLeavesAtOnceWithoutWriting) {
  load();
  // From MODEM one Up wraps round to NAME, the last field, in place of 14 Downs.
  press(kKeyUp);  // NAME
  press(kKeySpace);
  type("NAME =");
  press(kKeyEsc);
  run();  // no question: nothing more is scripted
  // Esc gives up the saving but not the text: what was typed is in the record in memory, although
  // no file is written.
  EXPECT_STREQ(config_.record.name_header, "NAME =");
  EXPECT_FALSE(config_file_exists());
  EXPECT_EQ(pc_.screen(), users_screen_);
}

// The keys of the cases below, by name.
std::string key_name(KeyCode key) {
  // Supplies the suffix of the parameterised tests' names, which GoogleTest requires to be unique
  // in a list and free of blanks and punctuation.
  switch (key) {
    case kKeyEnter:
      return "Enter";
    case kKeySpace:
      return "Space";
    case kKeyEsc:
      return "Esc";
    case kKeyF2:
      return "F2";
    case kKeyF3:
      return "F3";
    default:
      // The low byte of a character's key code is the character itself. N and n stand in the same
      // list and so need different names.
      return "Char" + test_name(std::string(1, static_cast<char>(key & 0xFF)));
  }
}

class NotYesTest : public SetupScreenTest, public ::testing::WithParamInterface<KeyCode> {};

TEST_P(NotYesTest, EscThenAnyKeyButYLeavesWithoutWriting) {
  load();
  go_to(kRinger);
  press(kKeySpace);
  // Step 6, after five Downs and the Space. The question is on the screen before step 7, the key
  // under test.
  const std::size_t esc = press(kKeyEsc);
  press(GetParam());
  run();
  const Seen question = seen_before(esc + 1);
  EXPECT_EQ(question.text(31, 9, 17), " KESTRAN, STATUS ");
  EXPECT_EQ(question.attribute(31, 9), kReverse);
  EXPECT_EQ(question.text(30, 11, 18), "SAVE CHANGES Y/[N]");
  EXPECT_EQ(question.text(31, 13, 16), " ENTER RESPONSE ");
  // This holds for F2 as well: while the question stands, it is an answer other than Y and does
  // not save.
  EXPECT_FALSE(config_file_exists());
  EXPECT_EQ(config_.record.ringer, 1) << "the record keeps what was changed";
  EXPECT_EQ(pc_.screen(), users_screen_);
}

INSTANTIATE_TEST_SUITE_P(Keys, NotYesTest,
                         ::testing::Values(key_for_character('N'), key_for_character('n'),
                                           kKeyEnter, kKeySpace, kKeyEsc, kKeyF2),
                         [](const ::testing::TestParamInfo<KeyCode>& param_info) {
                           return key_name(param_info.param);
                         });

TEST_F(SetupScreenTest, F2WritesThe616BytesAndLeavesAfterTheMessageAndOneKey) {
  load();
  go_to(kComPort);
  press(kKeySpace);
  // Step 2, after Down and Space. The message is seen before step 3, the Enter that closes it.
  const std::size_t f2 = press(kKeyF2);
  press(kKeyEnter);
  run();
  const Seen message = seen_before(f2 + 1);
  EXPECT_EQ(message.text(28, 9, 23), " KESTRAN-STATUS SCREEN ");
  EXPECT_EQ(message.text(26, 11, 26), "CONFIGURATION FILE UPDATED");
  EXPECT_EQ(message.text(26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  EXPECT_EQ(pc_.bells(), 1) << "the message is followed by the beep";

  EXPECT_EQ(fs::file_size(config_path_), kConfigRecordSize);
  // The file is the record's image, with the port changed just before included.
  EXPECT_EQ(file_bytes(config_path_), record_bytes(config_.record));
  EXPECT_STREQ(config_.record.com_port, "2");
  // The Enter was needed to close the message; a key left over would mean that the program had
  // left without waiting for it.
  EXPECT_EQ(pc_.keys_left(), 0U);
  EXPECT_EQ(pc_.screen(), users_screen_);
}

TEST_F(SetupScreenTest, EscAnsweredWithYSavesAndLeaves) {
  load();
  go_to(kRinger);
  press(kKeySpace);
  press(kKeyEsc);
  const std::size_t yes = press(key_for_character('y'));
  press(kKeyEnter);
  run();
  EXPECT_EQ(seen_before(yes + 1).message("CONFIGURATION FILE UPDATED"),
            "CONFIGURATION FILE UPDATED");
  const std::vector<std::uint8_t> saved = file_bytes(config_path_);
  // ASSERT stops the test here if the file is missing or short, as the next line would otherwise
  // read past the end of the vector.
  ASSERT_EQ(saved.size(), kConfigRecordSize);
  // The offset is written as a number on purpose of the file's layout: moving the ringer within
  // the record would break files already saved, and this check would fail.
  EXPECT_EQ(saved[241], 1) << "the ringer as switched on";
}

// --- failed saves -----------------------------------------------------------------

class FailedSaveTest : public SetupScreenTest, public ::testing::WithParamInterface<KeyCode> {};

// kestran.cfg a link (to a full disk), which a save does not follow: the user is
// told, and the screen stays with the settings on it.
TEST_P(FailedSaveTest, IsShownWithItsReasonAndTheScreenStays) {
  // Made before load(), so the link is there for the whole run. /dev/full is the Linux device on
  // which every write fails for lack of space.
  fs::create_symlink("/dev/full", config_path_);
  load();
  go_to(kRinger);
  press(kKeySpace);
  press(GetParam());
  if (GetParam() == kKeyEsc) press(key_for_character('Y'));  // F2 and F3 save at once
  // The step number depends on the key under test, as Esc takes one step more for its Y: 7 for F2
  // and F3, 8 for Esc. It is therefore kept and not written as a constant.
  const std::size_t told = press(kKeyEnter);
  leave_without_saving();
  run();

  const Seen message = seen_before(told);
  // The reason names the kind of file and not a full disk, which shows that the link was turned
  // down before anything was written through it.
  constexpr std::string_view kNotSaved = "KESTRAN.CFG NOT SAVED: NOT A REGULAR FILE";
  EXPECT_EQ(message.message(kNotSaved), kNotSaved);
  EXPECT_EQ(message.text(28, 9, 23), " KESTRAN-STATUS SCREEN ");
  const Seen after = seen_before(told + 1);
  EXPECT_TRUE(after.shows_form());
  EXPECT_EQ(after.text(kFieldViews[kRinger].marker, 3), "YES");
  EXPECT_EQ(config_.record.ringer, 1);
  // F3 saves first and opens the port afterwards, so a failed save ends the command before the
  // modem is touched.
  EXPECT_EQ(pc_.serial().open_count(), 0) << "no modem test on settings that were not saved";
  EXPECT_EQ(pc_.keys_left(), 0U) << "Esc and N ask and leave as on any screen";
}

INSTANTIATE_TEST_SUITE_P(Keys, FailedSaveTest, ::testing::Values(kKeyF2, kKeyEsc, kKeyF3),
                         [](const ::testing::TestParamInfo<KeyCode>& param_info) {
                           return key_name(param_info.param);
                         });

// --- reset ----------------------------------------------------------------------------

TEST_F(SetupScreenTest, F4ThenEscAndNLeavesTheDefaultsAndNoFile) {
  // Three fields differ from the defaults, so a reset that did nothing, or that missed one of
  // them, would be seen.
  ConfigRecord saved = default_config_record();
  saved.ringer = 1;
  std::strcpy(saved.com_port, "3");
  saved.modem_type = 7;
  {
    std::ofstream file(config_path_, std::ios::binary);
    file.write(reinterpret_cast<const char*>(&saved), sizeof saved);
  }
  load();
  go_to(kRinger);
  const std::size_t reset = press(kKeyF4);
  leave_without_saving();
  run();
  // The ringer shown as on proves that the saved file was loaded; without this the defaults seen
  // after F4 would prove nothing.
  EXPECT_EQ(seen_before(reset).text(kFieldViews[kRinger].marker, 3), "YES");
  const Seen after = seen_before(reset + 1);
  EXPECT_EQ(after.text(kFieldViews[kRinger].marker, 3), "NO ");
  EXPECT_EQ(after.text(kFieldViews[kModem].marker, 18), "Custom Modem Setup");
  EXPECT_EQ(after.text(kHelpOrigin, 7), "RINGER:") << "the current field stays";
  // F4 deletes the file at once, without waiting for the question on leaving, and the N does not
  // write a new one.
  EXPECT_FALSE(config_file_exists());
  EXPECT_EQ(record_bytes(config_.record), record_bytes(default_config_record()));
}

TEST_F(SetupScreenTest, AResetThatCannotDeleteTheFileSaysSoAndKeepsTheSettings) {
  fs::create_directory(config_path_);  // not a file: it cannot be deleted as one
  load();
  go_to(kRinger);
  press(kKeySpace);
  press(kKeyF4);
  // Closes the message about the failed deletion. The screen before it shows the reason, and the
  // one after it shows the form with the ringer still on.
  const std::size_t told = press(kKeyEnter);
  leave_without_saving();
  run();
  constexpr std::string_view kNotDeleted = "KESTRAN.CFG NOT DELETED: IS A DIRECTORY";
  EXPECT_EQ(seen_before(told).message(kNotDeleted), kNotDeleted);
  EXPECT_EQ(seen_before(told + 1).text(kFieldViews[kRinger].marker, 3), "YES");
  EXPECT_EQ(config_.record.ringer, 1);
}

// --- the manual -------------------------------------------------------------------

TEST_F(SetupScreenTest, F1OpensTheManualAtItsSetupLineThenTheFormReturnsOnModem) {
  load();
  go_to(kIrq);
  const std::size_t f1 = press(kKeyF1);
  leave_without_saving();
  std::vector<int> opened;
  run([&](int first_line) {
    // Collected in a list, so the comparison below also shows that the manual was opened exactly
    // once.
    opened.push_back(first_line);
    // Stands in for a manual that fills the whole screen, so the form can be seen again only if it
    // is drawn anew after the return.
    for (Cell& cell : pc_.screen().cells) cell = {'M', 0x07};
  });
  EXPECT_EQ(opened, std::vector<int>{kSetupHelpLine});
  const Seen after = seen_before(f1 + 1);
  EXPECT_TRUE(after.shows_form());
  // F1 was pressed on IRQ, yet MODEM is current afterwards: coming back from the manual starts the
  // form afresh, unlike F4 and the modem test, which stay on their field.
  EXPECT_EQ(after.text(kHelpOrigin, 6), "MODEM:");
  EXPECT_EQ(after.cursor().column, 17);
  EXPECT_EQ(after.cursor().row, 4);
}

TEST_F(SetupScreenTest, F1WithoutAManualSaysSoAndDrawsTheFormAgain) {
  load();
  // run() is given no opener here, so F1 has nothing to call and shows a message instead, which
  // one key closes.
  const std::size_t f1 = press(kKeyF1);
  const std::size_t told = press(kKeyEnter);
  leave_without_saving();
  run();
  EXPECT_EQ(seen_before(f1 + 1).message("THE MANUAL IS NOT AVAILABLE YET"),
            "THE MANUAL IS NOT AVAILABLE YET");
  EXPECT_TRUE(seen_before(told + 1).shows_form());
}

// --- the modem test -----------------------------------------------------------------

class ModemTestTest : public SetupScreenTest {
 protected:
  // F3 with the settings on the screen, one key for the result, then leaving.
  Seen test_modem(const ModemBehaviour& behaviour) {
    // Lives until the function returns, and so through the whole of run(), during which it answers
    // the program.
    ScriptedModem modem(pc_, behaviour);
    load();
    go_to(kBaudRate);
    // The changed baud rate lets a test tell the settings on the screen from those the program
    // started with: a test run with the old ones would set a different divisor.
    press(kKeySpace);  // 19200 -> 9600, only on the screen so far
    const std::size_t f3 = press(kKeyF3);
    // Due a minute after F3. The dialogue must be finished by then, because a key that comes
    // during the test would abort it instead of closing the result.
    const std::size_t result = press(kKeyEnter);
    leave_without_saving();
    run();
    EXPECT_EQ(f3 + 1, result);
    EXPECT_TRUE(seen_before(result + 1).shows_form());
    EXPECT_EQ(seen_before(result + 1).text(kHelpOrigin, 10), "BAUD RATE:");
    return seen_before(result);
  }
};

TEST_F(ModemTestTest, AModemThatAnswersOkPasses) {
  const Seen result = test_modem({});
  EXPECT_EQ(result.text(28, 9, 23), " KESTRAN-STATUS SCREEN ");
  EXPECT_EQ(result.text(26, 11, 27), "MODEM INITIALIZATION PASSED");
  EXPECT_EQ(result.text(26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  // The last command is the caller ID command of the record, FORMATTED on the form, put after AT;
  // a change to its default changes this line.
  EXPECT_EQ(pc_.serial().sent(), "AT Z\rAT\rAT E\rAT H\rAT #cid=1\r");
  // The divisor of a PC serial port is 115200 divided by the baud rate, so 9600 gives 12; the
  // earlier 19200 would have given 6.
  EXPECT_EQ(pc_.serial().divisor(), 12) << "the baud rate on the screen, saved for the test";
  EXPECT_EQ(file_bytes(config_path_).size(), kConfigRecordSize);
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_FALSE(modem_.init_failed);
}

TEST_F(ModemTestTest, AModemThatAnswersErrorFails) {
  // Just this reply differs from the default behaviour, which is the one that passes in the test
  // above.
  const Seen result = test_modem({.callerid_replies = {"ERROR"}});
  EXPECT_EQ(result.text(24, 11, 30), "MODEM INITIALIZATION FAILED!!!");
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_FALSE(modem_.init_failed) << "cleared once the result was shown";
}

// A key half a second into the dialogue, while the modem takes two seconds to answer.
TEST_F(ModemTestTest, AKeyDuringTheTestAbortsItAndSaysSo) {
  ScriptedModem modem(pc_, {.latency_ms = 2000});
  load();
  const std::size_t f3 = press(kKeyF3);
  // Queued directly and not through press(), so it takes no step number and the later keys keep
  // their times. F3 is step 0, due at 60000 ms, and this key comes at 60500 ms.
  pc_.press(kKeySpace, static_cast<std::int64_t>(f3 + 1) * kStepMs + 500);
  // Due at 120000 ms, long after the abort. If the message did not wait for a key, this Enter
  // would move on from MODEM, which the check of the help panel below would show.
  const std::size_t result = press(kKeyEnter);
  leave_without_saving();
  run();
  EXPECT_EQ(seen_before(result).message("MODEM TEST ABORTED"), "MODEM TEST ABORTED");
  EXPECT_EQ(seen_before(result).text(26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  EXPECT_TRUE(seen_before(result + 1).shows_form());
  EXPECT_EQ(seen_before(result + 1).text(kHelpOrigin, 6), "MODEM:") << "Enter only closed the box";
  EXPECT_FALSE(pc_.serial().is_open());
  EXPECT_FALSE(modem_.init_failed);
}

TEST_F(SetupScreenTest, APortThatCannotBeOpenedShowsWhyBeforeTheFailure) {
  // The port's name and the reason, which the message joins with a colon and a blank.
  pc_.serial().fail_open({"/dev/ttyS0", "No such file or directory"});
  load();
  const std::size_t f3 = press(kKeyF3);
  // Two boxes follow one another, the reason and then the usual failure, and each needs a key of
  // its own. With a single Enter the Esc of leaving would be used up on the second box.
  const std::size_t why = press(kKeyEnter);
  const std::size_t result = press(kKeyEnter);
  leave_without_saving();
  run();
  EXPECT_EQ(f3 + 1, why);
  EXPECT_EQ(seen_before(why).message("/dev/ttyS0: No such file or directory"),
            "/dev/ttyS0: No such file or directory");
  EXPECT_EQ(seen_before(result).message("MODEM INITIALIZATION FAILED!!!"),
            "MODEM INITIALIZATION FAILED!!!");
  EXPECT_TRUE(seen_before(result + 1).shows_form());
  EXPECT_FALSE(modem_.init_failed);
}

}  // namespace
}  // namespace kestran
