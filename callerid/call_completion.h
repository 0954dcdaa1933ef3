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
#include "callerid/phone_book_lookup.h"
#include "config/config_record.h"
#include "platform/calendar.h"

namespace kestran {

inline constexpr std::string_view kNameNotFound = "NAME NOT FOUND";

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

// Completes the call record in place: date, time, name lookup in the book at
// `phone_book_path` through `phone_book`, dashed number.
void complete_call(CallRecord& call, const ConfigRecord& config, const std::string& phone_book_path,
                   PhoneBookLookup& phone_book, Calendar& calendar);

// Completes in place a call whose source delivered it whole (an NCID server): its
// date MMDDYY and time HHMM as a modem's, the time in the clock form when the time
// header says the log has the clock's (the same minute, as its 12-hour text); the
// system clock's for what the source did not give. The phone book's name wins when
// it has one, whatever the name header; else the source's name stays, or "NAME NOT
// FOUND" (no book: "NAME NOT RECEIVED") when it gave none.
void complete_source_call(CallRecord& call, const ConfigRecord& config,
                          const std::string& phone_book_path, PhoneBookLookup& phone_book,
                          Calendar& calendar);

}  // namespace kestran
