// A call as the web page and its scripts' formats show it: the log line's fields
// (CP437, blanks around them dropped), the blocked mark taken off the name, and
// the texts made from them: HTML (every character that could start markup or end
// an attribute escaped), JSON with the MQTT payload's fields, and a CSV row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "callerid/call_record.h"

namespace kestran {

struct WebCall {
  std::string date;    // MM/DD/YY
  std::string time;    // hh:mmam, hh:mmpm or HH:MM
  std::string number;  // as the log has it (dashed, or the modem's letter)
  std::string name;    // without the blocked mark
  bool blocked = false;
};

// The call of one log line (without its line end); nothing for a line the log
// never writes.
std::optional<WebCall> web_call_from_log_line(std::string_view line);
WebCall web_call(const CallRecord& call);

// A calendar day; a log date's two-digit year 69-99 is 1969-1999, 00-68 2000-2068.
struct CallDay {
  int year = 0;
  int month = 0;
  int day = 0;
  // clang-tidy 14 takes the 0 the defaulted comparison is measured against for a
  // null pointer.
  // NOLINTNEXTLINE(modernize-use-nullptr)
  auto operator<=>(const CallDay&) const = default;
};
std::optional<CallDay> call_day(std::string_view log_date);
// "YYYY-MM-DD", as a date input and a script give it.
std::optional<CallDay> iso_day(std::string_view text);
std::string iso_text(const CallDay& day);
// Days since 1970-01-01 and back (the proleptic Gregorian calendar).
int day_number(const CallDay& day);
CallDay day_from_number(int number);
// The hour of day (0-23) of a log time; nothing for a time the log cannot hold.
std::optional<int> call_hour(std::string_view log_time);

// CP437 text as UTF-8 with & < > " ' as character references: safe between tags
// and inside a quoted attribute.
std::string html_text(std::string_view cp437_text);
// The same for text that is UTF-8 already (a search the browser sent).
std::string html_utf8(std::string_view utf8_text);
// UTF-8 text for a query string: every byte but letters, digits and -._~ as %XX.
std::string url_encoded(std::string_view utf8_text);

// {"event_type":"incoming_call","date":...,"time":...,"number":...,"name":...}
std::string call_json(const WebCall& call);
inline constexpr std::string_view kCsvHeader = "event_type,date,time,number,name\r\n";
// The same fields as one CSV line (every field quoted, quotes doubled), CR LF.
std::string call_csv(const WebCall& call);

// Whether the call answers a search: `text` (UTF-8) among the number's digits when
// it holds digits and nothing but digits, blanks, dashes, dots, brackets and +, else
// in the name, whatever the case; and on `day` when one is given.
struct CallSearch {
  std::string text;
  std::optional<CallDay> day;
  bool any() const { return !text.empty() || day.has_value(); }
};
bool call_matches(const WebCall& call, const CallSearch& search);

}  // namespace kestran
