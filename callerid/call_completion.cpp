// The stored forms of a call's date, time and number, and the name lookup in
// names.dat (read and indexed by the phone book lookup, which keeps it between calls).
#include "callerid/call_completion.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "callerid/modem_lines.h"

namespace kestran {
namespace {

constexpr std::size_t kShortestDeliveredValue = 4;  // fewer characters: take the clock's
constexpr char kNotDelivered = '0';
constexpr std::size_t kYearDigitsDropped = 2;  // "1995" -> "95"
constexpr std::size_t kDateWithoutYear = 4;    // MMDD
constexpr int kNoon = 12;
constexpr std::size_t kNumberDigitsUsed = 10;
constexpr std::size_t kAreaCodeEnd = 3;
constexpr std::size_t kExchangeEnd = 6;
constexpr std::size_t kTwoDigits = 2;  // "%02d"
// The sign and every digit of an int.
constexpr std::size_t kLongestDecimal = std::numeric_limits<int>::digits10 + 2;

// Appends to a fixed array, always leaving it zero-terminated.
template <std::size_t N>
class FormWriter {
 public:
  explicit FormWriter(std::array<char, N>& out) : out_(out) { out_[0] = '\0'; }
  FormWriter& operator<<(std::string_view text) {
    const std::size_t room = N - 1 - length_;
    const std::size_t count = std::min(text.size(), room);
    std::copy_n(text.data(), count, out_.data() + length_);
    length_ += count;
    out_[length_] = '\0';
    return *this;
  }
  FormWriter& operator<<(char character) { return *this << std::string_view(&character, 1); }
  // What "%0<width>d" writes for a clock field (never negative), but without the C
  // library's formatter: its first use after the program has slept is slow enough
  // to show in the time a call takes to reach the disk.
  FormWriter& decimal(int value, std::size_t width = 0) {
    std::array<char, kLongestDecimal> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto count = static_cast<std::size_t>(end - digits.data());
    for (std::size_t padding = count; padding < width; ++padding) *this << '0';
    return *this << std::string_view(digits.data(), count);
  }
  std::string_view text() const { return {out_.data(), length_}; }

 private:
  std::array<char, N>& out_;
  std::size_t length_ = 0;
};

// Characters [from, from + count) of a text, as much of them as it has.
std::string_view characters(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

std::string_view year_last_two(const LocalDateTime& now, StoredForm& year_text) {
  const std::string_view year = FormWriter(year_text).decimal(now.year).text();
  // A view into the zero-terminated text, even when it is empty.
  return year.substr(std::min(kYearDigitsDropped, year.size()));
}

// The number in characters [from, from + 2), 0 when they are not digits.
int two_digit_value(std::string_view text, std::size_t from) {
  const std::string_view digits = characters(text, from, kTwoDigits);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc{} && end == digits.data() + digits.size() ? value : 0;
}

bool taken_from_clock(std::string_view value, const char (&header)[20]) {
  return value.size() < kShortestDeliveredValue || field_text(header).starts_with(kNotDelivered);
}

// The name of the first matching book line, into `call.name`; "NAME NOT FOUND" when
// none matches. A book that cannot be opened or read leaves the name alone.
void look_up_name(CallRecord& call, const std::string& phone_book_path,
                  PhoneBookLookup& phone_book) {
  const BookAnswer answer = phone_book.find(phone_book_path, call.number.view());
  switch (answer.kind) {
    case BookAnswer::Kind::kFound:
      call.name.assign(answer.name);
      return;
    case BookAnswer::Kind::kNotFound:
      call.name.assign(kNameNotFound);
      return;
    case BookAnswer::Kind::kNoBook:
      return;
  }
}

}  // namespace

std::string_view clock_date(const LocalDateTime& now, StoredForm& out) {
  StoredForm year_text{};
  // The last two digits are the tail of the zero-terminated year text.
  const std::string_view year = year_last_two(now, year_text);
  FormWriter writer(out);
  writer.decimal(now.month, kTwoDigits) << '/';
  writer.decimal(now.day, kTwoDigits) << '/' << year;
  return writer.text();
}

std::string_view modem_date(std::string_view raw, const LocalDateTime& now, StoredForm& out) {
  StoredForm year_text{};
  FormWriter writer(out);
  writer << characters(raw, 0, 2) << '/' << characters(raw, 2, 2) << '/';
  if (raw.size() == kDateWithoutYear) {
    writer << year_last_two(now, year_text);
  } else {
    writer << characters(raw, 4, 2);
  }
  return writer.text();
}

std::string_view clock_time(const LocalDateTime& now, StoredForm& out) {
  int hour = now.hour;
  const bool afternoon = hour >= kNoon;
  if (afternoon) hour -= kNoon;
  if (hour == 0) hour = kNoon;
  FormWriter writer(out);
  writer.decimal(hour, kTwoDigits) << ':';
  writer.decimal(now.minute, kTwoDigits) << (afternoon ? "pm " : "am ");
  return writer.text();
}

std::string_view modem_time(std::string_view raw, StoredForm& out) {
  FormWriter writer(out);
  writer << characters(raw, 0, 2) << ':' << characters(raw, 2, 2);
  return writer.text();
}

std::string_view dashed_number(std::string_view raw, DashedNumber& out) {
  FormWriter writer(out);
  writer << characters(raw, 0, kAreaCodeEnd);
  if (raw.size() >= kAreaCodeEnd) writer << '-';
  writer << characters(raw, kAreaCodeEnd, kExchangeEnd - kAreaCodeEnd);
  if (raw.size() >= kExchangeEnd) writer << '-';
  writer << characters(raw, kExchangeEnd, kNumberDigitsUsed - kExchangeEnd);
  return writer.text();
}

void complete_call(CallRecord& call, const ConfigRecord& config, const std::string& phone_book_path,
                   PhoneBookLookup& phone_book, Calendar& calendar) {
  const LocalDateTime now = calendar.local_now();
  StoredForm form{};

  call.date.assign(taken_from_clock(call.date.view(), config.date_header)
                       ? clock_date(now, form)
                       : modem_date(call.date.view(), now, form));
  call.time.assign(taken_from_clock(call.time.view(), config.time_header)
                       ? clock_time(now, form)
                       : modem_time(call.time.view(), form));

  // The lookup compares the number as the modem sent it, so it comes before the dashes.
  if (names_from_phone_book(config)) look_up_name(call, phone_book_path, phone_book);

  call.modem_number.assign(call.number.view());
  DashedNumber dashed{};
  call.number.assign(dashed_number(call.number.view(), dashed));
}

void complete_source_call(CallRecord& call, const ConfigRecord& config,
                          const std::string& phone_book_path, PhoneBookLookup& phone_book,
                          Calendar& calendar) {
  const LocalDateTime now = calendar.local_now();
  StoredForm form{};
  const bool has_date = call.date.size() >= kShortestDeliveredValue;
  call.date.assign(has_date ? modem_date(call.date.view(), now, form) : clock_date(now, form));

  const bool has_time = call.time.size() >= kShortestDeliveredValue;
  if (!has_time) {
    call.time.assign(clock_time(now, form));
  } else if (field_text(config.time_header).starts_with(kNotDelivered)) {
    LocalDateTime at = now;
    at.hour = two_digit_value(call.time.view(), 0);
    at.minute = two_digit_value(call.time.view(), 2);
    call.time.assign(clock_time(at, form));
  } else {
    call.time.assign(modem_time(call.time.view(), form));
  }

  const BookAnswer answer = phone_book.find(phone_book_path, call.number.view());
  if (answer.kind == BookAnswer::Kind::kFound) {
    call.name.assign(answer.name);
  } else if (call.name.empty()) {
    call.name.assign(answer.kind == BookAnswer::Kind::kNotFound ? kNameNotFound : kNameNotReceived);
  }

  DashedNumber dashed{};
  call.number.assign(dashed_number(call.number.view(), dashed));
}

}  // namespace kestran
