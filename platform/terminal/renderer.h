// Drawing the 80x25 cell buffer on the terminal through ncursesw. Cell (c, r) of
// the `TextScreen` is the terminal's column c, row r: the screen sits at the
// top-left, and a larger terminal is blank beyond it. Each cell shows the Unicode
// glyph of its code page 437 byte in the colours of its attribute
// (platform/terminal/attribute_colours.h). A terminal smaller than 80x25 shows the
// part that fits, with a notice on its last row naming the size it needs.
//
// Only the cells that changed since the last drawing are handed to curses; a resize
// draws everything again. The visible cursor follows the screen's cursor: block or
// underline, hidden when it is outside the 80x25 cells or the part shown.
#pragma once

#include "platform/screen.h"
#include "platform/terminal/attribute_colours.h"

namespace kestran {

class Renderer {
 public:
  // Sets up the colours of the current curses screen.
  Renderer();

  ColourDepth depth() const { return depth_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

  // Brings the terminal up to date with `screen`.
  void draw(const TextScreen& screen);
  // The terminal now has this size; the next `draw` draws the whole screen.
  void resize(int columns, int rows);

 private:
  void draw_cell(int column, int row, const Cell& cell);
  void draw_notice();
  void place_cursor(const CursorState& cursor);
  bool too_small() const { return columns_ < kScreenColumns || rows_ < kScreenRows; }

  ColourDepth depth_ = ColourDepth::kNone;
  int columns_ = 0;
  int rows_ = 0;
  TextScreen drawn_{};
  bool drawn_valid_ = false;
  int cursor_visibility_ = -1;  // as last given to curs_set
};

}  // namespace kestran
