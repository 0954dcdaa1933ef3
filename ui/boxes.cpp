// The standard message box and the progress box: one frame at columns 17-61,
// rows 9-13, with the title on the top frame row and the bottom line on the bottom
// frame row in the reverse attribute, and the texts between them centred on
// column 39. A text or reason wider than the box is wrapped at its blanks onto
// the rows inside the frame, and only what still does not fit is cut, with "...";
// a box with a reason grows upwards as far as row 3 to hold a long one.
#include "ui/boxes.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestran {
namespace {

constexpr int kBoxLeft = 17;
constexpr int kBoxTop = 9;
constexpr int kBoxWidth = 45;
constexpr int kBoxHeight = 5;
constexpr int kBoxBottom = kBoxTop + kBoxHeight - 1;
constexpr int kCentreColumn = 39;
constexpr int kTextRow = 11;
constexpr int kReasonRow = kBoxBottom - 1;
constexpr std::size_t kInteriorWidth = kBoxWidth - 2;
constexpr std::size_t kInteriorRows = kBoxHeight - 2;
// A box with a long reason grows upwards, its bottom line staying on row 13, up to
// this many rows inside the frame (its top on row 3).
constexpr std::size_t kMostInteriorRows = 9;
constexpr std::string_view kCutMark = "...";
constexpr char kBlank = ' ';
// The progress box's three lines: the first centred, the others from column 20.
constexpr int kProgressFirstRow = 10;
constexpr int kProgressLeftColumn = 20;

// The text as `put_text` writes it: up to its first zero byte.
std::string_view shown_part(std::string_view text) {
  const std::size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

void put_centred(Ui& ui, std::string_view text, int row, std::uint8_t attribute) {
  text = shown_part(text);
  ui.set_attribute(attribute);
  ui.set_pen(kCentreColumn - static_cast<int>(text.size()) / 2, row);
  ui.put_text(text);
}

void put_left(Ui& ui, std::string_view text, int row, std::uint8_t attribute) {
  ui.set_attribute(attribute);
  ui.set_pen(kProgressLeftColumn, row);
  ui.put_text(text);
}

// A text broken into the rows it is shown on.
struct WrappedText {
  std::array<std::string, kMostInteriorRows> rows;
  std::size_t count = 0;
};

std::string_view without_blanks_around(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Where a row of `rest` (longer than a row) ends: at the last blank that fits,
// unless the word after it is wider than a row itself (a path), which then fills
// the row and goes on on the next.
std::size_t row_end(std::string_view rest) {
  const std::size_t blank = rest.rfind(kBlank, kInteriorWidth);
  if (blank == std::string_view::npos) return kInteriorWidth;
  const std::size_t next_blank = rest.find(kBlank, blank + 1);
  const std::size_t word_end = next_blank == std::string_view::npos ? rest.size() : next_blank;
  return word_end - blank - 1 > kInteriorWidth ? kInteriorWidth : blank;
}

// Breaks the text at blanks into lines of at most the interior width (a word wider
// than that is broken inside), onto at most `max_rows` rows; the last row of a
// text that needs more ends in "...".
WrappedText wrap(std::string_view text, std::size_t max_rows) {
  WrappedText wrapped;
  std::string_view rest = without_blanks_around(shown_part(text));
  max_rows = std::min(max_rows, kMostInteriorRows);
  while (!rest.empty() && wrapped.count < max_rows) {
    std::string_view line = rest;
    if (rest.size() > kInteriorWidth) line = rest.substr(0, row_end(rest));
    rest = without_blanks_around(rest.substr(line.size()));
    wrapped.rows[wrapped.count++] = std::string(without_blanks_around(line));
  }
  if (!rest.empty() && wrapped.count > 0) {
    std::string& last = wrapped.rows[wrapped.count - 1];
    last.resize(std::min(last.size(), kInteriorWidth - kCutMark.size()));
    last += kCutMark;
  }
  return wrapped;
}

void put_rows(Ui& ui, const WrappedText& text, int first_row) {
  for (std::size_t i = 0; i < text.count; ++i) {
    put_centred(ui, text.rows[i], first_row + static_cast<int>(i), ui.attributes.normal);
  }
}

// The frame and its blanked interior, in the normal attribute, from row `top` to
// the bottom frame row.
void draw_empty_box(Ui& ui, int top = kBoxTop) {
  ui.set_attribute(ui.attributes.normal);
  ui.set_pen(kBoxLeft, top);
  ui.draw_box(kBoxWidth, kBoxBottom - top + 1);
  ui.set_pen(kBoxLeft + 1, top + 1);
  ui.fill_block(kBoxWidth - 2, kBoxBottom - top - 1, kBlankCharacter);
}

void draw_message_frame(Ui& ui, std::string_view title, std::string_view bottom_line,
                        int top = kBoxTop) {
  draw_empty_box(ui, top);
  put_centred(ui, title, top, ui.attributes.reverse);
  put_centred(ui, bottom_line, kBoxBottom, ui.attributes.reverse);
}

}  // namespace

void message_box(Ui& ui, std::string_view title, std::string_view text,
                 std::string_view bottom_line) {
  draw_message_frame(ui, title, bottom_line);
  // One row on the text row; more grow upwards as far as the frame allows.
  const WrappedText rows = wrap(text, kInteriorRows);
  const int above = rows.count > 0 ? static_cast<int>(rows.count - 1) / 2 : 0;
  put_rows(ui, rows, kTextRow - above);
  ui.set_attribute(ui.attributes.normal);
}

void message_box_with_reason(Ui& ui, std::string_view title, std::string_view text,
                             std::string_view reason, std::string_view bottom_line) {
  // The reason keeps the last interior row and the ones above it that it needs,
  // the box growing upwards beyond the usual three; the text keeps at least one
  // row, on the text row while the reason has one.
  const WrappedText reason_rows = wrap(reason, kMostInteriorRows - 1);
  const std::size_t text_room =
      reason_rows.count < kInteriorRows ? kInteriorRows - reason_rows.count : 1;
  const WrappedText text_rows = wrap(text, text_room);
  const int rows = static_cast<int>(text_rows.count + reason_rows.count);
  const int first_row = std::min(kTextRow, kReasonRow - rows + 1);
  draw_message_frame(ui, title, bottom_line, std::min(kBoxTop, first_row - 1));
  put_rows(ui, text_rows, first_row);
  put_rows(ui, reason_rows, kReasonRow - static_cast<int>(reason_rows.count) + 1);
  ui.set_attribute(ui.attributes.normal);
}

void progress_box(Ui& ui, std::string_view title, std::string_view line1, std::string_view line2,
                  std::string_view line3) {
  draw_empty_box(ui);
  put_centred(ui, title, kBoxTop, ui.attributes.reverse);
  put_centred(ui, line1, kProgressFirstRow, ui.attributes.normal);
  put_left(ui, line2, kProgressFirstRow + 1, ui.attributes.normal);
  put_left(ui, line3, kProgressFirstRow + 2, ui.attributes.normal);
  // Unlike the message box, this leaves the attribute at reverse.
  put_centred(ui, kPressAnyKeyToAbort, kBoxBottom, ui.attributes.reverse);
}

}  // namespace kestran
