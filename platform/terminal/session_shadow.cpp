// The shadow screen on libvterm, and its cells written back as SGR and text.
#include "platform/terminal/session_shadow.h"

#include <vterm.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr int kBasicColours = 8;
constexpr int kBrightColours = 16;
constexpr int kForegroundBase = 30;
constexpr int kBackgroundBase = 40;
constexpr int kBrightForegroundBase = 90;
constexpr int kBrightBackgroundBase = 100;
constexpr int kDefaultForeground = 39;
constexpr int kDefaultBackground = 49;
constexpr int kExtendedForeground = 38;
constexpr int kExtendedBackground = 48;
constexpr int kDoubleUnderline = 2;

struct Pen {
  bool bold = false;
  int underline = 0;
  bool italic = false;
  bool blink = false;
  bool reverse = false;
  bool strike = false;
  VTermColor foreground{};
  VTermColor background{};
};

void append_colour(std::string& out, const VTermColor& colour, bool foreground) {
  const bool is_default =
      foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  if (is_default) {
    out += ";" + std::to_string(foreground ? kDefaultForeground : kDefaultBackground);
  } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
    const int index = colour.indexed.idx;
    if (index < kBasicColours) {
      out += ";" + std::to_string((foreground ? kForegroundBase : kBackgroundBase) + index);
    } else if (index < kBrightColours) {
      out += ";" + std::to_string((foreground ? kBrightForegroundBase : kBrightBackgroundBase) +
                                  index - kBasicColours);
    } else {
      out += ";" + std::to_string(foreground ? kExtendedForeground : kExtendedBackground) + ";5;" +
             std::to_string(index);
    }
  } else {
    out += ";" + std::to_string(foreground ? kExtendedForeground : kExtendedBackground) + ";2;" +
           std::to_string(colour.rgb.red) + ";" + std::to_string(colour.rgb.green) + ";" +
           std::to_string(colour.rgb.blue);
  }
}

std::string sgr(const Pen& pen) {
  std::string out = "\x1b[0";
  if (pen.bold) out += ";1";
  if (pen.italic) out += ";3";
  if (pen.underline == kDoubleUnderline) {
    out += ";21";
  } else if (pen.underline != 0) {
    out += ";4";
  }
  if (pen.blink) out += ";5";
  if (pen.reverse) out += ";7";
  if (pen.strike) out += ";9";
  append_colour(out, pen.foreground, true);
  append_colour(out, pen.background, false);
  out += "m";
  return out;
}

Pen cell_pen(const VTermScreenCell& cell) {
  Pen pen;
  pen.bold = cell.attrs.bold != 0;
  pen.underline = static_cast<int>(cell.attrs.underline);
  pen.italic = cell.attrs.italic != 0;
  pen.blink = cell.attrs.blink != 0;
  pen.reverse = cell.attrs.reverse != 0;
  pen.strike = cell.attrs.strike != 0;
  pen.foreground = cell.fg;
  pen.background = cell.bg;
  return pen;
}

// A cell's characters; an empty cell is a blank.
void append_text(std::string& out, const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) {
    out.push_back(' ');
    return;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    append_utf8(out, cell.chars[i]);
  }
}

std::string cursor_to(int column, int row) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Everything a cell holds, so that one can stand for the other.
bool same_cell(const VTermScreenCell& a, const VTermScreenCell& b) {
  return std::equal(std::begin(a.chars), std::end(a.chars), std::begin(b.chars)) &&
         a.width == b.width && a.attrs.bold == b.attrs.bold &&
         a.attrs.underline == b.attrs.underline && a.attrs.italic == b.attrs.italic &&
         a.attrs.blink == b.attrs.blink && a.attrs.reverse == b.attrs.reverse &&
         a.attrs.strike == b.attrs.strike && a.attrs.font == b.attrs.font &&
         a.attrs.dwl == b.attrs.dwl && a.attrs.dhl == b.attrs.dhl &&
         vterm_color_is_equal(&a.fg, &b.fg) != 0 && vterm_color_is_equal(&a.bg, &b.bg) != 0;
}

// The replies libvterm would send to the program: the real terminal sends its own.
void drop_output(const char* /*bytes*/, std::size_t /*length*/, void* /*user*/) {}

}  // namespace

// The lines scrolled off the top in a ring, each slot's cells kept for the next
// line, so that a program's output that scrolls costs a copy and no allocation.
struct ShadowScreen::Scrollback {
  std::vector<std::vector<VTermScreenCell>> lines{kShadowScrollbackLines};
  std::size_t next = 0;   // the slot the next line goes to
  std::size_t count = 0;  // lines kept

  static int push(int columns, const VTermScreenCell* cells, void* user) {
    auto& scrollback = *static_cast<Scrollback*>(user);
    std::vector<VTermScreenCell>& line = scrollback.lines[scrollback.next];
    line.assign(cells, cells + kept_cells(columns, cells));
    // A slot keeps no more room than its line needs: most lines are short.
    if (line.capacity() > 2 * line.size()) line.shrink_to_fit();
    scrollback.next = (scrollback.next + 1) % kShadowScrollbackLines;
    scrollback.count = std::min(scrollback.count + 1, kShadowScrollbackLines);
    return 1;
  }
  static int pop(int columns, VTermScreenCell* cells, void* user) {
    auto& scrollback = *static_cast<Scrollback*>(user);
    if (scrollback.count == 0) return 0;
    scrollback.next = (scrollback.next + kShadowScrollbackLines - 1) % kShadowScrollbackLines;
    --scrollback.count;
    const std::vector<VTermScreenCell>& line = scrollback.lines[scrollback.next];
    for (std::size_t column = 0; column < static_cast<std::size_t>(columns); ++column) {
      if (column < line.size()) {
        cells[column] = line[column];
      } else if (!line.empty()) {
        cells[column] = line.back();  // the run of equal cells it ended in
      } else {
        cells[column] = VTermScreenCell{};
        cells[column].width = 1;
      }
    }
    return 1;
  }
  // A line's cells up to the run of equal cells it ends in (its blanks), one of
  // them kept: the rest are that cell again.
  static std::size_t kept_cells(int columns, const VTermScreenCell* cells) {
    auto kept = static_cast<std::size_t>(std::max(columns, 0));
    while (kept > 1 && same_cell(cells[kept - 1], cells[kept - 2])) --kept;
    return kept;
  }
  static constexpr VTermScreenCallbacks kCallbacks = {
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, push, pop,
  };
};

ShadowScreen::ShadowScreen(int columns, int rows)
    : vterm_(vterm_new(rows, columns)),
      columns_(columns),
      rows_(rows),
      scrollback_(std::make_unique<Scrollback>()) {
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, drop_output, nullptr);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &Scrollback::kCallbacks, scrollback_.get());
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  state_ = vterm_obtain_state(vterm_);
}

ShadowScreen::~ShadowScreen() {
  vterm_free(vterm_);
}

void ShadowScreen::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vterm_, bytes.data(), bytes.size());
}

void ShadowScreen::resize(int columns, int rows) {
  if (columns <= 0 || rows <= 0) return;
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_, rows, columns);
}

std::string ShadowScreen::cell(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  std::string out = sgr(cell_pen(cell));
  append_text(out, cell);
  return out;
}

std::string ShadowScreen::pen() const {
  Pen pen;
  VTermValue value{};
  vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &value);
  pen.bold = value.boolean != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_UNDERLINE, &value);
  pen.underline = value.number;
  vterm_state_get_penattr(state_, VTERM_ATTR_ITALIC, &value);
  pen.italic = value.boolean != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &value);
  pen.blink = value.boolean != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &value);
  pen.reverse = value.boolean != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_STRIKE, &value);
  pen.strike = value.boolean != 0;
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &value);
  pen.foreground = value.color;
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &value);
  pen.background = value.color;
  return sgr(pen);
}

std::string ShadowScreen::cursor_place() const {
  VTermPos position{};
  vterm_state_get_cursorpos(state_, &position);
  return cursor_to(position.col, position.row);
}

std::string ShadowScreen::repaint() const {
  std::string out;
  std::string last_style;
  for (int row = 0; row < rows_; ++row) {
    out += cursor_to(0, row);
    for (int column = 0; column < columns_;) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
      const std::string style = sgr(cell_pen(cell));
      if (style != last_style) {
        out += style;
        last_style = style;
      }
      append_text(out, cell);
      column += cell.width > 1 ? cell.width : 1;
    }
  }
  out += pen();
  out += cursor_place();
  return out;
}

}  // namespace kestran
