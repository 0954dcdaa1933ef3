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
// What the screens say for a feature this version does not have.
inline constexpr std::string_view kManualUnavailable = "THE MANUAL IS NOT AVAILABLE YET";
inline constexpr std::string_view kPrintingUnavailable = "PRINTING IS NOT AVAILABLE YET";

// Box at columns 17-61, rows 9-13; title, text and bottom line centred on column 39.
// A text wider than the box's inside is wrapped at its blanks onto the rows inside
// the frame (growing upwards from row 11), and cut with "..." beyond them.
void message_box(Ui& ui, std::string_view title, std::string_view text,
                 std::string_view bottom_line);
// The message box with a second line under the text, on the last row inside the
// frame: a reason the system gave. A long reason is wrapped onto the rows above as
// well: the text moves up, and beyond the box's three inside rows the box grows
// upwards (its bottom line stays on row 13), to at most nine, its top on row 3;
// only a reason longer still is cut, with "...". The caller puts back what a
// grown box covered before it draws a smaller one.
void message_box_with_reason(Ui& ui, std::string_view title, std::string_view text,
                             std::string_view reason, std::string_view bottom_line);
void progress_box(Ui& ui, std::string_view title, std::string_view line1, std::string_view line2,
                  std::string_view line3);

}  // namespace kestran
