// Frame and page drawing. A page is drawn byte by byte as the line index cuts the
// file: each text row is one slot of the index, read through a small forward
// reader, so a page costs a few reads of a few kilobytes wherever it lies in the
// file, and the hidden rest of an over-long line is skipped without being read.
#include "viewer/page.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kLineFeed = '\n';
constexpr std::uint8_t kTab = '\t';
constexpr std::uint8_t kFirstVisibleByte = 0x20;
using cp437::kLeftArrow;
using cp437::kRightArrow;
constexpr std::uint8_t kCutMark = '!';
constexpr std::uint8_t kHighlightOpen = '[';
constexpr std::uint8_t kHighlightClose = ']';

constexpr int kFrameColumns = kScreenColumns;
constexpr int kInteriorColumn = 1;
constexpr int kInteriorWidth = kFrameColumns - 2;

// Column 78 is the last one a line's text reaches; the "!" and the left arrow go there.
constexpr int kLastTextColumn = 78;
// On 25 rows; on a shorter screen it and every row below it are higher (`rows_left_out`).
constexpr int kPageEndRow = 22;
constexpr int kCurrentLineArrowColumn = 1;
constexpr int kRecordNumberColumn = 2;
// TAB stops: the columns whose number, less 2, is a multiple of 8.
constexpr int kTabOrigin = 2;
constexpr int kTabWidth = 8;

constexpr std::size_t kPageBlockBytes = 4096;
// The bytes of one line looked at before the rest of it is passed over. A line of
// text is far shorter, but a crash-damaged or sparse file may hold a run of control
// bytes, which take no column, as long as the file itself: without this bound a
// page would read all of it on every key.
constexpr std::uint64_t kLineScanBytes = 4096;

struct PageLayout {
  int first_row;
  int text_column;
  int blank_rows;  // rows that redraw_page blanks
};
constexpr PageLayout kCallLogLayout{3, 11, 19};
constexpr PageLayout kManualLayout{1, 3, 22};

const PageLayout& layout_for(std::uint16_t mode) {
  return mode == kViewModeCallLog ? kCallLogLayout : kManualLayout;
}

// The text rows a screen of `screen_rows` lacks against the 80x25 layout.
int rows_left_out(int screen_rows) {
  return kScreenRows - screen_rows;
}

constexpr std::string_view kCallLogTitle = " KESTRAN-PHONE LOG ";
constexpr int kCallLogTitleColumn = 31;
constexpr std::string_view kManualTitle = " KESTRAN ";
constexpr int kManualTitleColumn = 36;
constexpr int kHeadingRow = 2;
constexpr int kHeadingColumn = 1;
constexpr std::string_view kCallLogHeading =
    " RECORD   DATE        TIME        NUMBER           NAME                       ";
constexpr int kFirstKeyRow = 22;
constexpr int kSecondKeyRow = 23;
constexpr std::string_view kCallLogKeys =
    "  Function Keys : F1-Help    F2-Print     F3-Mark for Delete     F4-Delete ALL ";

constexpr cp437::ArrowText kCallLogMoreKeys{
    "  F7-Phone Book  F8-Block Caller  [Home]  [End]  [PgUp]  [PgDn]  v ^  ESC-Exit "};
constexpr cp437::ArrowText kManualKeys{
    "  F2-Print Manual  [Home]  [End]  [PgUp]  [PgDn]  v  ^               ESC-Exit  "};
static_assert(kCallLogHeading.size() == 78);
static_assert(kCallLogKeys.size() == 79 && kCallLogMoreKeys.view().size() == 79 &&
              kManualKeys.view().size() == 79);

// The reverse attribute without blink: the normal attribute's halves exchanged.
std::uint8_t title_attribute(std::uint8_t normal) {
  constexpr std::uint8_t kBlinkCleared = 0x7F;
  return static_cast<std::uint8_t>(((normal << 4) | (normal >> 4)) & kBlinkCleared);
}

void put_text_at(Ui& ui, int column, int row, std::string_view text) {
  ui.set_pen(column, row);
  ui.put_text_n(text.data(), static_cast<int>(text.size()));
}

// Writes one character elsewhere and comes back to the text position and attribute.
void put_char_at(Ui& ui, int column, int row, std::uint8_t character, std::uint8_t attribute) {
  const Pen text_pen = ui.pen;
  ui.set_pen(column, row);
  ui.set_attribute(attribute);
  ui.put_char(character);
  ui.pen = text_pen;
}

// Bytes of the file from one offset on, read forward a block at a time.
class PageReader {
 public:
  PageReader(const ViewedFile& file, std::uint64_t start) : file_(file), position_(start) {}

  std::uint64_t position() const { return position_; }
  // The next byte, or -1 at the end of the file or after a failed read.
  int next() {
    if (position_ < block_start_ || position_ >= block_start_ + block_size_) {
      const std::int64_t count = file_.read_at(position_, block_.data(), block_.size());
      if (count <= 0) return -1;
      block_start_ = position_;
      block_size_ = static_cast<std::uint64_t>(count);
    }
    return static_cast<std::uint8_t>(block_[static_cast<std::size_t>(position_++ - block_start_)]);
  }
  void skip_to(std::uint64_t offset) { position_ = offset; }

 private:
  const ViewedFile& file_;
  std::array<char, kPageBlockBytes> block_{};
  std::uint64_t block_start_ = 0;
  std::uint64_t block_size_ = 0;
  std::uint64_t position_;
};

// In the call log, a row that shows anything starts with its record number
// (reverse when marked), and the current line's row with the right arrow.
void number_row(Ui& ui, const LineIndex& index, std::int64_t line, bool current_line) {
  const int row = ui.pen.row;
  if (current_line)
    put_char_at(ui, kCurrentLineArrowColumn, row, kRightArrow, ui.attributes.bright);
  char number[24];
  std::snprintf(number, sizeof number, "%06" PRId64, line);
  const Pen text_pen = ui.pen;
  ui.set_attribute(index.marked(line) ? ui.attributes.reverse : ui.attributes.normal);
  put_text_at(ui, kRecordNumberColumn, row, number);
  ui.pen = text_pen;
  ui.set_attribute(ui.attributes.normal);
}

// Draws one slot of the index on the pen's row, from its first byte through the
// line end (CR, or a lone LF) that ends it; the pen then stands at the next row's
// text column. False when the file's bytes ran out first (the last slot, which has
// no line end, or a failed read). At most kLineScanBytes of a line are looked at:
// a line that goes on past them, or past column 78, ends in "!" at column 78 and
// its reader goes straight on to its line end.
bool draw_line(Ui& ui, std::uint16_t mode, const LineIndex& index, std::int64_t line,
               PageReader& reader) {
  const PageLayout& layout = layout_for(mode);
  const bool call_log = mode == kViewModeCallLog;
  const int row = ui.pen.row;
  const bool current_line = row == layout.first_row;
  const bool last_slot = line == index.line_count() - 1;
  const std::uint64_t line_start = reader.position();
  // The last slot runs to the end of what was indexed: lines appended since are
  // shown once the index has taken them in.
  const std::uint64_t line_end = last_slot ? index.indexed_bytes() : index.offset(line + 1);
  bool numbered = false;
  bool cut = false;

  while (reader.position() < line_end) {
    if (!cut && reader.position() - line_start >= kLineScanBytes) {
      if (call_log && !numbered) number_row(ui, index, line, current_line);
      numbered = true;
      ui.set_pen(kLastTextColumn, row);
      ui.put_char(kCutMark);
      cut = true;
      if (last_slot) return false;
      reader.skip_to(line_end - 1);
      continue;
    }
    const int byte = reader.next();
    if (byte < 0) return false;
    if ((byte == kCarriageReturn || byte == kLineFeed) && reader.position() == line_end) {
      if (call_log && current_line)
        put_char_at(ui, kLastTextColumn, row, kLeftArrow, ui.attributes.bright);
      ui.set_pen(layout.text_column, row + 1);
      return true;
    }
    if (cut) continue;
    if (byte == kTab) {
      if (ui.pen.column >= kLastTextColumn) continue;
      do {
        ui.put_char(kBlankCharacter);
      } while (ui.pen.column < kLastTextColumn && (ui.pen.column - kTabOrigin) % kTabWidth != 0);
      continue;
    }
    if (byte < kFirstVisibleByte) continue;  // an LF within a line, the other control bytes

    if (ui.pen.column >= kLastTextColumn) {
      ui.set_pen(kLastTextColumn, row);
      ui.put_char(kCutMark);
      cut = true;
      // Nothing after the "!" shows: straight on to the line end, if the line has one.
      if (last_slot) return false;
      reader.skip_to(line_end - 1);
      continue;
    }
    if (call_log && !numbered) {
      number_row(ui, index, line, current_line);
      numbered = true;
    }
    if (!call_log && byte == kHighlightOpen) {
      ui.set_attribute(ui.attributes.bright);
    } else if (!call_log && byte == kHighlightClose) {
      ui.set_attribute(ui.attributes.normal);
    } else {
      ui.put_char(static_cast<std::uint8_t>(byte));
    }
  }
  return false;
}

}  // namespace

void draw_viewer_frame(Ui& ui, std::uint16_t mode, int screen_rows) {
  const std::uint8_t normal = ui.attributes.normal;
  const int shift = rows_left_out(screen_rows);
  ui.set_attribute(normal);
  ui.set_pen(0, 0);
  ui.draw_box(kFrameColumns, screen_rows);
  ui.set_pen(kInteriorColumn, 1);
  ui.fill_block(kInteriorWidth, screen_rows - 2, kBlankCharacter);
  // Below a shorter frame nothing is left that the display would lack a row for.
  ui.set_pen(0, screen_rows);
  ui.fill_block(kFrameColumns, kScreenRows - screen_rows, kBlankCharacter);

  ui.set_attribute(title_attribute(normal));
  if (mode == kViewModeCallLog) {
    put_text_at(ui, kCallLogTitleColumn, 0, kCallLogTitle);
    put_text_at(ui, kHeadingColumn, kHeadingRow, kCallLogHeading);
    put_text_at(ui, 0, kFirstKeyRow - shift, kCallLogKeys);
    put_text_at(ui, 0, kSecondKeyRow - shift, kCallLogMoreKeys.view());
  } else {
    put_text_at(ui, kManualTitleColumn, 0, kManualTitle);
    put_text_at(ui, 0, kSecondKeyRow - shift, kManualKeys.view());
  }
  ui.set_attribute(normal);
}

void draw_page(Ui& ui, std::uint16_t mode, const ViewedFile& file, const LineIndex& index,
               int screen_rows) {
  const PageLayout& layout = layout_for(mode);
  const int page_end_row = kPageEndRow - rows_left_out(screen_rows);
  ui.set_pen(layout.text_column, layout.first_row);
  std::int64_t line = index.top_line;
  if (line < 0 || line >= index.line_count()) return;
  PageReader reader(file, index.offset(line));
  for (; line < index.line_count() && ui.pen.row < page_end_row; ++line) {
    if (!draw_line(ui, mode, index, line, reader)) break;
  }
}

void redraw_page(Ui& ui, std::uint16_t mode, const ViewedFile& file, const LineIndex& index,
                 int screen_rows) {
  const PageLayout& layout = layout_for(mode);
  ui.set_pen(kInteriorColumn, layout.first_row);
  ui.fill_block(kInteriorWidth, layout.blank_rows - rows_left_out(screen_rows), kBlankCharacter);
  draw_page(ui, mode, file, index, screen_rows);
}

int page_lines(std::uint16_t mode, int screen_rows) {
  return kPageEndRow - rows_left_out(screen_rows) - layout_for(mode).first_row;
}

}  // namespace kestran
