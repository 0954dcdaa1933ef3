// The phone book editor's window, list and keys.
//
// The window is drawn from a template of 19 lines whose markers give the list's
// place: the first "[" stands just before the name column on the first list row,
// the second just before the number column; both are drawn as blanks. "!" and the
// left arrow are the two pointers at the current entry, in the bright attribute.
// The list has 11 rows; row i of the list shows entry `current_entry + i` after a
// full redraw, and scrolling keeps that so without drawing the rows again.
//
// Only the first list row is ever edited: adding blanks the list and runs the
// dialogue there, editing runs it over the current entry. An add counts up to the
// table's 50 entries; on a full book it says so instead of opening the dialogue.
#include "phonebook/phone_book_editor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "platform/cp437.h"
#include "ui/boxes.h"
#include "ui/line_editor.h"
#include "ui/screen_save.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

constexpr int kWindowColumn = 5;
constexpr int kWindowFirstRow = 2;
constexpr int kListRows = 11;
constexpr int kLastListRowOffset = kListRows - 1;
// What the dialogue blanks: one column more than each area the list uses.
constexpr int kNameBlankWidth = kNameWidth + 1;
constexpr std::size_t kDashedGroup1 = 3;
constexpr std::size_t kDashedGroup2 = 3;
constexpr std::size_t kDashedGroup3 = 4;
constexpr std::size_t kDashedNumberLength = kDashedGroup1 + kDashedGroup2 + kDashedGroup3;
constexpr char kDash = '-';
constexpr int kStartAtFirstNonBlank = -1;

constexpr char kFieldMarker = '[';
constexpr char kPointerMarker = '!';
using cp437::kLeftArrow;
using cp437::kRightArrow;

constexpr char kNamePatternMark = '=';

// What tells the two books apart on the screen.
struct BookLabels {
  std::string_view file_name;    // as the messages name it
  std::string_view full;         // when the table holds all it can count
  std::string_view title;        // on the title row, centred
  std::string_view name_column;  // the headings, centred over their columns
  std::string_view number_column;
  std::string_view switch_key;  // on the bottom frame row
};
constexpr BookLabels kPhoneBookLabels{"NAMES.DAT",          "THE PHONE BOOK IS FULL",
                                      "KESTRAN-PHONE BOOK", "CALLERS NAME",
                                      "PHONE NUMBER",       " F6-Blocked Callers "};
constexpr BookLabels kBlockListLabels{
    "BLOCKED.DAT", "THE BLOCK LIST IS FULL", "KESTRAN-BLOCKED CALLERS",
    "NOTE",        "NUMBER OR =NAME",        " F6-Phone Book "};
constexpr std::string_view kNotSaved = " NOT SAVED: ";
constexpr std::string_view kNotRead = " CANNOT BE READ: ";
// The template's rows and columns the labels go on, from the window's corner.
constexpr int kTitleRowOffset = 1;
constexpr int kHeadingRowOffset = 3;
constexpr int kBottomRowOffset = 18;
constexpr int kInteriorOffset = 1;
constexpr int kInteriorWidth = 68;
constexpr int kNameHeadingWidth = 46;
constexpr int kNumberHeadingOffset = kNameHeadingWidth + 2;
constexpr int kNumberHeadingWidth = 21;
constexpr int kSwitchKeyOffset = 4;

// The window, top to bottom, as CP437 bytes.
const std::vector<std::string>& window_template() {
  static const std::vector<std::string> kLines = cp437_lines({
      "█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█",
      "█                           KESTRAN-PHONE BOOK                       █",
      "█──────────────────────────────────────────────┬─────────────────────█",
      "█                 CALLERS NAME                 │    PHONE NUMBER     █",
      "█──────────────────────────────────────────────┼─────────────────────█",
      "█![                                            │   [                \x1B\u2588",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█                                              │                     █",
      "█──────────────────────────────────────────────┴─────────────────────█",
      "█ F1-Help  F2-Add  F3-Edit  F4-Mark for Delete  F5-Print   ESC - Exit█",
      "█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█",
  });
  return kLines;
}

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

class PhoneBookEditor {
 public:
  PhoneBookEditor(Ui& ui, PhoneBook& book, const std::string& path,
                  const PhoneBookEditorServices& services)
      : ui_(ui),
        phone_book_(book),
        phone_book_path_(path),
        book_(&book),
        path_(&path),
        services_(services) {}

  std::optional<PlatformError> run();

 private:
  void draw_phone_book_frame();
  void draw_labels();
  void put_centred(int column_offset, int row_offset, int width, std::string_view text);
  // Reads the book shown into its table; the error (the user told) when it cannot be.
  std::optional<PlatformError> load();
  void switch_books();
  bool showing_block_list() const { return book_ != &phone_book_; }
  const BookLabels& labels() const {
    return showing_block_list() ? kBlockListLabels : kPhoneBookLabels;
  }
  int number_width() const { return book_->number_width; }
  void draw_entries(int first);
  void draw_number(const PhoneBookEntry& entry);
  void scroll_entries(int rows);
  void redraw_entry(int index, int row);
  KeyCode edit_entry(PhoneBookEntry& entry, bool exists);

  // Frame and list from `first`, which becomes the current entry.
  void redraw_from(int first);
  void cursor_to_first_row();
  // Saves the book; a failure is shown and given back.
  std::optional<PlatformError> save();
  void tell(std::string_view text);

  void add_entry();
  void show_manual();
  void print_book();
  void move_up();
  void move_down();
  void page_up();
  void page_down();
  void go_to_end();
  void toggle_mark();

  PhoneBookEntry& slot(int index) { return book_->slot(index); }
  int entry_count() const { return book_->entry_count; }

  Ui& ui_;
  PhoneBook& phone_book_;
  const std::string& phone_book_path_;
  PhoneBook block_list_{kBlockListCapacity, kPatternWidth, kBlockListReadLimit};
  PhoneBook* book_;          // the book shown
  const std::string* path_;  // and its file
  const PhoneBookEditorServices& services_;
  int current_entry_ = 0;
  // Found in the template while the window is drawn.
  int name_column_ = 0;
  int number_column_ = 0;
  int first_list_row_ = 0;
};

void PhoneBookEditor::draw_phone_book_frame() {
  const Attributes& attributes = ui_.attributes;
  ui_.set_attribute(attributes.normal);
  int markers_seen = 0;
  int row = kWindowFirstRow;
  for (const std::string& line : window_template()) {
    ui_.set_pen(kWindowColumn, row);
    for (const char c : line) {
      const auto character = static_cast<std::uint8_t>(c);
      if (c == kFieldMarker) {
        ui_.put_char(kBlankCharacter);
        if (markers_seen++ == 0) {
          name_column_ = ui_.pen.column;
          first_list_row_ = row;
        } else {
          number_column_ = ui_.pen.column;
        }
      } else if (c == kPointerMarker || character == kLeftArrow) {
        ui_.set_attribute(attributes.bright);
        ui_.put_char(c == kPointerMarker ? kRightArrow : kLeftArrow);
        ui_.set_attribute(attributes.normal);
      } else {
        ui_.put_char(character);
      }
    }
    ++row;
  }
  draw_labels();
}

void PhoneBookEditor::put_centred(int column_offset, int row_offset, int width,
                                  std::string_view text) {
  ui_.set_pen(kWindowColumn + column_offset, kWindowFirstRow + row_offset);
  ui_.repeat_char(kBlankCharacter, width);
  const int length = static_cast<int>(text.size());
  ui_.set_pen(kWindowColumn + column_offset + (width - length) / 2, kWindowFirstRow + row_offset);
  ui_.put_text(text);
}

// The template is the phone book's; the block list has its own title and headings.
// The key that switches books stands on the bottom frame row, as a box's bottom
// line does.
void PhoneBookEditor::draw_labels() {
  if (showing_block_list()) {
    put_centred(kInteriorOffset, kTitleRowOffset, kInteriorWidth, labels().title);
    put_centred(kInteriorOffset, kHeadingRowOffset, kNameHeadingWidth, labels().name_column);
    put_centred(kNumberHeadingOffset, kHeadingRowOffset, kNumberHeadingWidth,
                labels().number_column);
  }
  if (services_.block_list_path.empty()) return;
  ui_.set_attribute(ui_.attributes.reverse);
  ui_.set_pen(kWindowColumn + kSwitchKeyOffset, kWindowFirstRow + kBottomRowOffset);
  ui_.put_text(labels().switch_key);
  ui_.set_attribute(ui_.attributes.normal);
}

void PhoneBookEditor::draw_number(const PhoneBookEntry& entry) {
  const std::string_view number = field_text(entry.number);
  if (number.size() != kDashedNumberLength) {
    ui_.put_text(number);
    return;
  }
  ui_.put_text(number.substr(0, kDashedGroup1));
  ui_.put_char(kDash);
  ui_.put_text(number.substr(kDashedGroup1, kDashedGroup2));
  ui_.put_char(kDash);
  ui_.put_text(number.substr(kDashedGroup1 + kDashedGroup2, kDashedGroup3));
}

void PhoneBookEditor::draw_entries(int first) {
  ui_.set_attribute(ui_.attributes.normal);
  const int end = std::min(entry_count(), first + kListRows);
  for (int index = first; index < end; ++index) {
    const int row = first_list_row_ + index - first;
    ui_.set_pen(name_column_, row);
    ui_.put_text(field_text(slot(index).name));
    ui_.set_pen(number_column_, row);
    draw_number(slot(index));
  }
}

void PhoneBookEditor::scroll_entries(int rows) {
  ui_.set_pen(name_column_, first_list_row_);
  ui_.scroll_block(kNameWidth, kListRows, rows);
  ui_.set_pen(number_column_, first_list_row_);
  ui_.scroll_block(number_width(), kListRows, rows);
}

// A row drawn on its own shows the entry's mark; the full redraw does not.
void PhoneBookEditor::redraw_entry(int index, int row) {
  const PhoneBookEntry& entry = slot(index);
  ui_.set_attribute(entry.marked != 0 ? ui_.attributes.bright : ui_.attributes.normal);
  ui_.set_pen(name_column_, row);
  ui_.put_text(field_text(entry.name));
  ui_.set_pen(number_column_, row);
  draw_number(entry);
  ui_.set_attribute(ui_.attributes.normal);
}

// The name is edited in place, so its changes stand whatever key ends the
// dialogue; the number is taken over only once the name was ended with Enter.
KeyCode PhoneBookEditor::edit_entry(PhoneBookEntry& entry, bool exists) {
  const Attributes& attributes = ui_.attributes;
  ui_.set_attribute(attributes.reverse);
  ui_.set_pen(name_column_, first_list_row_);
  int position = kStartAtFirstNonBlank;
  const KeyCode name_key = edit_field(ui_, entry.name, kNameWidth, position);

  ui_.set_attribute(attributes.normal);
  ui_.set_pen(name_column_, first_list_row_);
  ui_.repeat_char(kBlankCharacter, kNameBlankWidth);
  ui_.set_pen(name_column_, first_list_row_);
  ui_.put_text(field_text(entry.name));
  if (name_key != kKeyEnter) return name_key;

  // The number field is as wide as the book's numbers: a ten-digit number typed
  // with its two dashes, which are then left out, fits names.dat's 12 characters.
  const int width = number_width();
  const int blank_width = width + 1;
  ui_.set_pen(number_column_, first_list_row_);
  ui_.repeat_char(kBlankCharacter, blank_width);

  char work[kPatternWidth + 1] = {};
  const auto field_width = static_cast<std::size_t>(width);
  if (exists) {
    const std::string_view stored = field_text(entry.number);
    std::memcpy(work, stored.data(), std::min(stored.size(), field_width));
    position = kStartAtFirstNonBlank;
  } else {
    std::memset(work, kBlankCharacter, field_width);
    position = 0;
  }
  ui_.set_attribute(attributes.reverse);
  ui_.set_pen(number_column_, first_list_row_);
  const KeyCode number_key = edit_field(ui_, work, width, position);

  // The receiver compares numbers character by character with what the modem
  // sends, which has no dashes; a name pattern keeps its text as typed.
  const std::string_view typed = field_text(work);
  const bool name_pattern = typed.starts_with(kNamePatternMark);
  std::size_t length = 0;
  for (const char c : typed) {
    if (name_pattern || c != kDash) entry.number[length++] = c;
  }
  entry.number[length] = '\0';

  ui_.set_attribute(attributes.normal);
  ui_.set_pen(number_column_, first_list_row_);
  ui_.repeat_char(kBlankCharacter, blank_width);
  ui_.set_pen(number_column_, first_list_row_);
  draw_number(entry);
  entry.marked = 0;
  return number_key;
}

void PhoneBookEditor::redraw_from(int first) {
  draw_phone_book_frame();
  draw_entries(first);
  current_entry_ = first;
}

void PhoneBookEditor::cursor_to_first_row() {
  ui_.set_pen(name_column_, first_list_row_);
  ui_.place_cursor();
}

void PhoneBookEditor::tell(std::string_view text) {
  message_box(ui_, kStatusScreenTitle, text, kPressAnyKey);
  beep(ui_);
  ui_.read_key();
}

std::optional<PlatformError> PhoneBookEditor::save() {
  std::optional<PlatformError> error = save_phone_book(*book_, *path_);
  if (error)
    tell(std::string(labels().file_name) + std::string(kNotSaved) + upper_case(error->reason));
  return error;
}

std::optional<PlatformError> PhoneBookEditor::load() {
  // A book that cannot be created shows as empty; the save then says why.
  create_phone_book_if_missing(*path_);
  std::optional<PlatformError> error = load_phone_book_file(*book_, *path_);
  if (error) {
    tell(std::string(labels().file_name) + std::string(kNotRead) + upper_case(error->reason));
  } else if (book_->cut_file_size != 0) {
    tell(std::string(labels().file_name) + " HOLDS MORE THAN " + std::to_string(book_->read_limit) +
         " BYTES: ONLY THOSE ARE SHOWN, THE REST IS LEFT OUT AND THE BOOK IS NOT SAVED");
    draw_phone_book_frame();
  }
  return error;
}

// A book that cannot be saved stays on the screen: leaving it would lose its changes.
// The other book, when it cannot be read, is not shown: saving it would replace the
// unread file by an empty one.
void PhoneBookEditor::switch_books() {
  if (services_.block_list_path.empty() || save()) return;
  PhoneBook* const previous_book = book_;
  const std::string* const previous_path = path_;
  const bool to_block_list = !showing_block_list();
  book_ = to_block_list ? &block_list_ : &phone_book_;
  path_ = to_block_list ? &services_.block_list_path : &phone_book_path_;
  if (load()) {
    book_ = previous_book;
    path_ = previous_path;
  }
  redraw_from(0);
}

// A full book says so before anything is typed: an entry the table cannot count
// would be shown and then lost.
void PhoneBookEditor::add_entry() {
  if (entry_count() >= book_->capacity) {
    tell(labels().full);
    redraw_from(current_entry_);
    return;
  }
  scroll_entries(kListRows);
  PhoneBookEntry& entry = slot(entry_count());
  entry.number[0] = '\0';
  entry.name[0] = '\0';
  if (edit_entry(entry, false) == kKeyEnter) {
    ++book_->entry_count;
    current_entry_ = entry_count() - 1;
  }
  cursor_to_first_row();
}

void PhoneBookEditor::show_manual() {
  save();
  if (services_.view_manual) {
    services_.view_manual(showing_block_list() ? kBlockListHelpLine : kPhoneBookHelpLine);
  } else {
    tell(kManualUnavailable);
  }
  create_phone_book_if_missing(*path_);
  redraw_from(0);
}

// A book that could not be saved is not printed: the file holds the old book.
void PhoneBookEditor::print_book() {
  const bool saved = !save().has_value();
  if (!services_.print_phone_book) {
    tell(kPrintingUnavailable);
  } else if (saved) {
    services_.print_phone_book(*path_);
  }
  create_phone_book_if_missing(*path_);
  redraw_from(0);
}

void PhoneBookEditor::move_up() {
  if (current_entry_ <= 0) return;
  --current_entry_;
  scroll_entries(-1);
  redraw_entry(current_entry_, first_list_row_);
}

void PhoneBookEditor::move_down() {
  if (current_entry_ >= entry_count() - 1) return;
  ++current_entry_;
  scroll_entries(1);
  const int last_row_entry = current_entry_ + kLastListRowOffset;
  if (last_row_entry < entry_count()) {
    redraw_entry(last_row_entry, first_list_row_ + kLastListRowOffset);
  }
}

void PhoneBookEditor::page_up() {
  redraw_from(std::max(current_entry_ - kListRows, 0));
}

void PhoneBookEditor::page_down() {
  const int last = entry_count() - 1;
  if (last < kListRows) return;
  redraw_from(std::min(current_entry_ + kListRows, last));
}

void PhoneBookEditor::go_to_end() {
  if (entry_count() == 0) return;
  redraw_from(entry_count() - 1);
}

void PhoneBookEditor::toggle_mark() {
  if (entry_count() == 0) return;
  PhoneBookEntry& entry = slot(current_entry_);
  entry.marked = entry.marked != 0 ? 0 : 1;
  redraw_entry(current_entry_, first_list_row_);
}

std::optional<PlatformError> PhoneBookEditor::run() {
  ui_.set_attribute(ui_.attributes.normal);
  draw_phone_book_frame();
  if (std::optional<PlatformError> error = load()) {
    // Going on would replace the unread book by an empty one.
    restore_screen(ui_);
    return error;
  }
  current_entry_ = 0;
  draw_entries(0);

  for (;;) {
    switch (ui_.read_key()) {
      case kKeyF1:
        show_manual();
        break;
      case kKeyF2:
        add_entry();
        break;
      case kKeyF3:
        edit_entry(slot(current_entry_), true);
        cursor_to_first_row();
        break;
      case kKeyF4:
        toggle_mark();
        break;
      case kKeyF5:
        print_book();
        break;
      case kKeyF6:
        switch_books();
        break;
      case kKeyHome:
        redraw_from(0);
        break;
      case kKeyUp:
        move_up();
        break;
      case kKeyPageUp:
        page_up();
        break;
      case kKeyEnd:
        go_to_end();
        break;
      case kKeyDown:
        move_down();
        break;
      case kKeyPageDown:
        page_down();
        break;
      case kKeyEsc: {
        std::optional<PlatformError> error = save();
        restore_screen(ui_);
        return error;
      }
      default:
        break;
    }
  }
}

}  // namespace

std::optional<PlatformError> edit_phone_book(Ui& ui, PhoneBook& book,
                                             const std::string& phone_book_path,
                                             const PhoneBookEditorServices& services) {
  return PhoneBookEditor(ui, book, phone_book_path, services).run();
}

}  // namespace kestran
