// The fifteen fields of the setup screen: their order, their help texts, the text
// each shows at its marker, and what Space does to the configuration record on the
// choice fields. Nothing here draws; the screen (setup/setup_screen.cpp) does.
//
// Two orders matter. The screen order numbers the "~" markers of the form as they
// are read, row by row and left to right; the navigation order, the one Enter, Down
// and Up follow, goes down the left column of the upper box, then down its right
// column, then through the boxes below. `SetupField` is in navigation order.
//
// A value outside its range (a damaged or foreign kestran.cfg) is shown and stepped
// as the default of its field, the value the rest of the program falls back to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_record.h"

namespace kestran {

enum class SetupField : std::uint8_t {
  kModem,
  kComPort,
  kIrq,
  kBaudRate,
  kColors,
  kRinger,
  kLogFile,
  kPrinterPort,
  kHeader,
  kFooter,
  kFormatted,
  kDate,
  kTime,
  kNumber,
  kName,
};

inline constexpr int kSetupFieldCount = 15;
inline constexpr int kHelpLineCount = 5;
inline constexpr int kHelpLineWidth = 29;  // every help line is padded to this

using HelpLines = std::array<std::string_view, kHelpLineCount>;

// After NAME comes MODEM; before MODEM comes NAME.
SetupField next_field(SetupField field);
SetupField previous_field(SetupField field);

// The number of the field's "~" in the form (0-14, reading order).
int screen_order(SetupField field);

const HelpLines& help_lines(SetupField field);

// What the field shows at its marker; empty for COLORS, whose "~" stays visible.
std::string field_value(const ConfigRecord& record, SetupField field);

// A text field as the line editor works on it: the record's buffer and the number of
// characters the screen lets the user type (fewer than the buffer holds).
struct EditableText {
  char* text;
  int width;
};
// The record's text behind LOG FILE, HEADER, FOOTER, FORMATTED, DATE, TIME, NUMBER
// and NAME; empty for the choice fields.
std::optional<EditableText> editable_text(ConfigRecord& record, SetupField field);

// Space on the choice fields.
void select_next_modem_type(ConfigRecord& record);  // also copies the row's command
void select_next_com_port(ConfigRecord& record);    // also sets the port's default IRQ
void select_next_irq(ConfigRecord& record);
void select_next_baud_rate(ConfigRecord& record);
void select_next_printer_port(ConfigRecord& record);
// True when the ringer was switched on (which the user hears).
bool toggle_ringer(ConfigRecord& record);

// B and F while COLORS is current.
void select_next_background(ConfigRecord& record);
void select_next_foreground(ConfigRecord& record);

}  // namespace kestran
