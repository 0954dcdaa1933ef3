// The viewer's screen: the full-screen frame with the mode's title and key lines,
// and the pages of text inside it, one file line per text row.
//
// Mode 0 (the call log) shows rows 3 to 21, text from column 11, each line with its
// six-digit record number at column 2 (reverse when marked) and the current line
// between a right arrow at column 1 and a left arrow at column 78. Mode 1 (the
// manual) shows rows 1 to 21, text from column 3, with the passages between "[" and
// "]" in the bright attribute and the brackets not shown. In both, column 78 is the
// last text column: a longer line ends in "!" there.
//
// That is on a screen of 25 rows. On one of 24 (`full_screen_rows`) the frame is
// 24 rows high: the last text row is left out, and the key lines and the frame's
// lower edge are one row higher, so that the key lines stay at the bottom.
#pragma once

#include <cstdint>

#include "ui/ui.h"
#include "viewer/line_index.h"
#include "viewer/viewed_file.h"

namespace kestran {

// What is being shown or printed.
inline constexpr std::uint16_t kViewModeCallLog = 0;
inline constexpr std::uint16_t kViewModeManual = 1;
inline constexpr std::uint16_t kViewModePhoneBook = 2;

// The frame, the blank interior, and the mode's texts in the title attribute (the
// normal attribute with its halves exchanged, without blink). Ends in normal.
void draw_viewer_frame(Ui& ui, std::uint16_t mode, int screen_rows = kScreenRows);

// Draws the lines from `index.top_line` on, over whatever the text rows hold. Only
// the bytes of the lines shown are read. The text attribute is not reset first: in
// mode 1 a page starts in the attribute the last drawing ended with.
void draw_page(Ui& ui, std::uint16_t mode, const ViewedFile& file, const LineIndex& index,
               int screen_rows = kScreenRows);

// Blanks the text rows (19 in mode 0, 22 in mode 1, one fewer on 24 rows) and draws
// the page.
void redraw_page(Ui& ui, std::uint16_t mode, const ViewedFile& file, const LineIndex& index,
                 int screen_rows = kScreenRows);

// The file lines a page shows: 19 in mode 0, 21 in mode 1, one fewer on 24 rows.
int page_lines(std::uint16_t mode, int screen_rows);

}  // namespace kestran
