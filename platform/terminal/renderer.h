// Drawing the 80x25 cell buffer on the terminal through ncursesw. Cell (c, r) of
// the `TextScreen` is the terminal's column c, row r: the screen sits at the
// top-left, and a larger terminal is blank beyond it. Each cell shows the Unicode
// glyph of its code page 437 byte in the colours of its attribute
// (platform/terminal/attribute_colours.h).
//
// A terminal with fewer than 25 rows shows the rows it has, as long as nothing is
// drawn in the rows it lacks: the full screens are laid out one row shorter on 24
// rows, and a window or box needs only the rows down to its own lowest one. When
// something is drawn below them, or the terminal is narrower than 80 columns, the
// terminal shows the part that fits, with a notice on its last row naming the size
// it needs.
//
// Only the cells that changed since the last drawing are handed to curses; a resize
// draws everything again. The visible cursor follows the screen's cursor: block or
// underline, hidden when it is outside the 80x25 cells or the part shown. The
// shape is set through the terminal's cursor-style control where it has one
// (platform/terminal/cursor_shape.h); elsewhere curses' normal and very visible
// cursors stand for the two shapes as well as the terminal allows.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/screen.h"
#include "platform/terminal/attribute_colours.h"
#include "platform/terminal/cursor_shape.h"

namespace kestran {

class Renderer {
 public:
  // Sets up the colours and the cursor shapes of the current curses screen, whose
  // terminal type is `terminal_type`.
  // `output` is the stream curses writes to.
  Renderer(const std::string& terminal_type, std::FILE* output);

  ColourDepth depth() const { return depth_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

  // Brings the terminal up to date with `screen`.
  void draw(const TextScreen& screen);
  // The terminal now has this size; the next `draw` draws the whole screen.
  void resize(int columns, int rows);
  // The bytes that give the terminal its own cursor style back (empty when the
  // shape is never changed), for the way out of the program.
  const std::string& cursor_shape_reset() const;

 private:
  void draw_cell(int column, int row, const Cell& cell);
  void draw_notice();
  void place_cursor(const CursorState& cursor);
  void send_cursor_shape(CursorShape shape);
  // Whether `screen` needs the notice: the terminal is too narrow, or something is
  // drawn in a row it lacks.
  bool needs_notice(const TextScreen& screen) const;
  int visible_columns() const;
  int visible_rows() const;

  ColourDepth depth_ = ColourDepth::kNone;
  int columns_ = 0;
  int rows_ = 0;
  TextScreen drawn_{};
  bool drawn_valid_ = false;
  bool notice_shown_ = false;
  std::FILE* output_;
  int cursor_visibility_ = -1;  // as last given to curs_set
  std::optional<CursorShapeControl> shape_control_;
  std::optional<CursorShape> shape_shown_;  // as last sent to the terminal
  std::string no_reset_;
};

}  // namespace kestran
