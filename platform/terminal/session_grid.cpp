// The shadow's cells from libvterm's state callbacks, kept as its screen layer
// keeps them (erased cells take the whole pen, a resize keeps the top left and
// pushes or pops lines of the normal screen's scrollback), in lines that a scroll
// moves whole.
#include "platform/terminal/session_grid.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kestran {
namespace {

bool same_colour(const VTermColor& a, const VTermColor& b) {
  return vterm_color_is_equal(&a, &b) != 0;
}

bool same_cell(const GridCell& a, const GridCell& b) {
  const GridPen& x = a.pen;
  const GridPen& y = b.pen;
  return a.chars == b.chars && x.underline == y.underline && x.font == y.font && x.bold == y.bold &&
         x.italic == y.italic && x.blink == y.blink && x.reverse == y.reverse &&
         x.strike == y.strike && x.protected_cell == y.protected_cell &&
         x.double_width == y.double_width && x.double_height == y.double_height &&
         same_colour(x.foreground, y.foreground) && same_colour(x.background, y.background);
}

// A line's cells up to the run of equal cells it ends in (its blanks), one of
// them kept: the rest are that cell again.
std::size_t kept_cells(const std::vector<GridCell>& line) {
  std::size_t kept = line.size();
  while (kept > 1 && same_cell(line[kept - 1], line[kept - 2])) --kept;
  return kept;
}

int height(const VTermRect& rect) {
  return rect.end_row - rect.start_row;
}

int width(const VTermRect& rect) {
  return rect.end_col - rect.start_col;
}

}  // namespace

void ShadowGrid::Scrollback::push(const Line& line) {
  Line& slot = lines[next];
  slot.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(kept_cells(line)));
  // A slot keeps no more room than its line needs: most lines are short.
  if (slot.capacity() > 2 * slot.size()) slot.shrink_to_fit();
  next = (next + 1) % kShadowScrollbackLines;
  count = std::min(count + 1, kShadowScrollbackLines);
}

bool ShadowGrid::Scrollback::pop(Line& line) {
  if (count == 0) return false;
  next = (next + kShadowScrollbackLines - 1) % kShadowScrollbackLines;
  --count;
  const Line& kept = lines[next];
  // Past what was kept, the cell it ended in again (a blank for a wide character's
  // right half, which has no left half there).
  GridCell rest = kept.back();
  if (rest.chars[0] == kWideCharRightHalf) rest.chars = {};
  for (std::size_t column = 0; column < line.size(); ++column) {
    line[column] = column < kept.size() ? kept[column] : rest;
  }
  return true;
}

const VTermStateCallbacks ShadowGrid::kCallbacks = {
    // putglyph
    [](VTermGlyphInfo* info, VTermPos position, void* user) {
      static_cast<ShadowGrid*>(user)->put_glyph(*info, position);
      return 1;
    },
    nullptr,  // movecursor: the state keeps the cursor
    // scrollrect
    [](VTermRect rect, int downward, int rightward, void* user) {
      static_cast<ShadowGrid*>(user)->scroll(rect, downward, rightward);
      return 1;
    },
    nullptr,  // moverect: every scroll is taken whole
    // erase
    [](VTermRect rect, int selective, void* user) {
      static_cast<ShadowGrid*>(user)->erase(rect, selective != 0);
      return 1;
    },
    nullptr,  // initpen: the state sets each attribute
    // setpenattr
    [](VTermAttr attribute, VTermValue* value, void* user) {
      static_cast<ShadowGrid*>(user)->set_pen(attribute, *value);
      return 1;
    },
    // settermprop
    [](VTermProp property, VTermValue* value, void* user) {
      static_cast<ShadowGrid*>(user)->set_property(property, *value);
      return 1;
    },
    nullptr,  // bell
    // resize
    [](int rows, int columns, VTermPos* delta, void* user) {
      static_cast<ShadowGrid*>(user)->resize(rows, columns, *delta);
      return 1;
    },
    // setlineinfo
    [](int row, const VTermLineInfo* info, const VTermLineInfo* before, void* user) {
      static_cast<ShadowGrid*>(user)->set_line_info(row, *info, *before);
      return 1;
    },
};

ShadowGrid::ShadowGrid(VTermState* state, int columns, int rows)
    : state_(state), columns_(columns), rows_(rows), state_rows_(rows) {
  for (std::vector<Line>& screen : screens_) {
    screen.assign(static_cast<std::size_t>(rows), Line(static_cast<std::size_t>(columns)));
  }
  vterm_state_set_callbacks(state_, &kCallbacks, this);
}

const GridCell& ShadowGrid::at(int column, int row) const {
  static const GridCell kOutside{};
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return kOutside;
  return shown()[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

int ShadowGrid::width_at(int column, int row) const {
  return column + 1 < columns_ && at(column + 1, row).chars[0] == kWideCharRightHalf ? 2 : 1;
}

GridCell ShadowGrid::blank(int row) const {
  GridCell cell;
  cell.pen = pen_;
  if (row < state_rows_) {
    const VTermLineInfo* info = vterm_state_get_lineinfo(state_, row);
    cell.pen.double_width = static_cast<std::uint8_t>(info->doublewidth);
    cell.pen.double_height = static_cast<std::uint8_t>(info->doubleheight);
  }
  return cell;
}

void ShadowGrid::put_glyph(const VTermGlyphInfo& info, VTermPos position) {
  if (position.row < 0 || position.row >= rows_ || position.col < 0 || position.col >= columns_)
    return;
  Line& line = shown()[static_cast<std::size_t>(position.row)];
  const auto at = static_cast<std::size_t>(position.col);
  // Half of a wide character written over leaves the other half blank, as a
  // terminal shows it (not half a character that would push the line along).
  if (line[at].chars[0] == kWideCharRightHalf && at > 0) line[at - 1].chars = {};
  const auto after = at + static_cast<std::size_t>(std::max(info.width, 1));
  if (after < line.size() && line[after].chars[0] == kWideCharRightHalf) line[after].chars = {};
  GridCell& cell = line[at];
  std::size_t count = 0;
  while (count < cell.chars.size() && info.chars[count] != 0) {
    cell.chars[count] = info.chars[count];
    ++count;
  }
  std::fill(cell.chars.begin() + static_cast<std::ptrdiff_t>(count), cell.chars.end(), 0);
  cell.pen = pen_;
  cell.pen.protected_cell = info.protected_cell != 0;
  cell.pen.double_width = static_cast<std::uint8_t>(info.dwl);
  cell.pen.double_height = static_cast<std::uint8_t>(info.dhl);
  for (int column = position.col + 1; column < position.col + info.width && column < columns_;
       ++column) {
    line[static_cast<std::size_t>(column)].chars[0] = kWideCharRightHalf;
  }
}

void ShadowGrid::erase(VTermRect rect, bool selective) {
  const int end_row = std::min({rect.end_row, rows_, state_rows_});
  const int end_column = std::min(rect.end_col, columns_);
  for (int row = std::max(rect.start_row, 0); row < end_row; ++row) {
    const GridCell cell = blank(row);
    Line& line = shown()[static_cast<std::size_t>(row)];
    for (int column = std::max(rect.start_col, 0); column < end_column; ++column) {
      GridCell& erased = line[static_cast<std::size_t>(column)];
      if (selective && erased.pen.protected_cell) continue;
      erased = cell;
    }
  }
}

void ShadowGrid::scroll(VTermRect rect, int downward, int rightward) {
  // libvterm's state can be left with a region outside the screen (after a
  // resize): only the part on the grid moves.
  rect.start_row = std::max(rect.start_row, 0);
  rect.start_col = std::max(rect.start_col, 0);
  rect.end_row = std::min(rect.end_row, rows_);
  rect.end_col = std::min(rect.end_col, columns_);
  if (height(rect) <= 0 || width(rect) <= 0) return;
  if (std::abs(downward) >= height(rect) || std::abs(rightward) >= width(rect)) {
    erase(rect, false);  // scrolled further than it reaches: nothing stays
  } else if (rightward == 0 && rect.start_col == 0 && rect.end_col == columns_) {
    scroll_lines(rect, downward);
  } else {
    vterm_scroll_rect(
        rect, downward, rightward,
        [](VTermRect destination, VTermRect source, void* user) {
          static_cast<ShadowGrid*>(user)->move_cells(destination, source);
          return 1;
        },
        [](VTermRect erased, int /*selective*/, void* user) {
          static_cast<ShadowGrid*>(user)->erase(erased, false);
          return 1;
        },
        this);
  }
}

// Whole lines: their handles move, the lines that come in are blanked. A line
// that leaves the top of the normal screen goes to the scrollback, as libvterm's
// screen sends it whatever the region's bottom.
void ShadowGrid::scroll_lines(VTermRect rect, int downward) {
  std::vector<Line>& lines = shown();
  const auto first = lines.begin() + rect.start_row;
  const auto last = lines.begin() + rect.end_row;
  VTermRect incoming = rect;
  if (downward > 0) {
    if (rect.start_row == 0 && !alternate_) {
      for (auto line = first; line != first + downward; ++line) scrollback_.push(*line);
    }
    std::rotate(first, first + downward, last);
    incoming.start_row = rect.end_row - downward;
  } else {
    std::rotate(first, last + downward, last);
    incoming.end_row = rect.start_row - downward;
  }
  erase(incoming, false);
}

void ShadowGrid::move_cells(VTermRect destination, VTermRect source) {
  std::vector<Line>& lines = shown();
  const bool down = destination.start_row > source.start_row;
  for (int step = 0; step < height(destination); ++step) {
    const int offset = down ? height(destination) - 1 - step : step;
    const int from_row = source.start_row + offset;
    const int to_row = destination.start_row + offset;
    // A copy: within one line the two spans may overlap.
    const Line from = lines[static_cast<std::size_t>(from_row)];
    Line& to = lines[static_cast<std::size_t>(to_row)];
    std::copy_n(from.begin() + source.start_col, width(destination),
                to.begin() + destination.start_col);
  }
}

void ShadowGrid::set_pen(VTermAttr attribute, const VTermValue& value) {
  switch (attribute) {
    case VTERM_ATTR_BOLD:
      pen_.bold = value.boolean != 0;
      break;
    case VTERM_ATTR_UNDERLINE:
      pen_.underline = static_cast<std::uint8_t>(value.number);
      break;
    case VTERM_ATTR_ITALIC:
      pen_.italic = value.boolean != 0;
      break;
    case VTERM_ATTR_BLINK:
      pen_.blink = value.boolean != 0;
      break;
    case VTERM_ATTR_REVERSE:
      pen_.reverse = value.boolean != 0;
      break;
    case VTERM_ATTR_STRIKE:
      pen_.strike = value.boolean != 0;
      break;
    case VTERM_ATTR_FONT:
      pen_.font = static_cast<std::uint8_t>(value.number);
      break;
    case VTERM_ATTR_FOREGROUND:
      pen_.foreground = value.color;
      break;
    case VTERM_ATTR_BACKGROUND:
      pen_.background = value.color;
      break;
    default:
      break;
  }
}

void ShadowGrid::set_property(VTermProp property, const VTermValue& value) {
  if (property == VTERM_PROP_ALTSCREEN) alternate_ = value.boolean != 0;
}

// As a plain terminal resizes: fewer rows scroll the normal screen's lines up into
// the scrollback as far as the cursor and the text below it need; both screens
// keep their top left; more rows take lines back from the scrollback.
void ShadowGrid::resize(int rows, int columns, VTermPos& delta) {
  const int old_rows = rows_;
  state_rows_ = rows;
  if (!alternate_ && rows < old_rows) {
    VTermPos cursor{};
    vterm_state_get_cursorpos(state_, &cursor);
    const auto empty = [](const GridCell& cell) { return cell.chars[0] == 0; };
    int first_blank = old_rows;
    while (first_blank > rows && cursor.row != first_blank - 1 &&
           std::all_of(shown()[static_cast<std::size_t>(first_blank - 1)].begin(),
                       shown()[static_cast<std::size_t>(first_blank - 1)].end(), empty)) {
      --first_blank;
    }
    if (first_blank > rows) {
      scroll(VTermRect{0, old_rows, 0, columns_}, first_blank - rows, 0);
      delta.row -= first_blank - rows;
    }
  }
  GridCell fresh;
  fresh.pen = pen_;
  for (std::vector<Line>& screen : screens_) {
    screen.resize(static_cast<std::size_t>(rows));
    for (Line& line : screen) line.resize(static_cast<std::size_t>(columns), fresh);
  }
  columns_ = columns;
  rows_ = rows;
  if (alternate_) return;
  for (int added = rows - old_rows; added > 0 && scrollback_.count > 0; --added) {
    scroll_lines(VTermRect{0, rows_, 0, columns_}, -1);
    scrollback_.pop(shown().front());
    ++delta.row;
  }
}

void ShadowGrid::set_line_info(int row, const VTermLineInfo& info, const VTermLineInfo& before) {
  if (row < 0 || row >= rows_) return;
  if (info.doublewidth == before.doublewidth && info.doubleheight == before.doubleheight) return;
  for (GridCell& cell : shown()[static_cast<std::size_t>(row)]) {
    cell.pen.double_width = static_cast<std::uint8_t>(info.doublewidth);
    cell.pen.double_height = static_cast<std::uint8_t>(info.doubleheight);
  }
  // A double-width line shows only its left half.
  if (info.doublewidth != 0) erase(VTermRect{row, row + 1, columns_ / 2, columns_}, false);
}

}  // namespace kestran
