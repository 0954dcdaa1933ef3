// Assembling modem bytes into lines and recognising them by the headers.
//
// The byte rule keeps the 78-byte buffer terminated at every step: a byte is
// written at the length, the length stops at 77, and the terminator follows, so
// the 78th and later characters of a long line are each written and at once
// overwritten by the zero.
#include "callerid/modem_lines.h"

#include <cstring>

namespace kestran {
namespace {

constexpr std::uint8_t kFirstPrintable = 32;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr char kBlank = ' ';
constexpr char kNotDelivered = '0';
constexpr std::string_view kRingLine = "RING";

}  // namespace

bool take_modem_byte(LineBuffer& line, std::uint8_t byte) {
  if (byte >= kFirstPrintable) {
    line.chars[line.length] = static_cast<char>(byte);
    ++line.length;
    if (line.length > kLineCapacity) line.length = kLineCapacity;
    line.chars[line.length] = '\0';
    return false;
  }
  if (byte == kCarriageReturn && line.length != 0) {
    line.length = 0;
    return true;
  }
  return false;
}

std::string_view line_text(const LineBuffer& line) {
  return {line.chars.data(), ::strnlen(line.chars.data(), line.chars.size())};
}

bool header_value(std::string_view line, std::string_view header, std::string_view& value) {
  if (header.empty() || !line.starts_with(header)) return false;
  value = line.substr(header.size());
  if (value.starts_with(kBlank)) value.remove_prefix(1);
  return true;
}

bool names_from_phone_book(const ConfigRecord& config) {
  return field_text(config.name_header).starts_with(kNotDelivered);
}

LineEffect handle_modem_line(std::string_view line, const ConfigRecord& config, CallRecord& call) {
  if (line == kRingLine) return LineEffect::kRing;

  const bool from_book = names_from_phone_book(config);
  std::string_view value;
  if (header_value(line, field_text(config.date_header), value)) {
    call.date.assign(value);
    return LineEffect::kStored;
  }
  if (header_value(line, field_text(config.time_header), value)) {
    call.time.assign(value);
    return LineEffect::kStored;
  }
  if (header_value(line, field_text(config.name_header), value) ||
      header_value(line, field_text(config.message_header), value)) {
    call.name.assign(value);
    return from_book ? LineEffect::kStored : LineEffect::kCompletesCall;
  }
  if (header_value(line, field_text(config.number_header), value)) {
    count_call(call);
    call.number.assign(value);
    return from_book ? LineEffect::kCompletesCall : LineEffect::kStoredNumber;
  }
  return LineEffect::kIgnored;
}

}  // namespace kestran
