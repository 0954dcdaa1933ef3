// The text screen as the program sees it: 80 columns by 25 rows of cells, each a
// code page 437 character and a PC attribute byte (bits 0-3 foreground, 4-6
// background, 7 blink), plus the visible cursor. Columns and rows count from 0,
// (0, 0) is the top-left cell.
//
// `TextScreen` is a plain value: the program draws into it and tests read it back
// cell by cell. A `Display` owns the one the user sees and reports the video state;
// the terminal display renders it, the simulated one only holds it.
#pragma once

#include <array>
#include <cstdint>

namespace kestran {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;
inline constexpr std::uint8_t kBlankCharacter = ' ';
inline constexpr std::uint8_t kDefaultAttribute = 0x07;

// Video modes as the PC reports them. 2, 3 and 7 are the 80-column text modes in
// which the program draws its windows; any other value means "do not draw".
inline constexpr int kVideoModeText80Grey = 2;
inline constexpr int kVideoModeText80Colour = 3;
inline constexpr int kVideoModeMonochrome = 7;
// A terminal narrower than 80 columns: windows are not drawn, a beep stands in for them.
inline constexpr int kVideoModeTooSmall = 0x12;
// No terminal at all (a service manager or a script): nothing can be shown.
inline constexpr int kVideoModeHeadless = 0xFF;

bool is_text_mode(int video_mode);

// The fewest rows a full screen is drawn in. Most terminal emulators open at 80x24;
// there a full screen is laid out one row shorter (`full_screen_rows`).
inline constexpr int kShortScreenRows = 24;

struct Cell {
  std::uint8_t character = kBlankCharacter;
  std::uint8_t attribute = kDefaultAttribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The visible cursor's shape. DOS programs hide the cursor by moving it off the
// screen; a cursor outside the 80x25 cells is shown as hidden.
enum class CursorShape : std::uint8_t { kUnderline, kBlock };

struct CursorState {
  int column = 0;
  int row = 0;
  CursorShape shape = CursorShape::kUnderline;
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

struct TextScreen {
  std::array<Cell, kScreenCells> cells{};
  CursorState cursor{};

  // Cell at a linear offset row * 80 + column; callers check the range.
  Cell& at(int column, int row) {
    return cells[static_cast<std::size_t>(row) * kScreenColumns + static_cast<std::size_t>(column)];
  }
  const Cell& at(int column, int row) const {
    return cells[static_cast<std::size_t>(row) * kScreenColumns + static_cast<std::size_t>(column)];
  }
  friend bool operator==(const TextScreen&, const TextScreen&) = default;
};

// What `init_video` reads: the mode, the active page, the visible cursor and the
// size of the display (a terminal's own columns and rows, which may be more or
// fewer than the 80x25 cells of the screen).
struct VideoState {
  int mode = kVideoModeText80Colour;
  int page = 0;
  int cursor_column = 0;
  int cursor_row = 0;
  int width = kScreenColumns;
  int height = kScreenRows;
};

// Whether a window whose lowest row is `rows` - 1 shows on this display: a text mode
// and rows enough. Rows the display lacks are left out of what it shows.
bool shows_rows(const VideoState& video, int rows);

// The rows the full screens are laid out in: 24 on a display of exactly 24 rows
// (the last text row left out, every row below it one row higher), 25 on any other
// (on fewer than 24 rows the display shows its too-small notice instead).
int full_screen_rows(const VideoState& video);

class Display {
 public:
  virtual ~Display() = default;
  // The screen the user sees; drawing into it shows on the next wait for input.
  virtual TextScreen& screen() = 0;
  // The current video state: mode from the display's size and colours, cursor from `screen()`.
  virtual VideoState video_state() = 0;
};

}  // namespace kestran
