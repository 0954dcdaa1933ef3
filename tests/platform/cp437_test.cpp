// Code page 437 and its glyphs: every byte shows as a character that is no terminal
// control, typed characters come back to their bytes, and the program's own texts
// written in UTF-8 become the bytes the screen holds.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kestran {
namespace {

bool is_control(char32_t code_point) {
  return code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point <= 0x9F);
}

TEST(Cp437, NoGlyphIsAControlCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(is_control(cp437_to_unicode(static_cast<std::uint8_t>(byte))))
        << "byte 0x" << std::hex << byte << " shows as U+"
        << static_cast<std::uint32_t>(cp437_to_unicode(static_cast<std::uint8_t>(byte)));
  }
}

TEST(Cp437, GlyphsOfTheTable) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  for (const Case& c :
       {Case{0x00, U' '}, Case{0x01, U'\u263A'}, Case{0x1B, U'\u2190'}, Case{0x41, U'A'},
        Case{0x7F, U'\u2302'}, Case{0x82, U'\u00E9'}, Case{0xB0, U'\u2591'}, Case{0xB3, U'\u2502'},
        Case{0xC4, U'\u2500'}, Case{0xDB, U'\u2588'}, Case{0xDC, U'\u2584'}, Case{0xDF, U'\u2580'},
        Case{0xE1, U'\u00DF'}, Case{0xFF, U'\u00A0'}}) {
    EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << std::hex << int{c.byte};
  }
}

// The named glyphs the frames, rules and pointers are drawn with.
TEST(Cp437, NamedGlyphsShowAsTheirShapes) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  for (const Case& c :
       {Case{cp437::kFullBlock, U'\u2588'}, Case{cp437::kUpperHalfBlock, U'\u2580'},
        Case{cp437::kLowerHalfBlock, U'\u2584'}, Case{cp437::kHorizontalLine, U'\u2500'},
        Case{cp437::kVerticalLine, U'\u2502'}, Case{cp437::kUpArrow, U'\u2191'},
        Case{cp437::kDownArrow, U'\u2193'}, Case{cp437::kRightArrow, U'\u2192'},
        Case{cp437::kLeftArrow, U'\u2190'}}) {
    EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << std::hex << int{c.byte};
  }
}

TEST(Cp437, ArrowTextPutsTheArrowsForTheirPlaceholders) {
  constexpr cp437::ArrowText kText{"PgDn v  ^ Up"};
  static_assert(kText.view().size() == 12);
  EXPECT_EQ(kText.view(), "PgDn \x19  \x18 Up");
}

// Apart from 0x00, which shows as a blank, every byte has a glyph of its own, so a
// screen can be read back from what the terminal shows.
TEST(Cp437, GlyphsAreDistinct) {
  std::set<char32_t> glyphs;
  for (int byte = 1; byte < 256; ++byte) {
    glyphs.insert(cp437_to_unicode(static_cast<std::uint8_t>(byte)));
  }
  EXPECT_EQ(glyphs.size(), 255u);
}

TEST(Cp437, TypedCharactersRoundTripForThePrintableRange) {
  for (int byte = 0x20; byte < 256; ++byte) {
    const auto character = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(character)), character) << std::hex << byte;
  }
}

TEST(Cp437, CharactersWithoutACodePage437FormHaveNoByte) {
  for (char32_t code_point : {U'\u20AC', U'\u00C0', U'\u263A', U'\x1B', U'\x7F', U'\U0001F600'}) {
    EXPECT_FALSE(unicode_to_cp437(code_point))
        << "U+" << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

TEST(Cp437, ProgramTextsFromUtf8) {
  EXPECT_EQ(cp437_from_utf8("█▀▄─┤├"), "\xDB\xDF\xDC\xC4\xB4\xC3");
  EXPECT_EQ(cp437_from_utf8("Caf\xC3\xA9 42"), "Caf\x82 42");
  EXPECT_EQ(cp437_from_utf8("1 \xE2\x82\xAC"), "1 ?");  // the euro sign has no byte
  EXPECT_EQ(cp437_from_utf8(""), "");
}

// One encoder serves the terminal, the print queues and the journal: every length
// of UTF-8 it may meet.
TEST(Cp437, CodePointsAreWrittenAsUtf8OfEveryLength) {
  std::string out;
  for (const char32_t code_point : {U'A', U'\u00E9', U'\u2554', U'\U0001F600'}) {
    append_utf8(out, code_point);
  }
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kestran
