// The code page 437 table and its reverse for typed characters.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kestran {
namespace {

constexpr std::array<char16_t, 256> kGlyphs = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
    u' ',      u'!',      u'"',      u'#',      u'$',      u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'@',      u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'[',      u'\\',     u']',      u'^',      u'_',
    u'`',      u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'{',      u'|',      u'}',      u'~',      u'\u2302',
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

constexpr std::uint8_t kFirstPrintable = 0x20;

// (code point, byte) for the printable range, sorted by code point.
const auto kReverse = [] {
  std::array<std::pair<char16_t, std::uint8_t>, 256 - kFirstPrintable> table{};
  for (int byte = kFirstPrintable; byte < 256; ++byte) {
    table[static_cast<std::size_t>(byte - kFirstPrintable)] = {
        kGlyphs[static_cast<std::size_t>(byte)], static_cast<std::uint8_t>(byte)};
  }
  std::sort(table.begin(), table.end());
  return table;
}();

}  // namespace

char32_t cp437_to_unicode(std::uint8_t character) {
  return kGlyphs[character];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point) {
  if (code_point > 0xFFFF) return std::nullopt;
  const auto wanted = static_cast<char16_t>(code_point);
  const auto found =
      std::lower_bound(kReverse.begin(), kReverse.end(), wanted,
                       [](const auto& entry, char16_t value) { return entry.first < value; });
  if (found == kReverse.end() || found->first != wanted) return std::nullopt;
  return found->second;
}

void append_utf8(std::string& out, char32_t code_point) {
  constexpr char32_t kOneByteLimit = 0x80;
  constexpr char32_t kTwoByteLimit = 0x800;
  constexpr char32_t kThreeByteLimit = 0x10000;
  constexpr unsigned kSixBits = 6;
  constexpr char32_t kLowSix = 0x3F;
  constexpr char32_t kContinuation = 0x80;
  constexpr char32_t kLeadTwo = 0xC0;
  constexpr char32_t kLeadThree = 0xE0;
  constexpr char32_t kLeadFour = 0xF0;
  const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  const auto continuation = [&](unsigned shift) {
    byte(kContinuation | ((code_point >> shift) & kLowSix));
  };
  if (code_point < kOneByteLimit) {
    byte(code_point);
  } else if (code_point < kTwoByteLimit) {
    byte(kLeadTwo | (code_point >> kSixBits));
    continuation(0);
  } else if (code_point < kThreeByteLimit) {
    byte(kLeadThree | (code_point >> (2 * kSixBits)));
    continuation(kSixBits);
    continuation(0);
  } else {
    byte(kLeadFour | (code_point >> (3 * kSixBits)));
    continuation(2 * kSixBits);
    continuation(kSixBits);
    continuation(0);
  }
}

std::string cp437_from_utf8(std::string_view utf8) {
  std::string result;
  result.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = 1;
    char32_t code_point = lead;
    if (lead >= 0xF0) {
      length = 4;
      code_point = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
    }
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
      code_point = (code_point << 6) |
                   (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    const std::optional<std::uint8_t> byte =
        code_point < kFirstPrintable
            ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(code_point))
            : unicode_to_cp437(code_point);
    result.push_back(static_cast<char>(byte.value_or('?')));
  }
  return result;
}

std::vector<std::string> cp437_lines(std::initializer_list<const char*> utf8_lines) {
  std::vector<std::string> lines;
  lines.reserve(utf8_lines.size());
  for (const char* line : utf8_lines) lines.push_back(cp437_from_utf8(line));
  return lines;
}

}  // namespace kestran
