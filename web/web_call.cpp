// The web page's call and its texts.
#include "web/web_call.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "delivery/mqtt_messages.h"
#include "delivery/ncid_server.h"
#include "platform/cp437.h"

namespace kestran {
namespace {

// Turns a log line or a call record into one plain call value and renders that value as HTML text,
// JSON or CSV. The call's fields stay in CP437; the HTML and CSV makers convert them on output,
// and a search, which arrives as UTF-8, is converted the other way before names are compared.
// Dates go through CallDay, whose parsers return nothing for text of the wrong shape, and day
// numbers serve for stepping from one day to another. No function here keeps state between calls.
constexpr int kCenturyTurn = 69;  // %y: 69-99 are 19xx, 00-68 20xx
constexpr int kMonthsInYear = 12;
constexpr int kHoursInHalfDay = 12;
constexpr int kHoursInDay = 24;
constexpr std::size_t kLogDateLength = 8;  // MM/DD/YY
constexpr std::size_t kIsoDateLength = 10;
constexpr unsigned char kFirstPrintable = 0x20;

// The bounds test comes first because from_chars gets raw pointers. The whole field has to be
// consumed: "2x" parses as 2 but stops one character early, so it gives nothing.
std::optional<int> number_at(std::string_view text, std::size_t at, std::size_t length) {
  if (at + length > text.size()) return std::nullopt;
  int value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, begin + length, value);
  if (error != std::errc{} || end != begin + length) return std::nullopt;
  return value;
}

// One limit of 31 serves all months, so passing means that the numbers are in range, not that the
// month has such a day.
bool valid(const CallDay& day) {
  constexpr int kLongestMonth = 31;
  return day.month >= 1 && day.month <= kMonthsInYear && day.day >= 1 && day.day <= kLongestMonth;
}

// The character reference of a character that could start markup or end an
// attribute's value; empty for every other character.
std::string_view entity_for(char32_t character) {
  switch (character) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

// Every field is quoted, so commas in names need no special case. A name such as Al "Bo" comes out
// as "Al ""Bo""".
std::string csv_field(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Each CP437 byte is one character but may become several UTF-8 bytes, so the result can be longer
// than the input.
std::string utf8_of(std::string_view cp437_text) {
  std::string out;
  for (const char c : cp437_text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < kFirstPrintable) continue;  // a line end or control byte is no text
    append_utf8(out, cp437_to_unicode(byte));
  }
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for the negative values that a
  // plain char above 0x7F may have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string digits_of(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](unsigned char c) { return std::isdigit(c) != 0; });
  return out;
}

// At least one digit is required: a search for "-" alone would otherwise reduce to empty digits,
// and an empty text is found in every number. Such a search goes to the names instead.
bool is_number_search(std::string_view text) {
  return !digits_of(text).empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isdigit(c) != 0 ||
           std::string_view(" -.()+").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

}  // namespace

std::optional<WebCall> web_call_from_log_line(std::string_view line) {
  const std::optional<NcidCall> fields = ncid_call_from_log_line(line);
  if (!fields) return std::nullopt;
  WebCall call;
  call.date = fields->date;
  call.time = fields->time;
  call.number = fields->number;
  call.name = fields->name;
  // The mark counts only at the very start of the name. From here on the flag alone carries it, so
  // each output can show it in its own way.
  if (call.name.starts_with(kBlockedMark)) {
    call.blocked = true;
    call.name.erase(0, kBlockedMark.size());
  }
  return call;
}

WebCall web_call(const CallRecord& call) {
  const auto trimmed = [](std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // An all-blank field has to leave here, since substr throws when its start is npos. Otherwise
    // " 555 " has its first character at 1 and its last at 3, which gives a length of 3.
    if (first == std::string_view::npos) return std::string();
    return std::string(text.substr(first, text.find_last_not_of(' ') + 1 - first));
  };
  return {trimmed(call.date.view()), trimmed(call.time.view()), trimmed(call.number.view()),
          trimmed(call.name.view()), call.blocked};
}

std::optional<CallDay> call_day(std::string_view log_date) {
  // The length is tested first, so the fixed positions indexed here and below exist.
  if (log_date.size() != kLogDateLength || log_date[2] != '/' || log_date[5] != '/')
    return std::nullopt;
  const std::optional<int> month = number_at(log_date, 0, 2);
  const std::optional<int> day = number_at(log_date, 3, 2);
  const std::optional<int> year = number_at(log_date, 6, 2);
  if (!month || !day || !year) return std::nullopt;
  constexpr int kNineteen = 1900;
  constexpr int kTwenty = 2000;
  // The two-digit year is split at 69: "69" becomes 1969 and "68" becomes 2068.
  const CallDay found{*year >= kCenturyTurn ? kNineteen + *year : kTwenty + *year, *month, *day};
  if (!valid(found)) return std::nullopt;
  return found;
}

std::optional<CallDay> iso_day(std::string_view text) {
  if (text.size() != kIsoDateLength || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> year = number_at(text, 0, 4);
  const std::optional<int> month = number_at(text, 5, 2);
  const std::optional<int> day = number_at(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const CallDay found{*year, *month, *day};
  if (!valid(found)) return std::nullopt;
  return found;
}

std::string iso_text(const CallDay& day) {
  // One byte more than the ten characters leaves room for snprintf's terminator.
  std::array<char, kIsoDateLength + 1> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", day.year, day.month, day.day);
  return text.data();
}

// Howard Hinnant's days_from_civil and civil_from_days.
int day_number(const CallDay& day) {
  constexpr int kDaysInEra = 146097;
  constexpr int kYearsInEra = 400;
  constexpr int kMarchShift = 3;
  constexpr int kDaysBeforeMarchFirst1970 = 719468;
  // The year is counted from March, so a leap day comes last and shifts no month after it. January
  // and February therefore belong to the year before.
  const int year = day.year - (day.month <= 2 ? 1 : 0);
  // Integer division rounds towards zero; the adjustment makes it round down for negative years,
  // which keeps year_of_era within 0 to 399.
  const int era = (year >= 0 ? year : year - (kYearsInEra - 1)) / kYearsInEra;
  const int year_of_era = year - era * kYearsInEra;
  const int month_from_march =
      day.month + (day.month > 2 ? -kMarchShift : kMonthsInYear - kMarchShift);
  constexpr int kDaysInFiveMonths = 153;
  constexpr int kFiveMonths = 5;
  // The fraction gives the days before a month counted from March: 0 for March, 155 / 5 = 31 for
  // April, 308 / 5 = 61 for May.
  const int day_of_year = (kDaysInFiveMonths * month_from_march + 2) / kFiveMonths + day.day - 1;
  constexpr int kDaysInYear = 365;
  constexpr int kLeapEvery = 4;
  constexpr int kCentury = 100;
  const int day_of_era =
      year_of_era * kDaysInYear + year_of_era / kLeapEvery - year_of_era / kCentury + day_of_year;
  // For 1970-01-01 the year is 1969, the era 4, the year of era 369 and the day of year 306. That
  // makes 584388 + 135080 - 719468 = 0.
  return era * kDaysInEra + day_of_era - kDaysBeforeMarchFirst1970;
}

CallDay day_from_number(int number) {
  constexpr int kDaysInEra = 146097;
  constexpr int kYearsInEra = 400;
  constexpr int kDaysBeforeMarchFirst1970 = 719468;
  const int shifted = number + kDaysBeforeMarchFirst1970;
  const int era = (shifted >= 0 ? shifted : shifted - (kDaysInEra - 1)) / kDaysInEra;
  const int day_of_era = shifted - era * kDaysInEra;
  constexpr int kDaysIn4Years = 1460;
  constexpr int kDaysIn100Years = 36524;
  constexpr int kDaysInYear = 365;
  // Leap days are taken out before dividing by 365. The last term matters on the era's final day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where without it the result would be 400.
  const int year_of_era = (day_of_era - day_of_era / kDaysIn4Years + day_of_era / kDaysIn100Years -
                           day_of_era / (kDaysInEra - 1)) /
                          kDaysInYear;
  constexpr int kLeapEvery = 4;
  constexpr int kCentury = 100;
  const int day_of_year =
      day_of_era - (kDaysInYear * year_of_era + year_of_era / kLeapEvery - year_of_era / kCentury);
  constexpr int kDaysInFiveMonths = 153;
  constexpr int kFiveMonths = 5;
  // Undoes the month fraction of day_number: day of year 306 gives 1532 / 153 = 10, which is
  // January, and the next line then gives day 1.
  const int month_from_march = (kFiveMonths * day_of_year + 2) / kDaysInFiveMonths;
  const int day = day_of_year - (kDaysInFiveMonths * month_from_march + 2) / kFiveMonths + 1;
  constexpr int kMarchShift = 3;
  const int month = month_from_march < kMonthsInYear - kMarchShift + 1
                        ? month_from_march + kMarchShift
                        : month_from_march - (kMonthsInYear - kMarchShift);
  // January and February get back the year that counting from March took from them.
  return {year_of_era + era * kYearsInEra + (month <= 2 ? 1 : 0), month, day};
}

std::optional<int> call_hour(std::string_view log_time) {
  const std::optional<int> hour = number_at(log_time, 0, 2);
  if (!hour || log_time.size() < 5 || log_time[2] != ':') return std::nullopt;
  const std::string_view half = log_time.substr(5);
  // Without a suffix the time is on the 24-hour clock, so 0 to 23 is accepted; with one, only 1 to
  // 12 is.
  if (half.empty()) return *hour < kHoursInDay ? hour : std::nullopt;
  if (*hour < 1 || *hour > kHoursInHalfDay) return std::nullopt;
  // The remainder turns 12 into 0, so "12:30am" gives hour 0 and "12:30pm" gives 12.
  const int from_midnight = *hour % kHoursInHalfDay;
  if (half == "am") return from_midnight;
  if (half == "pm") return from_midnight + kHoursInHalfDay;
  return std::nullopt;
}

std::string html_text(std::string_view cp437_text) {
  std::string out;
  for (const char c : cp437_text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < kFirstPrintable) continue;
    // Converted before the entity lookup, so the test is made on the character that will be
    // written.
    const char32_t character = cp437_to_unicode(byte);
    if (const std::string_view entity = entity_for(character); !entity.empty()) {
      out += entity;
    } else {
      append_utf8(out, character);
    }
  }
  return out;
}

std::string html_utf8(std::string_view utf8_text) {
  std::string out;
  for (const char c : utf8_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable) continue;
    // Looking at single bytes is enough: all bytes of a multi-byte UTF-8 character are 0x80 or
    // above and match no entity, so they are copied unchanged.
    const std::string_view entity = entity_for(byte);
    out += entity.empty() ? std::string_view(&c, 1) : entity;
  }
  return out;
}

std::string url_encoded(std::string_view utf8_text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  constexpr unsigned kNibble = 4;
  constexpr unsigned kLowNibble = 0xF;
  std::string out;
  for (const char c : utf8_text) {
    const auto byte = static_cast<unsigned char>(c);
    // Works on bytes, not characters: a blank becomes %20, and an e with an acute accent, two
    // bytes in UTF-8, becomes %C3%A9.
    if (std::isalnum(byte) != 0 || std::string_view("-._~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> kNibble];
      out += kHex[byte & kLowNibble];
    }
  }
  return out;
}

std::string call_json(const WebCall& call) {
  return "{\"event_type\":" + json_string(call.blocked ? kBlockedCallEventType : kCallEventType) +
         ",\"date\":" + json_string(call.date) + ",\"time\":" + json_string(call.time) +
         ",\"number\":" + json_string(call.number) + ",\"name\":" + json_string(call.name) + "}";
}

std::string call_csv(const WebCall& call) {
  return csv_field(call.blocked ? kBlockedCallEventType : kCallEventType) + "," +
         csv_field(utf8_of(call.date)) + "," + csv_field(utf8_of(call.time)) + "," +
         csv_field(utf8_of(call.number)) + "," + csv_field(utf8_of(call.name)) + "\r\n";
}

bool call_matches(const WebCall& call, const CallSearch& search) {
  // A call whose date cannot be read yields no day, which differs from the day asked for, so it is
  // left out.
  if (search.day && call_day(call.date) != search.day) return false;
  if (search.text.empty()) return true;
  // Punctuation is dropped on both sides, so "555-01" finds "1-555-0100": 55501 is part of
  // 15550100.
  if (is_number_search(search.text))
    return digits_of(call.number).find(digits_of(search.text)) != std::string::npos;
  return lowercase(call.name).find(lowercase(cp437_from_utf8(search.text))) != std::string::npos;
}

}  // namespace kestran
