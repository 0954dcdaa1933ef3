// PC text attributes on a terminal: which curses colour pair and which video
// attributes show a cell's attribute byte (bits 0-3 foreground, 4-6 background,
// 7 blink), for the colours the terminal has.
//
// The PC numbers its colours blue, green, cyan, red, magenta, brown, grey (1-7);
// ANSI numbers them red, green, yellow, blue, magenta, cyan, white, so PC 1 blue is
// ANSI 4 and PC 4 red is ANSI 1. The bright foregrounds 8-15 are the terminal's
// colours 8-15 where it has 16 colours and pairs for every combination, and bold
// on the eight basic colours elsewhere. A terminal without colours shows an
// attribute whose background is lighter than its foreground in reverse video.
//
// Pure functions of the attribute and the terminal's colour facts; the renderer
// turns the result into curses calls.
#pragma once

#include <cstdint>

namespace kestran {

enum class ColourDepth : std::uint8_t {
  kNone,     // no colours: plain, bold and reverse video only
  kEight,    // the eight ANSI colours; bright foregrounds as bold
  kSixteen,  // sixteen colours; bright foregrounds as colours 8-15
};

// The depth used for a terminal with `colours` colours and `colour_pairs` pairs.
ColourDepth colour_depth_for(int colours, int colour_pairs);

// How many colour pairs the depth uses, pair 0 included (0 for kNone).
int colour_pairs_used(ColourDepth depth);

struct PairColours {
  int foreground;  // ANSI colour number, as curses' COLOR_* constants count
  int background;
  friend bool operator==(const PairColours&, const PairColours&) = default;
};

// The colours of pair `pair` (0 up to colour_pairs_used - 1). Pair 0, which
// curses does not let a program redefine, is grey on black: the PC's own default.
PairColours pair_colours(int pair, ColourDepth depth);

struct CellStyle {
  int pair = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

// How a cell with `attribute` is shown.
CellStyle cell_style(std::uint8_t attribute, ColourDepth depth);

// The ANSI colour for a PC colour 0-7.
int ansi_colour(int pc_colour);

}  // namespace kestran
