// The usage screen (no option) and the information screen (/Q): framed tables of
// 69-character lines drawn from column 5, with "[" and "]" switching the blink bit
// on and off so that "PRESS ANY KEY TO CONTINUE" blinks between two blanks.
#pragma once

#include <string>
#include <vector>

#include "ui/ui.h"

namespace kestran {

inline constexpr int kInfoScreenColumn = 5;
inline constexpr int kUsageFirstRow = 2;
inline constexpr int kInformationFirstRow = 1;

// The lines as CP437 bytes, top to bottom.
const std::vector<std::string>& usage_lines();
const std::vector<std::string>& information_lines();
// The information screen with `status` (ASCII, cut to the frame) on the blank row
// below the hot-key's.
std::vector<std::string> information_lines_showing(const std::string& status);

// Draws the lines from `first_row` down in the normal attribute, then waits for a key.
void show_info_table(Ui& ui, const std::vector<std::string>& lines, int first_row);

}  // namespace kestran
