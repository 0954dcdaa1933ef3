// The paged reports of the call log, the manual and the phone book on the
// configured printer port (`printer_port`, LPT1-LPT4).
//
// A page is a blank line, `report_header` centred, a rule, the column headings of
// the report's kind, the file's lines, blank lines down to the footer's place, and
// the footer (a rule, the date, page number and time of printing, `report_footer`
// centred), ended by a form feed. A "[" in the file ends the page where it stands.
// The screen's box-drawing characters go out as plain ASCII. Before every
// character the printer's status is tested; a fault waits in a message box for a
// key (try again) or ESC (the report ends there, nothing more is sent). A port
// that takes no more bytes for now is waited for through the event loop, where ESC
// ends the report too.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_record.h"
#include "ui/ui.h"

namespace kestran {

// The report's kind, as the screen that prints it sets `view_mode`.
inline constexpr std::uint16_t kReportOfCallLog = 0;
inline constexpr std::uint16_t kReportOfManual = 1;
inline constexpr std::uint16_t kReportOfPhoneBook = 2;

// Prints the file at `path` as a report of kind `view_mode` on the port `record`
// names, with its header and footer. Message boxes are drawn over the screen as
// it is; the caller redraws its screen afterwards. A file that cannot be opened
// prints as an empty one.
void print_report(Ui& ui, const ConfigRecord& record, std::uint16_t view_mode,
                  const std::string& path);

// The screen's character as the printer receives it.
std::uint8_t printer_character(std::uint8_t screen_character);

}  // namespace kestran
