// The shadow screen on libvterm's state and the grid it fills, and its cells
// written back as SGR and text.
#include "platform/terminal/session_shadow.h"

#include <vterm.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/cp437.h"
#include "platform/terminal/session_grid.h"

namespace kestran {
namespace {

// Keeps a copy of a program's screen by feeding its output to libvterm, and turns that copy back
// into escape sequences for a real terminal. Styles come from two places, the stored cells and the
// emulator's current pen; both are brought into a Pen and written by sgr. repaint joins these
// steps for the whole screen and ends with the program's own pen and cursor. The screen and state
// handles belong to the one libvterm instance and live as long as it does.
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

// Adds one colour to an SGR sequence already begun, which is why each form starts with a
// semicolon.
void append_colour(std::string& out, const VTermColor& colour, bool foreground) {
  // The default is tested first because libvterm marks it with a flag on a colour that also has an
  // indexed or RGB value. Tested later, it would be written as that fixed colour and lose the
  // terminal's own default.
  const bool is_default =
      foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  if (is_default) {
    out += ";" + std::to_string(foreground ? kDefaultForeground : kDefaultBackground);
  } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
    const int index = colour.indexed.idx;
    if (index < kBasicColours) {
      out += ";" + std::to_string((foreground ? kForegroundBase : kBackgroundBase) + index);
    } else if (index < kBrightColours) {
      // Bright colours have a base of their own, so the index is counted from 8: foreground 9
      // gives 90 + 9 - 8 = 91. Background 2 takes the branch above and gives 42, and foreground
      // 200 the one below, 38;5;200.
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

std::string sgr(const GridPen& pen) {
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

// A cell's characters; an empty cell is a blank, and a wide character's right
// half is nothing: the left half's character covers it.
void append_text(std::string& out, const GridCell& cell) {
  if (cell.chars[0] == kWideCharRightHalf) return;
  if (cell.chars[0] == 0) {
    out.push_back(' ');
    return;
  }
  for (const std::uint32_t character : cell.chars) {
    if (character == 0) break;
    append_utf8(out, character);
  }
}

// Columns and rows count from 0 here and from 1 in the sequence, which names the row first: column
// 4, row 0 gives ESC [1;5H.
std::string cursor_to(int column, int row) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Plain text changes nothing but the cells, the cursor and the scrollback: no
// mode, no pen, no parse. When at least 2 x rows + kShadowScrollbackLines line
// feeds follow a carriage return in it, with the emulator at rest where the text
// began, the text before that carriage return can be left out: from the carriage
// return on, the cursor's column is the same either way; within the next rows
// line feeds the cursor reaches the bottom row either way, and from there on the
// lines move in step; the next rows + kShadowScrollbackLines line feeds push every
// line that was on the screen before out of the scrollback too. So the screen, the
// scrollback and the cursor come out the same as if all of it had been fed.
constexpr std::size_t kHeldBytes = std::size_t{64} * 1024;
constexpr std::string_view kFirstCharacter = " \r\x1b[K";

bool is_plain(char byte) {
  return (byte >= ' ' && byte <= '~') || byte == '\r' || byte == '\n' || byte == '\t' ||
         byte == '\b';
}

std::size_t plain_length(std::string_view bytes) {
  std::size_t length = 0;
  while (length < bytes.size() && is_plain(bytes[length])) ++length;
  return length;
}

// Where the text that may be left out ends: just after a carriage return that
// `line_feeds` line feeds follow; npos when there is none.
std::size_t skippable_end(std::string_view text, std::size_t line_feeds) {
  std::size_t at = text.size();
  for (std::size_t found = 0; found < line_feeds; ++found) {
    if (at == 0) return std::string_view::npos;
    at = text.rfind('\n', at - 1);
    if (at == std::string_view::npos) return at;
  }
  if (at == 0) return std::string_view::npos;
  const std::size_t carriage_return = text.rfind('\r', at - 1);
  return carriage_return == std::string_view::npos ? carriage_return : carriage_return + 1;
}

// The replies libvterm would send to the program: the real terminal sends its own.
void drop_output(const char* /*bytes*/, std::size_t /*length*/, void* /*user*/) {}

}  // namespace

ShadowScreen::ShadowScreen(int columns, int rows) : vterm_(vterm_new(rows, columns)) {
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, drop_output, nullptr);
  VTermState* state = vterm_obtain_state(vterm_);
  grid_ = std::make_unique<ShadowGrid>(state, columns, rows);
  vterm_state_reset(state, 1);
  // libvterm's REP repeats the last character put, and before any has been put it
  // loops for ever: one is put and erased at once, the cursor back home.
  vterm_input_write(vterm_, kFirstCharacter.data(), kFirstCharacter.size());
}

ShadowScreen::~ShadowScreen() {
  // Also frees the screen and the state, so neither has a release of its own.
  vterm_free(vterm_);
}

int ShadowScreen::columns() const {
  return grid_->columns();
}

int ShadowScreen::rows() const {
  return grid_->rows();
}

void ShadowScreen::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (rest_.at_rest(rows())) {
      const std::size_t plain = plain_length(bytes);
      if (plain > 0) {
        hold(bytes.substr(0, plain));
        bytes.remove_prefix(plain);
        continue;
      }
    }
    settle();
    // Up to where plain text may be held back again, or to a byte withheld.
    std::size_t length = 0;
    bool withheld = false;
    while (length < bytes.size()) {
      withheld = !rest_.follow(bytes[length]);
      if (withheld) break;
      ++length;
      if (length < bytes.size() && is_plain(bytes[length]) && rest_.at_rest(rows())) break;
    }
    if (length > 0) vterm_input_write(vterm_, bytes.data(), length);
    bytes.remove_prefix(length + (withheld ? 1 : 0));
  }
}

void ShadowScreen::hold(std::string_view plain) {
  held_.append(plain);
  if (held_.size() < kHeldBytes) return;
  const std::size_t line_feeds = 2 * static_cast<std::size_t>(rows()) + kShadowScrollbackLines;
  const std::size_t end = skippable_end(held_, line_feeds);
  // A one-column screen can be left with a pending wrap at column 0.
  if (end != std::string::npos && columns() > 1) held_.erase(0, end);
  if (held_.size() >= kHeldBytes) settle();
}

void ShadowScreen::settle() const {
  if (held_.empty()) return;
  vterm_input_write(vterm_, held_.data(), held_.size());
  // What a burst made it hold is given back.
  std::string().swap(held_);
}

void ShadowScreen::resize(int columns, int rows) {
  if (columns <= 0 || rows <= 0) return;
  settle();
  vterm_set_size(vterm_, rows, columns);
  // The scrolling region becomes the whole screen, as xterm's does on a resize,
  // and the cursor stays where it was. (libvterm keeps the region, and a region
  // whose top the screen no longer reaches has it move a negative count of lines.)
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
  feed("\x1b[r" + cursor_to(cursor.col, cursor.row));
}

std::string ShadowScreen::cell(int column, int row) const {
  settle();
  const GridCell& cell = grid_->at(column, row);
  std::string out = sgr(cell.pen);
  append_text(out, cell);
  return out;
}

std::string ShadowScreen::pen() const {
  settle();
  return sgr(grid_->pen());
}

std::string ShadowScreen::cursor_place() const {
  settle();
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return cursor_to(position.col, position.row);
}

std::string ShadowScreen::repaint() const {
  settle();
  std::string out;
  std::string last_style;
  for (int row = 0; row < rows(); ++row) {
    out += cursor_to(0, row);
    for (int column = 0; column < columns(); column += grid_->width_at(column, row)) {
      const GridCell& cell = grid_->at(column, row);
      std::string style = sgr(cell.pen);
      if (style != last_style) {
        out += style;
        last_style = std::move(style);
      }
      append_text(out, cell);
    }
  }
  out += pen();
  out += cursor_place();
  return out;
}

}  // namespace kestran
