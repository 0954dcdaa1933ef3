// The modem types the program knows: for each, the name the setup screen shows and
// the Caller-ID command that follows "AT " to switch that modem into formatted
// Caller-ID reporting. Rows are chosen by the configuration's `modem_type`; the
// setup screen goes through them in table order and wraps from the last to the first.
#pragma once

#include <string_view>

namespace kestran {

inline constexpr int kModemTypeCount = 30;
// Row 0: a modem that is not listed; the user types its command.
inline constexpr int kCustomModemType = 0;
// Row 1: a device that sends Caller-ID reports by itself; no command dialogue.
inline constexpr int kDirectModemType = 1;

struct ModemType {
  std::string_view name;  // exactly as shown, trailing spaces included
  std::string_view callerid_command;
};

// The row for `modem_type`; a value beyond the table gives row 0.
const ModemType& modem_type_entry(int modem_type);

}  // namespace kestran
