// Report bytes in code page 437 as the UTF-8 text a print queue takes.
#include "platform/cp437.h"
#include "platform/printer/print_queue.h"

namespace kestran {

namespace {

constexpr std::uint8_t kFirstGraphic = 0x20;
constexpr std::uint8_t kDelete = 0x7F;

void append_utf8(std::string& out, char32_t code_point) {
  constexpr char32_t kOneByteLimit = 0x80;
  constexpr char32_t kTwoByteLimit = 0x800;
  constexpr char32_t kThreeByteLimit = 0x10000;
  constexpr unsigned kContinuation = 0x80;
  constexpr unsigned kSixBits = 0x3F;
  const auto byte = [&out](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (code_point < kOneByteLimit) {
    byte(code_point);
  } else if (code_point < kTwoByteLimit) {
    byte(0xC0 | (code_point >> 6));
    byte(kContinuation | (code_point & kSixBits));
  } else if (code_point < kThreeByteLimit) {
    byte(0xE0 | (code_point >> 12));
    byte(kContinuation | ((code_point >> 6) & kSixBits));
    byte(kContinuation | (code_point & kSixBits));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(kContinuation | ((code_point >> 12) & kSixBits));
    byte(kContinuation | ((code_point >> 6) & kSixBits));
    byte(kContinuation | (code_point & kSixBits));
  }
}

}  // namespace

std::string utf8_from_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Control characters are the printer's (CR, LF, FF), not the screen's glyphs.
    if (byte < kFirstGraphic || byte == kDelete) {
      out.push_back(c);
    } else {
      append_utf8(out, cp437_to_unicode(byte));
    }
  }
  return out;
}

}  // namespace kestran
