// The setup screen's drawing and key loop.
//
// The form is drawn from 23 lines of text, line n on row n from column 1, whose "~"
// markers place the fields and whose "@" places the help panel; the positions are
// found again every time the form is drawn, so the text alone decides where things
// stand. Moving between fields redraws only the help panel and the cursor; every
// other action that changes what the form shows sets the redraw flag, and the whole
// form is drawn again before the next key is read.
//
// On a screen of 24 rows the frame is 24 rows high and the key line is on its last
// row: the form's last line (the lower edges of its two bottom boxes, no field in
// it) is left out.
//
// The line editor writes in the attribute in effect when it starts: the normal one
// when the field was reached by moving (the help panel was drawn last), the bright
// one right after a full redraw.
#include "setup/setup_screen.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/file_io.h"
#include "platform/key_codes.h"
#include "platform/platform_error.h"
#include "setup/setup_fields.h"
#include "ui/boxes.h"
#include "ui/line_editor.h"
#include "ui/screen_save.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

constexpr std::string_view kTitle = " KESTRAN-SETUP SCREEN ";
constexpr int kTitleCentreColumn = 40;
constexpr int kTitleRow = 0;
constexpr cp437::ArrowText kKeyLine{
    " F1-HELP F2-SAVE F3-TEST F4-RESET ^v-NEXT/PREV <SPACE>-SELECT/TOGGLE ESC-EXIT "};
static_assert(kKeyLine.view().size() == 78);
constexpr int kFormColumn = 1;
constexpr int kFirstFormRow = 1;
constexpr char kFieldMarker = '~';
constexpr char kHelpMarker = '@';
constexpr std::uint8_t kIntensityBit = 0x08;
constexpr int kStartAtFirstNonBlank = -1;

constexpr std::string_view kSaveQuestionTitle = " KESTRAN, STATUS ";
constexpr std::string_view kSaveQuestion = "SAVE CHANGES Y/[N]";
constexpr std::string_view kEnterResponse = " ENTER RESPONSE ";
constexpr std::string_view kFileUpdated = "CONFIGURATION FILE UPDATED";
constexpr std::string_view kTestPassed = "MODEM INITIALIZATION PASSED";
constexpr std::string_view kTestAborted = "MODEM TEST ABORTED";
constexpr std::string_view kNotSaved = "KESTRAN.CFG NOT SAVED: ";
constexpr std::string_view kNotDeleted = "KESTRAN.CFG NOT DELETED: ";

// The inside of the "MODEM SETUP" heading: form line 1, its columns 2-39.
constexpr int kModemHeadingRow = kFirstFormRow + 1;
constexpr int kModemHeadingColumn = kFormColumn + 2;
constexpr std::size_t kModemHeadingWidth = 38;

// The form, rows 1 to 23, as CP437 bytes.
const std::vector<std::string>& form_lines() {
  static const std::vector<std::string> kLines = cp437_lines({
      " ┌──────────────────────────────────────┬──────────────────────────────────┐",
      " │               MODEM SETUP            │            MISC. SETUP           │",
      " ├──────────────────────────────────────┼──────────────────────────────────┤",
      " │  MODEM     : ~                       │ COLORS  (Back) : ~  (Fore) :     │",
      " │  COM PORT  : ~                       │ RINGER         : ~               │",
      " │  IRQ       : ~                       │ LOG FILE       : ~               │",
      " │  BAUD RATE : ~                       │ PRINTER PORT   : ~               │",
      " └──────────────────────────────────────┴──────────────────────────────────┘",
      " ┌─────────────────────────────────────────────────────────────────────────┐",
      " │                               REPORT FORMAT                             │",
      " ├─────────────────────────────────────────────────────────────────────────┤",
      " │  HEADER       : ~                                                       │",
      " │  FOOTER       : ~                                                       │",
      " └─────────────────────────────────────────────────────────────────────────┘",
      " ┌─────────────────────────────────────┐  ┌────────────────────────────────┐",
      " │           MODEM MESSAGES            │  │           HELP SCREEN          │",
      " ├─────────────────────────────────────┤  ├────────────────────────────────┤",
      " │  FORMATTED [REQUIRED] : ~           │  │ @                              │",
      " │  DATE [0-SYSTEM DATE] : ~           │  │                                │",
      " │  TIME [0-SYSTEM TIME] : ~           │  │                                │",
      " │  NUMBER [REQUIRED]    : ~           │  │                                │",
      " │  NAME [0-DATABASE]    : ~           │  │                                │",
      " └─────────────────────────────────────┘  └────────────────────────────────┘",
  });
  return kLines;
}

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool is_yes(KeyCode key) {
  const std::uint8_t character = key_character(key);
  return character == 'y' || character == 'Y';
}

bool is_background_key(KeyCode key) {
  const std::uint8_t character = key_character(key);
  return character == 'B' || character == 'b';
}

bool is_foreground_key(KeyCode key) {
  const std::uint8_t character = key_character(key);
  return character == 'F' || character == 'f';
}

struct Position {
  int column = 0;
  int row = 0;
};

class SetupScreen {
 public:
  SetupScreen(Ui& ui, Configuration& config, Modem& modem, SerialPort& serial,
              const ManualOpener& view_manual, std::string_view calls_from)
      : ui_(ui),
        config_(config),
        modem_(modem),
        serial_(serial),
        view_manual_(view_manual),
        calls_from_(calls_from) {}

  void run();

 private:
  void draw_form();
  // The form's lines on the rows above `end_row`, recording the markers.
  void draw_form_lines(int end_row);
  void draw_calls_from();
  void draw_help_panel();
  void draw_values();
  void cursor_to_current_field();

  void act_on(KeyCode key);
  void move_to(SetupField field);
  void select();
  void edit_text(const EditableText& text);
  void change_colour(void (*step)(ConfigRecord&));
  void show_manual();
  void save_and_leave();
  void test_modem();
  void reset();
  void ask_and_leave();

  // Writes the record; a failure is shown with its reason and gives false.
  bool save();
  void tell(std::string_view text);

  Position marker(SetupField field) const {
    return markers_[static_cast<std::size_t>(screen_order(field))];
  }

  Ui& ui_;
  Configuration& config_;
  Modem& modem_;
  SerialPort& serial_;
  const ManualOpener& view_manual_;
  std::string_view calls_from_;

  SetupField current_ = SetupField::kModem;
  // Found in the form text each time it is drawn: the "~" in screen order, the "@".
  std::array<Position, kSetupFieldCount> markers_{};
  Position help_origin_{};
  bool redraw_ = false;
  bool leaving_ = false;
};

void SetupScreen::draw_form() {
  const int screen_rows = full_screen_rows(ui_.platform().display.video_state());
  ui_.set_attribute(ui_.attributes.normal);
  ui_.set_pen(0, 0);
  ui_.draw_box(kScreenColumns, screen_rows);
  ui_.set_pen(1, 1);
  ui_.fill_block(kScreenColumns - 2, screen_rows - 2, kBlankCharacter);
  // Below a shorter frame nothing is left that the display would lack a row for.
  ui_.set_pen(0, screen_rows);
  ui_.fill_block(kScreenColumns, kScreenRows - screen_rows, kBlankCharacter);

  ui_.set_attribute(ui_.attributes.reverse);
  ui_.set_pen(kFormColumn, screen_rows - 1);
  ui_.put_text(kKeyLine.view());
  ui_.set_pen(kTitleCentreColumn - static_cast<int>(kTitle.size()) / 2, kTitleRow);
  ui_.put_text(kTitle);

  draw_form_lines(screen_rows - 1);
  draw_calls_from();
  draw_help_panel();
  draw_values();
  cursor_to_current_field();
}

// Calls from another source than the modem: its heading says so, in place of
// "MODEM SETUP" (the modem's values stay, for when it is the source again).
void SetupScreen::draw_calls_from() {
  if (calls_from_.empty()) return;
  const std::string heading = upper_case(calls_from_).substr(0, kModemHeadingWidth);
  ui_.set_attribute(ui_.attributes.normal & static_cast<std::uint8_t>(~kIntensityBit));
  ui_.set_pen(kModemHeadingColumn, kModemHeadingRow);
  ui_.fill_block(static_cast<int>(kModemHeadingWidth), 1, kBlankCharacter);
  ui_.set_pen(kModemHeadingColumn + static_cast<int>((kModemHeadingWidth - heading.size()) / 2),
              kModemHeadingRow);
  ui_.put_text(heading);
}

void SetupScreen::draw_form_lines(int end_row) {
  ui_.set_attribute(ui_.attributes.normal & static_cast<std::uint8_t>(~kIntensityBit));
  int row = kFirstFormRow;
  std::size_t markers_seen = 0;
  for (const std::string& line : form_lines()) {
    if (row >= end_row) break;
    ui_.set_pen(kFormColumn, row);
    ui_.put_text(line);
    for (std::size_t index = 0; index < line.size(); ++index) {
      const Position at{kFormColumn + static_cast<int>(index), row};
      if (line[index] == kFieldMarker && markers_seen < markers_.size()) {
        markers_[markers_seen++] = at;
      } else if (line[index] == kHelpMarker) {
        help_origin_ = at;
      }
    }
    ++row;
  }
}

void SetupScreen::draw_help_panel() {
  ui_.set_attribute(ui_.attributes.normal);
  const HelpLines& lines = help_lines(current_);
  for (int index = 0; index < kHelpLineCount; ++index) {
    std::string line(lines[static_cast<std::size_t>(index)]);
    if (line.size() < kHelpLineWidth) line.resize(kHelpLineWidth, ' ');
    ui_.set_pen(help_origin_.column, help_origin_.row + index);
    ui_.put_text(line);
  }
}

void SetupScreen::draw_values() {
  // The port is one digit: whatever followed it in the file goes.
  config_.record.com_port[1] = '\0';
  ui_.set_attribute(ui_.attributes.bright);
  for (int index = 0; index < kSetupFieldCount; ++index) {
    const auto field = static_cast<SetupField>(index);
    const Position at = marker(field);
    ui_.set_pen(at.column, at.row);
    ui_.put_text(field_value(config_.record, field));
  }
}

void SetupScreen::cursor_to_current_field() {
  const Position at = marker(current_);
  ui_.set_pen(at.column, at.row);
  ui_.place_cursor();
}

void SetupScreen::act_on(KeyCode key) {
  switch (key) {
    case kKeyEnter:
    case kKeyDown:
      move_to(next_field(current_));
      return;
    case kKeyUp:
      move_to(previous_field(current_));
      return;
    case kKeyLeft:
    case kKeyRight:
      redraw_ = true;
      return;
    case kKeySpace:
      select();
      return;
    case kKeyF1:
      show_manual();
      return;
    case kKeyF2:
      save_and_leave();
      return;
    case kKeyF3:
      test_modem();
      return;
    case kKeyF4:
      reset();
      return;
    case kKeyEsc:
      ask_and_leave();
      return;
    default:
      break;
  }
  // The colour keys count only while COLORS is current.
  if (current_ != SetupField::kColors) return;
  if (is_background_key(key)) {
    change_colour(select_next_background);
  } else if (is_foreground_key(key)) {
    change_colour(select_next_foreground);
  }
}

void SetupScreen::move_to(SetupField field) {
  current_ = field;
  draw_help_panel();
  cursor_to_current_field();
}

void SetupScreen::select() {
  redraw_ = true;
  ConfigRecord& record = config_.record;
  if (const std::optional<EditableText> text = editable_text(record, current_)) {
    edit_text(*text);
    return;
  }
  switch (current_) {
    case SetupField::kModem:
      select_next_modem_type(record);
      break;
    case SetupField::kComPort:
      select_next_com_port(record);
      break;
    case SetupField::kIrq:
      select_next_irq(record);
      break;
    case SetupField::kBaudRate:
      select_next_baud_rate(record);
      break;
    case SetupField::kRinger:
      if (toggle_ringer(record)) ring_sound(ui_);
      break;
    case SetupField::kPrinterPort:
      select_next_printer_port(record);
      break;
    default:  // COLORS changes with B and F; Space only redraws
      break;
  }
}

// Editing always starts from an empty field, at the field's marker.
void SetupScreen::edit_text(const EditableText& text) {
  text.text[0] = '\0';
  const Position at = marker(current_);
  ui_.set_pen(at.column, at.row);
  int position = kStartAtFirstNonBlank;
  if (edit_field(ui_, text.text, text.width, position) == kKeyEsc) {
    // Esc leaves the whole screen at once: no question, nothing saved.
    leaving_ = true;
  }
}

void SetupScreen::change_colour(void (*step)(ConfigRecord&)) {
  step(config_.record);
  ui_.attributes = config_.derive_attributes(ui_.video().mode);
  redraw_ = true;
}

void SetupScreen::show_manual() {
  if (view_manual_) {
    view_manual_(kSetupHelpLine);
  } else {
    tell(kManualUnavailable);
  }
  current_ = SetupField::kModem;
  redraw_ = true;
}

// A save that failed keeps the screen, so the settings on it are not lost.
void SetupScreen::save_and_leave() {
  redraw_ = true;
  if (!save()) return;
  tell(kFileUpdated);
  leaving_ = true;
}

void SetupScreen::test_modem() {
  redraw_ = true;
  // The test loads the configuration from the file: without the save it would test
  // the old settings and put them over the ones on the screen.
  if (!save()) return;
  const ModemInitResult result = modem_init(modem_, config_, ui_, serial_);
  serial_.com_close();
  // The dialogue leaves a key pressed during it (" PRESS ANY KEY TO ABORT ") in the
  // queue; taken here, so that it does not also take the result away unseen.
  if (ui_.key_ready()) ui_.read_key();
  if (result == ModemInitResult::kReady) {
    tell(kTestPassed);
  } else {
    tell(modem_.stopped_by_key ? kTestAborted : kModemInitFailedText);
  }
  modem_.init_failed = false;
}

// A file that is not there is already reset; one that stays would load again in
// place of the defaults, so that is said and the settings on the screen are kept.
void SetupScreen::reset() {
  redraw_ = true;
  const std::string& path = config_.config_path();
  if (const auto error = remove_file_if_present(path)) {
    tell(std::string(kNotDeleted) + upper_case(error->reason));
    return;
  }
  ui_.attributes = config_.load_configuration(ui_.video().mode);
}

void SetupScreen::ask_and_leave() {
  message_box(ui_, kSaveQuestionTitle, kSaveQuestion, kEnterResponse);
  if (is_yes(ui_.read_key())) {
    save_and_leave();
  } else {
    leaving_ = true;
  }
}

bool SetupScreen::save() {
  if (const std::optional<PlatformError> error = config_.save_configuration()) {
    tell(std::string(kNotSaved) + upper_case(error->reason));
    return false;
  }
  return true;
}

void SetupScreen::tell(std::string_view text) {
  message_box(ui_, kStatusScreenTitle, text, kPressAnyKey);
  beep(ui_);
  ui_.read_key();
}

void SetupScreen::run() {
  current_ = SetupField::kModem;
  draw_form();
  while (!leaving_) {
    act_on(ui_.read_key());
    if (redraw_) {
      redraw_ = false;
      draw_form();
    }
  }
  restore_screen(ui_);
}

}  // namespace

void setup_screen(Ui& ui, Configuration& config, Modem& modem, SerialPort& serial,
                  const ManualOpener& view_manual, std::string_view calls_from) {
  SetupScreen(ui, config, modem, serial, view_manual, calls_from).run();
}

}  // namespace kestran
