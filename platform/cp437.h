// Code page 437, the PC character set every screen cell and every file of the
// program holds, and its Unicode glyphs. The whole table has glyphs, 0x00-0x1F and
// 0x7F included (0x00 as a blank), so no byte from a file or a modem can reach the
// terminal as a control sequence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestran {

// The glyphs the program's frames, rules and pointers are drawn with.
namespace cp437 {
inline constexpr std::uint8_t kFullBlock = 0xDB;
inline constexpr std::uint8_t kUpperHalfBlock = 0xDF;
inline constexpr std::uint8_t kLowerHalfBlock = 0xDC;
inline constexpr std::uint8_t kHorizontalLine = 0xC4;
inline constexpr std::uint8_t kVerticalLine = 0xB3;
inline constexpr std::uint8_t kUpArrow = 0x18;
inline constexpr std::uint8_t kDownArrow = 0x19;
inline constexpr std::uint8_t kRightArrow = 0x1A;
inline constexpr std::uint8_t kLeftArrow = 0x1B;

// A text of the program's own with arrow glyphs in it, made at compile time: "v"
// and "^" in the pattern stand for the down and up arrows, so the pattern holds
// neither character otherwise.
template <std::size_t N>
struct ArrowText {
  std::array<char, N - 1> text{};
  constexpr explicit ArrowText(const char (&pattern)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = pattern[i];
      text[i] = c == 'v'   ? static_cast<char>(kDownArrow)
                : c == '^' ? static_cast<char>(kUpArrow)
                           : c;
    }
  }
  constexpr std::string_view view() const { return {text.data(), text.size()}; }
};
}  // namespace cp437

// The Unicode code point shown for a CP437 byte.
char32_t cp437_to_unicode(std::uint8_t character);

// The CP437 byte for a typed character, for the printable range 0x20-0xFF only;
// empty when code page 437 has no such character.
std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point);

// Appends a code point as UTF-8 (the terminal's, a print queue's, a journal's).
void append_utf8(std::string& out, char32_t code_point);

// UTF-8 text as CP437 bytes, for the program's own texts written in its sources.
// A character without a CP437 form becomes "?".
std::string cp437_from_utf8(std::string_view utf8);

// Each of the lines as CP437 bytes: a screen's template written in UTF-8.
std::vector<std::string> cp437_lines(std::initializer_list<const char*> utf8_lines);

}  // namespace kestran
