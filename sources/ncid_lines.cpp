// Reading an NCID server's lines: the label, the "*LABEL*value*" fields, and the
// call's date and time put into the modem's raw forms the receiver completes.
#include "sources/ncid_lines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kDelete = 127;
constexpr char kSeparator = '*';

// The call record's widths (callerid/call_record.h): a value is cut to them here,
// before it is ever stored.
constexpr std::size_t kDateWidth = 11;
constexpr std::size_t kTimeWidth = 11;
constexpr std::size_t kNumberWidth = 29;
constexpr std::size_t kNameWidth = 49;

constexpr std::size_t kServerDateLength = 8;  // mmddyyyy
constexpr std::size_t kServerTimeLength = 4;  // hhmm
constexpr std::size_t kMonthDayLength = 4;
constexpr std::size_t kCenturyLength = 2;

constexpr std::array<std::string_view, 3> kNoNumberWords = {"NO-NUMBER", "NO NUMBER", "-"};
constexpr std::array<std::string_view, 2> kNoNameWords = {"NO NAME", "-"};

struct Label {
  std::string_view text;
  NcidLineKind kind;
};
constexpr std::array<Label, 4> kLabels = {{
    {"CID:", NcidLineKind::kCall},
    {"CIDINFO:", NcidLineKind::kRing},
    {"HUP:", NcidLineKind::kBlocked},
    {"BLK:", NcidLineKind::kBlocked},
}};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value after "*<name>*" among the line's fields; nothing when it is not there.
std::optional<std::string_view> field(std::string_view fields, std::string_view name) {
  std::size_t at = 0;
  while (at < fields.size()) {
    const std::size_t label_end = fields.find(kSeparator, at);
    if (label_end == std::string_view::npos) return std::nullopt;
    const std::size_t value_end = fields.find(kSeparator, label_end + 1);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (fields.substr(at, label_end - at) == name)
      return fields.substr(label_end + 1, value_end - label_end - 1);
    at = value_end + 1;
  }
  return std::nullopt;
}

std::string field_or_empty(std::string_view fields, std::string_view name, std::size_t width) {
  const std::optional<std::string_view> value = field(fields, name);
  return value ? safe_field(*value, width) : std::string();
}

template <std::size_t N>
std::string unless_one_of(std::string value, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (value == word) return {};
  }
  return value;
}

// mmddyyyy as the modem's MMDDYY; anything else is no date (the clock's is taken).
std::string modem_form_date(const std::string& date) {
  if (date.size() != kServerDateLength || !all_digits(date)) return {};
  return date.substr(0, kMonthDayLength) + date.substr(kMonthDayLength + kCenturyLength);
}

// hhmm stays; anything else (25:00 too) is no time.
std::string modem_form_time(const std::string& time) {
  constexpr int kTen = 10;
  constexpr int kHoursPerDay = 24;
  constexpr int kMinutesPerHour = 60;
  if (time.size() != kServerTimeLength || !all_digits(time)) return {};
  const int hour = (time[0] - '0') * kTen + (time[1] - '0');
  const int minute = (time[2] - '0') * kTen + (time[3] - '0');
  return hour < kHoursPerDay && minute < kMinutesPerHour ? time : std::string();
}

// A number in digits and hyphens (a dashed one, as KESTRAN's server sends it) as
// its digits, so that the receiver dashes it once and looks it up as a modem's.
std::string raw_number(const std::string& number) {
  std::string digits = number;
  std::erase(digits, '-');
  return all_digits(digits) ? digits : number;
}

// Nothing when the line has no number field: no call the protocol makes.
std::optional<SourceCall> call_from(std::string_view fields) {
  if (!field(fields, "NMBR")) return std::nullopt;
  SourceCall call;
  call.date = modem_form_date(field_or_empty(fields, "DATE", kDateWidth));
  call.time = modem_form_time(field_or_empty(fields, "TIME", kTimeWidth));
  call.number =
      raw_number(unless_one_of(field_or_empty(fields, "NMBR", kNumberWidth), kNoNumberWords));
  call.name = unless_one_of(field_or_empty(fields, "NAME", kNameWidth), kNoNameWords);
  return call;
}

bool is_ring(std::string_view fields) {
  const std::optional<std::string_view> ring = field(fields, "RING");
  int count = 0;
  if (!ring) return false;
  const auto [end, error] = std::from_chars(ring->data(), ring->data() + ring->size(), count);
  // 0 and below are the ringing's end, a hang-up and an answer, not a ring.
  return error == std::errc{} && end == ring->data() + ring->size() && count > 0;
}

}  // namespace

std::string safe_field(std::string_view value, std::size_t capacity) {
  std::string text = cp437_from_utf8(value);
  std::erase_if(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < kFirstPrintable || byte == kDelete;
  });
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.size() > capacity) text.resize(capacity);
  return text;
}

NcidLine read_ncid_line(std::string_view line) {
  if (line.size() > kNcidServerLongestLine) return {};
  for (const Label& label : kLabels) {
    if (!line.starts_with(label.text)) continue;
    std::string_view fields = line.substr(label.text.size());
    fields.remove_prefix(std::min(fields.find_first_not_of(' '), fields.size()));
    if (!fields.starts_with(kSeparator)) return {};
    fields.remove_prefix(1);
    if (label.kind == NcidLineKind::kRing) {
      return is_ring(fields) ? NcidLine{NcidLineKind::kRing, {}} : NcidLine{};
    }
    std::optional<SourceCall> call = call_from(fields);
    if (!call) return {};
    call->blocked = label.kind == NcidLineKind::kBlocked;
    return {label.kind, *call};
  }
  return {};
}

}  // namespace kestran
