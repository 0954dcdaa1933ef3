// Completing a call: the raw texts of the call record put into their stored forms
// (date MM/DD/YY, time HH:MM or the 12-hour clock form, the dashed number) and the
// caller's name looked up in the phone book when the modem delivers no names.
//
// The forms are plain functions of their inputs so that the reports can print
// dates and times the same way.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "callerid/call_record.h"
#include "config/config_record.h"
#include "platform/calendar.h"
#include "platform/file_io.h"

namespace kestran {

inline constexpr std::string_view kNameNotFound = "NAME NOT FOUND";
inline constexpr std::size_t kBookLineCapacity = 79;

// The longest stored date ("MM/DD/YY") or time ("HH:MMam ") and its zero.
using StoredForm = std::array<char, 12>;

// The system clock's date, "%02d/%02d/%s" over month, day and the year's "%d" text
// without its first two characters.
std::string_view clock_date(const LocalDateTime& now, StoredForm& out);
// A modem's date MMDD or MMDDYY (at least 4 characters) as MM/DD/YY; MMDD takes the
// system year.
std::string_view modem_date(std::string_view raw, const LocalDateTime& now, StoredForm& out);
// The system clock's time in 12-hour form: "HH:MMam " or "HH:MMpm ", 8 characters.
std::string_view clock_time(const LocalDateTime& now, StoredForm& out);
// A modem's time HHMM (at least 4 characters) as HH:MM.
std::string_view modem_time(std::string_view raw, StoredForm& out);

// "ABC-DEF-GHIJ" from the first ten characters, ending where the raw text ends.
using DashedNumber = std::array<char, 13>;
std::string_view dashed_number(std::string_view raw, DashedNumber& out);

// One line of the phone book as the lookup reads it.
struct BookLine {
  std::array<char, kBookLineCapacity> chars{};
  std::size_t length = 0;
  std::string_view text() const;  // up to a zero byte, as a zero-terminated line ends
};

// The phone book file, read byte by byte through a small buffer.
class BookFile {
 public:
  explicit BookFile(const std::string& path);  // opens only a regular file

  bool is_open() const { return file_.is_open(); }
  bool failed() const { return failed_; }  // a read error ended the file early
  int next_byte();                         // 0-255, or -1 at the end

 private:
  File file_;
  bool failed_ = false;
  std::array<unsigned char, 512> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

// Reads the next line: true when it ended in a line feed, false at the end of the
// file (a last line without a line feed is not given). Carriage returns are
// dropped; characters after the 79th are dropped.
bool read_book_line(BookFile& file, BookLine& line);

// True when the line's first characters are the number's (only those before a "?"
// in the line are compared). An empty number matches nothing.
bool book_line_matches(std::string_view line, std::string_view number);

// Completes the call record in place: date, time, name lookup, dashed number.
void complete_call(CallRecord& call, const ConfigRecord& config, const std::string& phone_book_path,
                   Calendar& calendar);

}  // namespace kestran
