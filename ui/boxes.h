// The standard message box and the progress box of the modem dialogue. Both are
// drawn over the current screen without saving what lies under them: the caller
// redraws or restores the screen once the box has served.
#pragma once

#include <string_view>

#include "ui/ui.h"

namespace kestran {

inline constexpr std::string_view kStatusScreenTitle = " KESTRAN-STATUS SCREEN ";
inline constexpr std::string_view kPressAnyKey = " PRESS ANY KEY TO CONTINUE ";
inline constexpr std::string_view kPressAnyKeyOrWait = " PRESS ANY KEY, OR WAIT UNTIL TIMEOUT ";
inline constexpr std::string_view kPressAnyKeyToAbort = " PRESS ANY KEY TO ABORT ";

// Box at columns 17-61, rows 9-13; title, text and bottom line centred on column 39.
void message_box(Ui& ui, std::string_view title, std::string_view text, std::string_view bottom_line);
void progress_box(Ui& ui, std::string_view title, std::string_view line1, std::string_view line2,
                  std::string_view line3);

}  // namespace kestran
