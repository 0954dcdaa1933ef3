// The pen's drawing primitives and the keyboard and time primitives, on top of the
// platform's screen, keyboard, clock and speaker.
//
// Every cell is addressed by its linear offset row * 80 + column, as in the PC's
// video memory: a column past 79 lands on the next row, and an offset outside the
// 2000 cells is skipped, so a string or a box that runs off the screen never writes
// out of bounds. Rectangles are drawn the same way, one row of offsets at a time.
#include "ui/ui.h"

#include <algorithm>
#include <cstddef>

#include "platform/cp437.h"

namespace kestran {
namespace {

// The block frame every box is drawn with.
constexpr std::uint8_t kFrameBlock = cp437::kFullBlock;
constexpr std::uint8_t kFrameTop = cp437::kUpperHalfBlock;
constexpr std::uint8_t kFrameBottom = cp437::kLowerHalfBlock;

constexpr int cell_offset(int column, int row) {
  return row * kScreenColumns + column;
}

constexpr bool on_screen(int offset) {
  return offset >= 0 && offset < kScreenCells;
}

Cell* cell_at(TextScreen& screen, int offset) {
  return on_screen(offset) ? &screen.cells[static_cast<std::size_t>(offset)] : nullptr;
}

void write_cell(TextScreen& screen, int offset, Cell cell) {
  if (Cell* target = cell_at(screen, offset)) {
    *target = cell;
  }
}

// A cell read from outside the screen comes back blank in `attribute`.
Cell read_cell(TextScreen& screen, int offset, std::uint8_t attribute) {
  const Cell* source = cell_at(screen, offset);
  return source != nullptr ? *source : Cell{kBlankCharacter, attribute};
}

}  // namespace

void Ui::init_video() {
  video_ = platform_.display.video_state();
}

void Ui::put_text(std::string_view text) {
  const std::size_t end = text.find('\0');
  if (end != std::string_view::npos) {
    text = text.substr(0, end);
  }
  put_text_n(text.data(), static_cast<int>(text.size()));
}

void Ui::put_text_n(const char* text, int count) {
  TextScreen& target = screen();
  for (int i = 0; i < count; ++i) {
    const auto character = static_cast<std::uint8_t>(text[i]);
    write_cell(target, cell_offset(pen.column + i, pen.row), {character, pen.attribute});
  }
  pen.column += std::max(count, 0);
}

void Ui::put_char(std::uint8_t character) {
  repeat_char(character, 1);
}

void Ui::repeat_char(std::uint8_t character, int count) {
  TextScreen& target = screen();
  for (int i = 0; i < count; ++i) {
    write_cell(target, cell_offset(pen.column + i, pen.row), {character, pen.attribute});
  }
  pen.column += std::max(count, 0);
}

void Ui::draw_box(int width, int height) {
  if (width < 2 || height < 2) {
    return;
  }
  const Pen start = pen;
  const int right = start.column + width - 1;
  const int bottom = start.row + height - 1;

  put_char(kFrameBlock);
  repeat_char(kFrameTop, width - 2);
  put_char(kFrameBlock);
  TextScreen& target = screen();
  for (int row = start.row + 1; row < bottom; ++row) {
    write_cell(target, cell_offset(start.column, row), {kFrameBlock, pen.attribute});
    write_cell(target, cell_offset(right, row), {kFrameBlock, pen.attribute});
  }
  set_pen(start.column, bottom);
  put_char(kFrameBlock);
  repeat_char(kFrameBottom, width - 2);
  put_char(kFrameBlock);
  set_pen(start.column, start.row);
}

void Ui::fill_block(int width, int height, std::uint8_t character) {
  if (width <= 0 || height <= 0) {
    return;
  }
  TextScreen& target = screen();
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      write_cell(target, cell_offset(pen.column + column, pen.row + row),
                 {character, pen.attribute});
    }
  }
}

void Ui::save_block(int width, int height, std::vector<Cell>& buffer) {
  buffer.clear();
  if (width <= 0 || height <= 0) {
    return;
  }
  TextScreen& source = screen();
  buffer.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      buffer.push_back(
          read_cell(source, cell_offset(pen.column + column, pen.row + row), pen.attribute));
    }
  }
}

void Ui::restore_block(int width, int height, const std::vector<Cell>& buffer) {
  if (width <= 0 || height <= 0) {
    return;
  }
  TextScreen& target = screen();
  // A buffer shorter than the rectangle puts back only what it holds.
  std::size_t index = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width && index < buffer.size(); ++column, ++index) {
      write_cell(target, cell_offset(pen.column + column, pen.row + row), buffer[index]);
    }
  }
}

void Ui::scroll_block(int width, int height, int lines) {
  if (width <= 0 || height <= 0) {
    return;
  }
  TextScreen& target = screen();
  const Cell blank{kBlankCharacter, pen.attribute};
  // Scrolling by the whole height or more, or by 0, leaves nothing to keep.
  const bool clears = lines == 0 || lines >= height || lines <= -height;
  const int shift = clears ? height : (lines > 0 ? lines : -lines);
  const bool up = lines >= 0;

  // Rows are copied in the order that reads each source row before it is overwritten.
  for (int step = 0; step < height; ++step) {
    const int row = up ? step : height - 1 - step;
    const int source_row = up ? row + shift : row - shift;
    const bool keeps = shift < height && source_row >= 0 && source_row < height;
    for (int column = 0; column < width; ++column) {
      const int offset = cell_offset(pen.column + column, pen.row + row);
      const Cell cell =
          keeps ? read_cell(target, cell_offset(pen.column + column, pen.row + source_row),
                            pen.attribute)
                : blank;
      write_cell(target, offset, cell);
    }
  }
}

void Ui::place_cursor() {
  screen().cursor.column = pen.column;
  screen().cursor.row = pen.row;
}

void Ui::set_cursor_shape(CursorShape shape) {
  screen().cursor.shape = shape;
}

void Ui::save_screen_state() {
  if (screen_state_depth_++ == 0) {
    saved_cursor_ = screen().cursor;
  }
}

void Ui::restore_screen_state() {
  // An unmatched restore has nothing to put back.
  if (screen_state_depth_ == 0) {
    return;
  }
  if (--screen_state_depth_ == 0) {
    screen().cursor = saved_cursor_;
  }
}

KeyCode Ui::read_key() {
  while (!platform_.keyboard.key_ready()) {
    event_loop_.wait_for_input(kWaitForever);
  }
  return platform_.keyboard.take_key();
}

bool Ui::key_ready() {
  return platform_.keyboard.key_ready();
}

void Ui::discard_waiting_keys() {
  while (key_ready()) read_key();
}

int Ui::delay_ms(int ms) {
  Clock& clock = platform_.clock;
  const std::int64_t deadline = clock.now_ms() + std::max(ms, 0);
  for (;;) {
    const std::int64_t remaining = deadline - clock.now_ms();
    if (platform_.keyboard.key_ready()) {
      return static_cast<int>(std::max<std::int64_t>(remaining, 0));
    }
    if (remaining <= 0) {
      return 0;
    }
    event_loop_.wait_for_input(static_cast<int>(remaining));
  }
}

void Ui::tone(int frequency_hz, int ms) {
  platform_.sound.speaker_on(frequency_hz);
  delay_ms(ms);
  platform_.sound.speaker_off();
}

}  // namespace kestran
