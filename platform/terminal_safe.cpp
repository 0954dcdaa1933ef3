// Control bytes made visible, for text that reaches a terminal.
#include "platform/terminal_safe.h"

namespace kestran {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;
constexpr char kShownInstead = '?';

char safe_byte(char byte, LineEnds line_ends) {
  // Where plain char is signed, 0xC3 would be -61 and fall below 0x20; as unsigned it is 195 and
  // passes unchanged.
  const auto value = static_cast<unsigned char>(byte);
  if (byte == '\n' && line_ends == LineEnds::kKept) return byte;
  return value < kFirstPrintable || value == kDelete ? kShownInstead : byte;
}

}  // namespace

std::string terminal_safe(std::string_view text, LineEnds line_ends) {
  std::string safe(text);
  for (char& byte : safe) byte = safe_byte(byte, line_ends);
  return safe;
}

// No put area is ever set, so a character written singly comes straight here and none waits in
// this buffer.
TerminalSafeStream::Buffer::int_type TerminalSafeStream::Buffer::overflow(int_type character) {
  // An eof argument carries no character: nothing is written, and not_eof reports success.
  if (traits_type::eq_int_type(character, traits_type::eof()))
    return traits_type::not_eof(character);
  return target_.sputc(safe_byte(traits_type::to_char_type(character), LineEnds::kKept));
}

std::streamsize TerminalSafeStream::Buffer::xsputn(const char* text, std::streamsize count) {
  const std::string safe =
      terminal_safe(std::string_view(text, static_cast<std::size_t>(count)), LineEnds::kKept);
  // Each byte is replaced by exactly one, so the count the target took is also the count taken
  // from `text`.
  return target_.sputn(safe.data(), static_cast<std::streamsize>(safe.size()));
}

}  // namespace kestran
