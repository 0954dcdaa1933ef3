// The columns are the call log's own (callerid/call_log.h); the viewer reads them
// as text, whatever wrote the line.
#include "viewer/logged_caller.h"

#include <algorithm>
#include <cstddef>

namespace kestran {
namespace {

constexpr std::size_t kNumberColumn = 24;
constexpr std::size_t kNumberColumns = 12;
constexpr std::size_t kNameColumn = 41;
constexpr std::string_view kBlockedMark = "BLOCKED ";
constexpr std::string_view kBlanksAndLineEnd = " \r\n";
constexpr char kDash = '-';

// Line-end bytes go only from the tail, blanks from both ends; text of nothing but these gives an
// empty view. The result points into `text`.
std::string_view trimmed(std::string_view text) {
  const std::size_t end = text.find_last_not_of(kBlanksAndLineEnd);
  if (end == std::string_view::npos) return {};
  text = text.substr(0, end + 1);
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

}  // namespace

std::optional<LoggedCaller> caller_of_log_line(std::string_view line) {
  // Keeps the `substr` below from starting past the end, which would throw.
  if (line.size() <= kNumberColumn) return std::nullopt;
  LoggedCaller caller;
  // "555-123-4567" becomes "5551234567"; a column of blanks or dashes alone leaves the number
  // empty.
  for (const char c : trimmed(line.substr(kNumberColumn, kNumberColumns))) {
    if (c != kDash) caller.number.push_back(c);
  }
  if (caller.number.empty()) return std::nullopt;
  std::string_view name = line.size() > kNameColumn ? trimmed(line.substr(kNameColumn)) : "";
  // Tested after trimming, so leading blanks can't hide the mark: "  BLOCKED SMITH" gives "SMITH".
  if (name.starts_with(kBlockedMark)) name.remove_prefix(kBlockedMark.size());
  caller.name = std::string(name);
  return caller;
}

}  // namespace kestran
