// The video mode a terminal amounts to, decided from what is known about it: a
// terminal at all, its size in columns and rows, and whether it shows colours.
// At least 80 columns with colours is the colour text mode 3, without colours the
// monochrome mode 7, whatever its rows: each window is drawn where the rows it
// needs are there (`shows_rows`), and the full screens are laid out for 24 or 25
// rows (`full_screen_rows`). A narrower terminal is kVideoModeTooSmall (the program
// does not draw its windows there), and no terminal is kVideoModeHeadless.
//
// Pure functions, so the rules are tested without a terminal.
#pragma once

#include <string>

namespace kestran {

struct TerminalFacts {
  bool is_terminal = true;
  int columns = 0;
  int rows = 0;
  bool has_colours = false;
};

int video_mode_for(const TerminalFacts& facts);

// The notice a terminal too small for what is drawn shows on its last row, naming
// the size every screen fits (80x24) and the size it has.
std::string too_small_notice(int columns, int rows);

}  // namespace kestran
