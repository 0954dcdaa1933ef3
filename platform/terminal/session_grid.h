// The cells of the shadow screen, kept from libvterm's state layer: the state reads
// the programs' output (cursor, pen, modes, scrolling region, character sets) and
// tells the grid what to put where through its callbacks; the grid keeps the cells
// as libvterm's own screen layer would, of the normal and the alternate screen.
//
// Each screen is a row of lines, each line its own block of cells, so scrolling a
// region moves the lines' handles and blanks the lines that come in: a scrolled
// line costs the same whatever the screen's size. The lines scrolled off the top of
// the normal screen go to a ring of the latest kShadowScrollbackLines, each kept up
// to the run of equal cells it ends in; they come back when the screen grows taller.
//
// Coordinates are libvterm's: row and column from 0 at the top left.
#pragma once

#include <vterm.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestran {

inline constexpr std::size_t kShadowScrollbackLines = 100;

// The cell right of a wide character holds this in place of characters.
inline constexpr std::uint32_t kWideCharRightHalf = 0xFFFFFFFF;

struct GridPen {
  VTermColor foreground{};
  VTermColor background{};
  std::uint8_t underline = 0;  // 1 single, 2 double, 3 curly
  std::uint8_t font = 0;
  bool bold = false;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
  bool strike = false;
  bool protected_cell = false;  // against a selective erase
  std::uint8_t double_width = 0;
  std::uint8_t double_height = 0;
};

struct GridCell {
  // Up to the first 0; none at all is an empty cell.
  std::array<std::uint32_t, VTERM_MAX_CHARS_PER_CELL> chars{};
  GridPen pen;
};

class ShadowGrid {
 public:
  // Takes over the state's callbacks; the state must outlive the grid.
  ShadowGrid(VTermState* state, int columns, int rows);
  ShadowGrid(const ShadowGrid&) = delete;
  ShadowGrid& operator=(const ShadowGrid&) = delete;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The shown screen's cell; a blank one outside it.
  const GridCell& at(int column, int row) const;
  // 2 for a wide character's left half, else 1.
  int width_at(int column, int row) const;
  // The pen the programs write with.
  const GridPen& pen() const { return pen_; }

 private:
  using Line = std::vector<GridCell>;
  struct Scrollback {
    std::vector<Line> lines{kShadowScrollbackLines};
    std::size_t next = 0;   // the slot the next line goes to
    std::size_t count = 0;  // lines kept
    void push(const Line& line);
    bool pop(Line& line);  // into a line of the screen's width
  };

  std::vector<Line>& shown() { return screens_[alternate_ ? 1 : 0]; }
  const std::vector<Line>& shown() const { return screens_[alternate_ ? 1 : 0]; }
  GridCell blank(int row) const;
  void put_glyph(const VTermGlyphInfo& info, VTermPos position);
  void erase(VTermRect rect, bool selective);
  void scroll(VTermRect rect, int downward, int rightward);
  void scroll_lines(VTermRect rect, int downward);
  void move_cells(VTermRect destination, VTermRect source);
  void set_pen(VTermAttr attribute, const VTermValue& value);
  void set_property(VTermProp property, const VTermValue& value);
  void resize(int rows, int columns, VTermPos& delta);
  void set_line_info(int row, const VTermLineInfo& info, const VTermLineInfo& before);

  static const VTermStateCallbacks kCallbacks;

  VTermState* state_;
  int columns_;
  int rows_;
  int state_rows_;  // the state's own rows (fewer than rows_ while shrinking)
  std::array<std::vector<Line>, 2> screens_;  // the normal and the alternate screen
  bool alternate_ = false;
  GridPen pen_;
  Scrollback scrollback_;
};

}  // namespace kestran
