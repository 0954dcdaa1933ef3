// The resident session's pure parts: the hot-key taken out of the typed bytes (and
// nothing else), the second hot-key's setting, the modes a program's output sets,
// and the shadow screen's repaint read back by a second emulator.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/session_hotkey.h"
#include "platform/terminal/session_modes.h"
#include "platform/terminal/session_shadow.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

struct FilterCase {
  std::string name;
  std::vector<std::string> reads;
  std::string passed;  // all reads together, then the flush
  int hotkeys;
  KeyReports reports = KeyReports::kAsTyped;
};

class HotkeyFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(HotkeyFilterTest, TakesOutTheHotkeyAndPassesEveryOtherByte) {
  HotkeyFilter filter(kDefaultSecondHotkey);
  std::string passed;
  int hotkeys = 0;
  for (const std::string& read : GetParam().reads) {
    const FilteredKeys out = filter.push(read, GetParam().reports);
    passed += out.passed;
    hotkeys += out.hotkeys;
  }
  passed += filter.flush();
  EXPECT_EQ(passed, GetParam().passed);
  EXPECT_EQ(hotkeys, GetParam().hotkeys);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, HotkeyFilterTest,
    ::testing::Values(FilterCase{"modifyOtherKeys one", {"\x1b[27;6;49~"}, "", 1},
                      FilterCase{"modifyOtherKeys shifted", {"a\x1b[27;6;33~b"}, "ab", 1},
                      FilterCase{"CSI u forms", {"\x1b[49;6u\x1b[33;6u"}, "", 2},
                      FilterCase{"second hotkey", {"x\x1dy"}, "xy", 1},
                      FilterCase{"split over reads", {"\x1b[27;6", ";49~z"}, "z", 1},
                      FilterCase{"cut off and never finished", {"\x1b[27;6"}, "\x1b[27;6", 0},
                      FilterCase{"other modified key", {"\x1b[27;6;50~"}, "\x1b[27;6;50~", 0},
                      FilterCase{"lone escape", {"\x1b"}, "\x1b", 0},
                      FilterCase{"cursor key", {"\x1bOA\x1b[A"}, "\x1bOA\x1b[A", 0},
                      FilterCase{"ctrl c and ctrl z", {"\x03\x1a"}, "\x03\x1a", 0}),
    [](const auto& param_info) { return test_name(param_info.param.name); });

// For a program that did not ask for key reports, those the session's request
// brought become the keys' usual bytes; the hot-key is still taken out.
FilterCase legacy(std::string name, std::vector<std::string> reads, std::string passed,
                  int hotkeys) {
  return {std::move(name), std::move(reads), std::move(passed), hotkeys, KeyReports::kLegacy};
}

INSTANTIATE_TEST_SUITE_P(
    LegacyKeys, HotkeyFilterTest,
    ::testing::Values(
        legacy("ctrl letters", {"\x1b[98;5u\x1b[27;5;98~\x1b[66;6u"}, "\x02\x02\x02", 0),
        legacy("ctrl shift one as tmux reports it", {"\x1b[33;5u\x1b[27;5;33~"}, "", 2),
        legacy("ctrl punctuation and digits", {"\x1b[27;5;91~\x1b[93;5u\x1b[50;5u\x1b[63;5u"},
               std::string("\x1b\x1d\0\x7f", 4), 0),
        legacy("ctrl on a key with no control byte", {"\x1b[44;5u\x1b[27;5;49~"}, ",1", 0),
        legacy("alt and shift", {"\x1b[120;3u\x1b[27;2;97~\x1b[97;4u"},
               "\x1bxA\x1b"
               "A",
               0),
        legacy("enter tab and a letter beyond ASCII", {"\x1b[13;5u\x1b[9;5u\x1b[233;1u"},
               "\r\t\xc3\xa9", 0),
        legacy("split over reads", {"\x1b[98", ";5", "u!"}, "\x02!", 0),
        legacy("cursor, function and other keys stay",
               {"\x1b[1;5A\x1b[15;5~\x1b[3~\x1bOP\x1b[200~"},
               "\x1b[1;5A\x1b[15;5~\x1b[3~\x1bOP\x1b[200~", 0),
        legacy("sub-parameters and empty fields stay", {"\x1b[98:66;5u\x1b[;5u\x1b[27;5~"},
               "\x1b[98:66;5u\x1b[;5u\x1b[27;5~", 0),
        legacy("cut off and never finished", {"\x1b[98;5"}, "\x1b[98;5", 0)),
    [](const auto& param_info) { return test_name(param_info.param.name); });

TEST(HotkeyFilter, AFullEscapeIsNeverHeldBack) {
  HotkeyFilter filter(kDefaultSecondHotkey);
  EXPECT_EQ(filter.push("\x1b").passed, "\x1b");
  EXPECT_FALSE(filter.holding());
  EXPECT_EQ(filter.push("\x1b[").passed, "");
  EXPECT_TRUE(filter.holding());
}

TEST(SecondHotkey, IsReadFromTheEnvironmentsValue) {
  EXPECT_EQ(second_hotkey_from("^]"), 0x1D);
  EXPECT_EQ(second_hotkey_from("C-t"), 0x14);
  EXPECT_EQ(second_hotkey_from("0x1c"), 0x1C);
  EXPECT_EQ(second_hotkey_from("none"), kNoSecondHotkey);
  EXPECT_EQ(second_hotkey_from("F12"), std::nullopt);
  EXPECT_EQ(second_hotkey_from("0x41"), std::nullopt);  // a letter would be lost to typing
  HotkeyFilter none(kNoSecondHotkey);
  EXPECT_EQ(none.push("\x1d").passed, "\x1d");
}

TEST(TerminalModes, FollowsTheModesAProgramSetsAndGivesTheChanges) {
  TerminalModes before;
  TerminalModes after = before;
  // less: alternate screen, keypad and cursor keys; then a mouse mode and
  // bracketed paste, the last split between two reads.
  after.feed("\x1b[?1049h\x1b[?1h\x1b=\x1b[?1000;1006h\x1b[?20");
  after.feed("04h");
  EXPECT_TRUE(after.alternate_screen());
  EXPECT_EQ(after.screen_change_from(before), "\x1b[?1049h");
  EXPECT_EQ(after.changes_from(before), "\x1b[?1h\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b=");
  EXPECT_EQ(before.changes_from(after), "\x1b[?1l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b>");
  EXPECT_EQ(after.changes_from(after), "");

  after.feed("\x1b[?25l text \x1b[?47l");
  EXPECT_FALSE(after.cursor_visible());
  EXPECT_TRUE(after.alternate_screen());  // 1049 is still set
}

TEST(TerminalModes, FollowsTheScrollingRegionAndTheCharacterSets) {
  TerminalModes before;
  TerminalModes after = before;
  EXPECT_EQ(after.character_sets(), "\x1b(B\x1b)B\x0f");
  after.feed("\x1b[2;20r\x1b(0lqk\x1b)0\x0e");
  EXPECT_EQ(after.region_change_from(before), "\x1b[2;20r");
  EXPECT_EQ(before.region_change_from(after), "\x1b[r");
  EXPECT_EQ(after.character_sets(), "\x1b(0\x1b)0\x0e");
  after.feed(
      "\x1b"
      "c");  // a full reset
  EXPECT_EQ(after.character_sets(), "\x1b(B\x1b)B\x0f");
  EXPECT_EQ(after.region_change_from(before), "");
}

TEST(TerminalModes, NoticesWhenAProgramSwitchesModifyOtherKeysOff) {
  TerminalModes modes;
  const TerminalModes before = modes;
  modes.feed("\x1b[>4;2m");
  EXPECT_FALSE(modes.take_other_keys_reset());
  EXPECT_EQ(modes.changes_from(before), "\x1b[>4;2m");
  modes.feed("\x1b[>4m");
  EXPECT_TRUE(modes.take_other_keys_reset());
  EXPECT_FALSE(modes.take_other_keys_reset());
  modes.feed("\x1b[>4;0m");
  EXPECT_TRUE(modes.take_other_keys_reset());
}

// Whether the programs read key reports themselves: modifyOtherKeys at a level,
// or the kitty protocol's flags pushed, changed and popped.
TEST(TerminalModes, KnowsWhetherTheProgramsAskedForKeyReports) {
  TerminalModes modes;
  EXPECT_FALSE(modes.asked_for_key_reports());
  modes.feed("\x1b[>4;1m");
  EXPECT_TRUE(modes.asked_for_key_reports());
  modes.feed("\x1b[>4m");
  EXPECT_FALSE(modes.asked_for_key_reports());

  modes.feed("\x1b[>1u");  // a program pushes the kitty flags
  EXPECT_EQ(modes.keyboard_flags(), 1);
  modes.feed("\x1b[>3u\x1b[=4;2u");  // another on top, and adds to them
  EXPECT_EQ(modes.keyboard_flags(), 7);
  modes.feed("\x1b[=2;3u");
  EXPECT_EQ(modes.keyboard_flags(), 5);
  modes.feed("\x1b[<u");
  EXPECT_EQ(modes.keyboard_flags(), 1);
  EXPECT_TRUE(modes.asked_for_key_reports());
  modes.feed("\x1b[<5u\x1b[?u");  // more pops than pushes; a query changes nothing
  EXPECT_EQ(modes.keyboard_flags(), 0);
  EXPECT_FALSE(modes.asked_for_key_reports());
  modes.feed(
      "\x1b[=1u\x1b"
      "c");  // set, then a full reset
  EXPECT_FALSE(modes.asked_for_key_reports());
}

// A shell that sends an endless control sequence (50 MiB of parameter bytes) costs
// no more than the limit: the sequence is dropped whole, as a terminal drops it,
// and what follows its final byte is read as before.
TEST(TerminalModes, DropsAControlSequenceLongerThanTheLimitWhole) {
  TerminalModes modes;
  const std::string at_limit = "?1049" + std::string(kLongestControlSequence - 5, ';');
  modes.feed("\x1b[" + at_limit + "h");
  EXPECT_TRUE(modes.alternate_screen());
  modes.feed("\x1b[" + at_limit + ";l");
  EXPECT_TRUE(modes.alternate_screen()) << "one byte past the limit drops the sequence";

  modes.feed("\x1b[?1049;");
  const std::string piece(std::size_t{64} * 1024, '1');
  for (int i = 0; i < 800; ++i) modes.feed(piece);
  modes.feed("l\x1b[?25l");
  EXPECT_TRUE(modes.alternate_screen());
  EXPECT_FALSE(modes.cursor_visible());
  // ESC inside the dropped sequence starts a new one, as it does in any sequence.
  modes.feed("\x1b[?1;" + std::string(kLongestControlSequence, '2') + "\x1b[?1049l");
  EXPECT_FALSE(modes.alternate_screen());
}

// Lines scrolled off the top come back cell for cell when the screen grows taller:
// their text, and the coloured blanks an erase left after it.
TEST(ShadowScreen, LinesScrolledOffComeBackExactlyWhenItGrowsTaller) {
  constexpr int kColumns = 20;
  constexpr int kRows = 3;
  constexpr int kTaller = 5;
  const std::string program =
      "\x1b[41mred to the end\x1b[K\x1b[0m\r\n\x1b[1mbold\x1b[0m ab\r\nthree\r\nfour\r\nfive";
  ShadowScreen scrolled(kColumns, kRows);
  scrolled.feed(program);
  scrolled.resize(kColumns, kTaller);
  ShadowScreen never_scrolled(kColumns, kTaller);
  never_scrolled.feed(program);
  for (int row = 0; row < kTaller; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      SCOPED_TRACE("cell " + std::to_string(column) + ", " + std::to_string(row));
      EXPECT_EQ(scrolled.cell(column, row), never_scrolled.cell(column, row));
    }
  }
}

// The repaint, written to a fresh emulator, shows what the shadow was fed.
TEST(ShadowScreen, RepaintGivesTheSameCellsColoursAndCursor) {
  constexpr int kColumns = 20;
  constexpr int kRows = 4;
  const std::string program =
      "\x1b[1;31mred\x1b[0m \x1b[38;5;200;48;2;1;2;3mx\x1b[0m\r\n"
      "\xe4\xb8\x80wide \x1b[7mrev\x1b[2;6H\x1b[4;32m";
  ShadowScreen shadow(kColumns, kRows);
  shadow.feed(program);

  const auto screen_of = [](std::string_view bytes, VTerm*& vt) {
    vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    return screen;
  };
  VTerm* original_vt = nullptr;
  VTerm* repainted_vt = nullptr;
  VTermScreen* original = screen_of(program, original_vt);
  // Over a screen that something else has drawn on.
  VTermScreen* repainted =
      screen_of("garbage\x1b[44m  on row 0" + shadow.repaint() + "z", repainted_vt);
  vterm_input_write(original_vt, "z", 1);
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell a{};
      VTermScreenCell b{};
      vterm_screen_get_cell(original, VTermPos{row, column}, &a);
      vterm_screen_get_cell(repainted, VTermPos{row, column}, &b);
      SCOPED_TRACE("cell " + std::to_string(column) + ", " + std::to_string(row));
      // An empty cell comes back as a blank.
      const auto shown = [](const VTermScreenCell& cell) {
        return cell.chars[0] == 0 ? std::uint32_t{' '} : cell.chars[0];
      };
      EXPECT_EQ(shown(a), shown(b));
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.attrs.bold, b.attrs.bold);
      EXPECT_EQ(a.attrs.reverse, b.attrs.reverse);
      EXPECT_EQ(a.attrs.underline, b.attrs.underline);
      EXPECT_TRUE(vterm_color_is_equal(&a.fg, &b.fg));
      EXPECT_TRUE(vterm_color_is_equal(&a.bg, &b.bg));
    }
  }
  vterm_free(original_vt);
  vterm_free(repainted_vt);
}

}  // namespace
}  // namespace kestran
