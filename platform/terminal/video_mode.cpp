// Terminal facts to video modes.
#include "platform/terminal/video_mode.h"

#include "platform/screen.h"

namespace kestran {

int video_mode_for(const TerminalFacts& facts) {
  // Tested before the size, because the facts default to 0 columns and 0 rows and would otherwise
  // count as too small.
  if (!facts.is_terminal) {
    return kVideoModeHeadless;
  }
  // Only zero or negative rows fail here: 80x1 passes, 79x50 does not.
  if (facts.columns < kScreenColumns || facts.rows < 1) {
    return kVideoModeTooSmall;
  }
  return facts.has_colours ? kVideoModeText80Colour : kVideoModeMonochrome;
}

std::string too_small_notice(int columns, int rows) {
  return " KESTRAN needs a terminal of " + std::to_string(kScreenColumns) + "x" +
         std::to_string(kShortScreenRows) + "; this one is " + std::to_string(columns) + "x" +
         std::to_string(rows) + " ";
}

}  // namespace kestran
