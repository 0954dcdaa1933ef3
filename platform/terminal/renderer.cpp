// The cell buffer through ncursesw's wide-character calls.
#include "platform/terminal/renderer.h"

#include "platform/terminal/curses_wide.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/cp437.h"
#include "platform/terminal/video_mode.h"

namespace kestran {
namespace {

// curs_set's cursors: curses' normal one is commonly an underline, its very
// visible one a block.
constexpr int kCursorHidden = 0;
constexpr int kCursorNormal = 1;
constexpr int kCursorUnderline = kCursorNormal;
constexpr int kCursorBlock = 2;
constexpr int kStyleDefault = 0;
constexpr int kStyleSteadyBlock = 2;
constexpr int kStyleSteadyUnderline = 4;

// terminfo's capability by its name, where the terminal type has it.
std::optional<std::string> string_capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) {  // NOLINT
    return std::nullopt;
  }
  return std::string(value);
}

// `Ss` with its one parameter, as tparm expands it.
std::optional<std::string> style_sequence(const std::optional<std::string>& set_style, int style) {
  if (!set_style) {
    return std::nullopt;
  }
  const char* expanded = tiparm(set_style->c_str(), style);
  if (expanded == nullptr) {
    return std::nullopt;
  }
  return std::string(expanded);
}

CursorShapeFacts terminal_cursor_facts(const std::string& terminal_type) {
  const std::optional<std::string> set_style = string_capability("Ss");
  CursorShapeFacts facts;
  facts.set_block = style_sequence(set_style, kStyleSteadyBlock);
  facts.set_underline = style_sequence(set_style, kStyleSteadyUnderline);
  facts.set_default = style_sequence(set_style, kStyleDefault);
  facts.reset = string_capability("Se");
  facts.terminal_type = terminal_type;
  return facts;
}

attr_t curses_attributes(const CellStyle& style) {
  attr_t attributes = A_NORMAL;
  if (style.bold) {
    attributes |= A_BOLD;
  }
  if (style.blink) {
    attributes |= A_BLINK;
  }
  if (style.reverse) {
    attributes |= A_REVERSE;
  }
  return attributes;
}

void put_glyph(int column, int row, char32_t glyph, attr_t attributes, int pair) {
  const std::array<wchar_t, 2> text = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cell{};
  setcchar(&cell, text.data(), attributes, static_cast<short>(pair), nullptr);
  // At the bottom-right cell curses reports that the cursor cannot wrap; the
  // glyph is written all the same.
  mvwadd_wch(stdscr, row, column, &cell);
}

}  // namespace

Renderer::Renderer(const std::string& terminal_type, std::FILE* output)
    : output_(output), shape_control_(cursor_shape_control(terminal_cursor_facts(terminal_type))) {
  if (has_colors()) {
    start_color();
    depth_ = colour_depth_for(COLORS, COLOR_PAIRS);
  }
  if (depth_ != ColourDepth::kNone) {
    const PairColours pair_zero = pair_colours(0, depth_);
    assume_default_colors(pair_zero.foreground, pair_zero.background);
    for (int pair = 1; pair < colour_pairs_used(depth_); ++pair) {
      const PairColours colours = pair_colours(pair, depth_);
      init_pair(static_cast<short>(pair), static_cast<short>(colours.foreground),
                static_cast<short>(colours.background));
    }
  }
  resize(getmaxx(stdscr), getmaxy(stdscr));
}

const std::string& Renderer::cursor_shape_reset() const {
  return shape_control_ ? shape_control_->reset : no_reset_;
}

void Renderer::resize(int columns, int rows) {
  if (columns != getmaxx(stdscr) || rows != getmaxy(stdscr)) {
    resizeterm(rows, columns);
  }
  columns_ = columns;
  rows_ = rows;
  werase(stdscr);
  clearok(curscr, TRUE);
  drawn_valid_ = false;
}

bool Renderer::needs_notice(const TextScreen& screen) const {
  if (columns_ < kScreenColumns) {
    return true;
  }
  for (int row = std::max(rows_, 0); row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const std::uint8_t character = screen.at(column, row).character;
      if (character != kBlankCharacter && character != '\0') {
        return true;
      }
    }
  }
  return false;
}

int Renderer::visible_columns() const {
  return std::min(columns_, kScreenColumns);
}

// The notice takes the last row.
int Renderer::visible_rows() const {
  return std::min(notice_shown_ ? rows_ - 1 : rows_, kScreenRows);
}

void Renderer::draw(const TextScreen& screen) {
  // Most waits find nothing new to show; an idle monitor then costs no terminal work.
  if (drawn_valid_ && drawn_ == screen) return;
  const bool notice = needs_notice(screen);
  if (notice != notice_shown_) {
    // The last row changes between the notice and the screen's own row.
    notice_shown_ = notice;
    werase(stdscr);
    drawn_valid_ = false;
  }
  const int shown_columns = visible_columns();
  const int shown_rows = visible_rows();
  for (int row = 0; row < shown_rows; ++row) {
    for (int column = 0; column < shown_columns; ++column) {
      const Cell& cell = screen.at(column, row);
      if (drawn_valid_ && drawn_.at(column, row) == cell) {
        continue;
      }
      draw_cell(column, row, cell);
    }
  }
  if (notice_shown_ && !drawn_valid_) {
    draw_notice();
  }
  drawn_ = screen;
  drawn_valid_ = true;
  place_cursor(screen.cursor);
  wnoutrefresh(stdscr);
  doupdate();
  send_cursor_shape(screen.cursor.shape);
}

// After curses has written its update, straight to the terminal: curses has no
// call of its own for the style, and putp would go to the process's stdout buffer.
void Renderer::send_cursor_shape(CursorShape shape) {
  if (!shape_control_ || cursor_visibility_ == kCursorHidden || shape_shown_ == shape) {
    return;
  }
  const std::string& sequence =
      shape == CursorShape::kBlock ? shape_control_->block : shape_control_->underline;
  std::fputs(sequence.c_str(), output_);
  std::fflush(output_);
  shape_shown_ = shape;
}

void Renderer::draw_cell(int column, int row, const Cell& cell) {
  const CellStyle style = cell_style(cell.attribute, depth_);
  put_glyph(column, row, cp437_to_unicode(cell.character), curses_attributes(style), style.pair);
}

void Renderer::draw_notice() {
  if (rows_ < 1) {
    return;
  }
  const int row = rows_ - 1;
  const std::string notice = too_small_notice(columns_, rows_);
  wmove(stdscr, row, 0);
  wclrtoeol(stdscr);
  const int length = std::min(static_cast<int>(notice.size()), columns_);
  for (int column = 0; column < length; ++column) {
    put_glyph(column, row, static_cast<char32_t>(notice[static_cast<std::size_t>(column)]),
              A_REVERSE, 0);
  }
}

void Renderer::place_cursor(const CursorState& cursor) {
  const bool shown = cursor.column >= 0 && cursor.column < visible_columns() && cursor.row >= 0 &&
                     cursor.row < visible_rows();
  int visibility = kCursorHidden;
  if (shown && shape_control_) {
    // The terminal's own control gives the shape; the cursor is only shown.
    visibility = kCursorNormal;
  } else if (shown) {
    visibility = cursor.shape == CursorShape::kBlock ? kCursorBlock : kCursorUnderline;
  }
  if (visibility != cursor_visibility_) {
    curs_set(visibility);
    cursor_visibility_ = visibility;
  }
  if (shown) {
    leaveok(stdscr, FALSE);
    wmove(stdscr, cursor.row, cursor.column);
  } else {
    leaveok(stdscr, TRUE);
  }
}

}  // namespace kestran
