// The modem's report lines, as the receiver and the incoming-call window's poll
// both read them: bytes assembled into a line of at most 77 characters, and a
// finished line recognised by the configured headers, its value stored in the
// call record.
//
// The line buffer is the one shared by the two readers: a line begun while a
// window polls is finished by the receiver afterwards, and the other way round.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "callerid/call_record.h"
#include "config/config_record.h"

namespace kestran {

inline constexpr std::size_t kLineCapacity = 77;

struct LineBuffer {
  std::array<char, kLineCapacity + 1> chars{};  // the line and its terminating zero
  std::uint16_t length = 0;
};

// Takes one byte from the modem. Bytes of 32 and above go into the line (those
// past the 77th are dropped), a carriage return ends a non-empty line, anything
// else is dropped. True when the byte ended a line; `line_text` then gives it,
// until the next byte starts a new one.
bool take_modem_byte(LineBuffer& line, std::uint8_t byte);
std::string_view line_text(const LineBuffer& line);

// What a finished line meant.
enum class LineEffect : std::uint8_t {
  kRing,           // exactly "RING"; the record is untouched
  kStored,         // a header matched and its value went into the record
  kStoredNumber,   // as kStored, for a number line whose call waits for its name
  kCompletesCall,  // as kStored, and the call is now complete
  kIgnored,        // no header matched
};

// The text after `header` when `line` begins with it, without one blank that may
// follow it; nothing when the line does not begin with it. An empty header
// matches no line.
bool header_value(std::string_view line, std::string_view header, std::string_view& value);

// True when the modem delivers no names: the name header begins with "0".
bool names_from_phone_book(const ConfigRecord& config);

// Recognises a finished line by the headers, in the order date, time, name,
// message, number, and stores its value. A number line also counts the call; it
// completes the call when names come from the phone book, else the call waits for
// the name or message line (kStoredNumber).
LineEffect handle_modem_line(std::string_view line, const ConfigRecord& config, CallRecord& call);

}  // namespace kestran
