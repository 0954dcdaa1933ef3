// The standard message box and the progress box: one frame at columns 17-61,
// rows 9-13, with the title on the top frame row and the bottom line on the bottom
// frame row in the reverse attribute, and the texts between them centred on
// column 39. Texts are not shortened; one longer than the box runs over its frame.
#include "ui/boxes.h"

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

// The frame and its blanked interior, in the normal attribute.
void draw_empty_box(Ui& ui) {
  ui.set_attribute(ui.attributes.normal);
  ui.set_pen(kBoxLeft, kBoxTop);
  ui.draw_box(kBoxWidth, kBoxHeight);
  ui.set_pen(kBoxLeft + 1, kBoxTop + 1);
  ui.fill_block(kBoxWidth - 2, kBoxHeight - 2, kBlankCharacter);
}

}  // namespace

void message_box(Ui& ui, std::string_view title, std::string_view text,
                 std::string_view bottom_line) {
  draw_empty_box(ui);
  put_centred(ui, title, kBoxTop, ui.attributes.reverse);
  put_centred(ui, text, kTextRow, ui.attributes.normal);
  put_centred(ui, bottom_line, kBoxBottom, ui.attributes.reverse);
  ui.set_attribute(ui.attributes.normal);
}

void message_box_with_reason(Ui& ui, std::string_view title, std::string_view text,
                             std::string_view reason, std::string_view bottom_line) {
  message_box(ui, title, text, bottom_line);
  put_centred(ui, reason.substr(0, kInteriorWidth), kReasonRow, ui.attributes.normal);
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
