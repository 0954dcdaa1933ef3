// The caller of one call log line, for the call log screen's block key: the number
// from its columns 24-35 without the dashes, and the name from column 41 on
// without the blocked mark, so that blocking a caller twice gives the same entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestran {

struct LoggedCaller {
  std::string number;  // as the modem sent it: no dashes
  std::string name;
};

// Nothing when the line has no number in its number columns.
std::optional<LoggedCaller> caller_of_log_line(std::string_view line);

}  // namespace kestran
