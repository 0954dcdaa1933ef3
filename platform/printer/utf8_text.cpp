// Report bytes in code page 437 as the UTF-8 text a print queue takes.
#include "platform/cp437.h"
#include "platform/printer/print_queue.h"

namespace kestran {

namespace {

constexpr std::uint8_t kFirstGraphic = 0x20;
constexpr std::uint8_t kDelete = 0x7F;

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
