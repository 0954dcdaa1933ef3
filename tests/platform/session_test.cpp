// The resident session's pure parts: the hot-key taken out of the typed bytes (and
// nothing else), the second hot-key's setting, the modes a program's output sets,
// and the shadow screen's repaint read back by a second emulator.
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/terminal/session_grid.h"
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

// In these sequences 6 is the modifier value, one plus 1 for Shift plus 4 for Ctrl, and 49 and 33
// are the characters 1 and !, which are the same key without and with Shift. Code 50, the
// character 2, has the same modifiers but must pass untouched.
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

// A read that is a lone ESC may be the Esc key, so it goes out at once. ESC [ can still grow into
// a hot-key sequence and is kept until more bytes decide.
TEST(HotkeyFilter, AFullEscapeIsNeverHeldBack) {
  HotkeyFilter filter(kDefaultSecondHotkey);
  EXPECT_EQ(filter.push("\x1b").passed, "\x1b");
  EXPECT_FALSE(filter.holding());
  EXPECT_EQ(filter.push("\x1b[").passed, "");
  EXPECT_TRUE(filter.holding());
}

// A control character is the letter's code cut to its low five bits: ] is 0x5D and gives 0x1D, t
// is 0x74 and gives 0x14. An unusable value gives nullopt, which is distinct from the deliberate
// none.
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
  // Completes the ESC [?20 left open by the previous feed, so the mode is read as 2004.
  after.feed("04h");
  EXPECT_TRUE(after.alternate_screen());
  // The alternate screen is reported apart from the other modes, so 1049 must not turn up in
  // changes_from below.
  EXPECT_EQ(after.screen_change_from(before), "\x1b[?1049h");
  EXPECT_EQ(after.changes_from(before), "\x1b[?1h\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b=");
  // Asked the other way round, the same differences come out as the sequences that switch the
  // modes off.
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
  // The literal is split because c is a hexadecimal digit: written together, \x1bc would be read
  // as one escape.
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
  // The mode is already off here, yet the sequence is reported again: the notice follows the bytes
  // seen, not a change of level.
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

// A step of a program's output, or a resize of the terminal (when columns > 0).
struct ShadowStep {
  std::string bytes;
  int columns = 0;
  int rows = 0;
};

struct ShadowCase {
  std::string name;
  std::vector<ShadowStep> steps;
};

constexpr int kShadowColumns = 20;
constexpr int kShadowRows = 5;

// libvterm's own screen, with a scrollback of every line, as the reference
// terminal the shadow must agree with.
class ReferenceTerminal {
 public:
  ReferenceTerminal(int columns, int rows) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, &scrollback_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceTerminal() { vterm_free(vt_); }
  ReferenceTerminal(const ReferenceTerminal&) = delete;
  ReferenceTerminal& operator=(const ReferenceTerminal&) = delete;

  void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int columns, int rows) { vterm_set_size(vt_, rows, columns); }
  VTermScreenCell cell(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  VTermPos cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position;
  }

 private:
  using Lines = std::vector<std::vector<VTermScreenCell>>;
  static int push(int columns, const VTermScreenCell* cells, void* user) {
    static_cast<Lines*>(user)->emplace_back(cells, cells + columns);
    return 1;
  }
  static int pop(int columns, VTermScreenCell* cells, void* user) {
    auto& lines = *static_cast<Lines*>(user);
    if (lines.empty()) return 0;
    const std::vector<VTermScreenCell>& line = lines.back();
    for (int column = 0; column < columns; ++column) {
      const auto at = static_cast<std::size_t>(column);
      cells[column] = at < line.size() ? line[at] : line.back();
    }
    lines.pop_back();
    return 1;
  }
  static constexpr VTermScreenCallbacks kCallbacks = {
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, push, pop,
  };
  VTerm* vt_;
  VTermScreen* screen_;
  Lines scrollback_;
};

class ShadowRepaintTest : public ::testing::TestWithParam<ShadowCase> {};

// The shadow's repaint, written over a screen something else has drawn on, shows
// what a terminal fed the same output shows: every cell's character, width,
// attributes and colours, the cursor's place and the pen the next text takes.
TEST_P(ShadowRepaintTest, ShowsWhatTheTerminalShows) {
  ShadowScreen shadow(kShadowColumns, kShadowRows);
  ReferenceTerminal terminal(kShadowColumns, kShadowRows);
  int columns = kShadowColumns;
  int rows = kShadowRows;
  for (const ShadowStep& step : GetParam().steps) {
    if (step.columns > 0) {
      columns = step.columns;
      rows = step.rows;
      shadow.resize(columns, rows);
      terminal.resize(columns, rows);
    } else {
      shadow.feed(step.bytes);
      terminal.feed(step.bytes);
    }
  }
  ReferenceTerminal repainted(columns, rows);
  repainted.feed("garbage\x1b[44m  on row 0\x1b[2;3H\x1b[1;7mover" + shadow.repaint());
  EXPECT_EQ(repainted.cursor().row, terminal.cursor().row);
  EXPECT_EQ(repainted.cursor().col, terminal.cursor().col);
  repainted.feed("z");
  terminal.feed("z");
  // An empty cell comes back as a blank.
  const auto shown = [](const VTermScreenCell& cell) {
    return cell.chars[0] == 0 ? std::uint32_t{' '} : cell.chars[0];
  };
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const VTermScreenCell a = terminal.cell(column, row);
      const VTermScreenCell b = repainted.cell(column, row);
      SCOPED_TRACE("cell " + std::to_string(column) + ", " + std::to_string(row));
      EXPECT_EQ(shown(a), shown(b));
      // A wide character's right half shows its left half's colours.
      if (a.chars[0] == kWideCharRightHalf) continue;
      EXPECT_EQ(a.chars[1], b.chars[1]);
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.attrs.bold, b.attrs.bold);
      EXPECT_EQ(a.attrs.italic, b.attrs.italic);
      EXPECT_EQ(a.attrs.reverse, b.attrs.reverse);
      EXPECT_EQ(a.attrs.underline, b.attrs.underline);
      EXPECT_EQ(a.attrs.strike, b.attrs.strike);
      EXPECT_TRUE(vterm_color_is_equal(&a.fg, &b.fg));
      EXPECT_TRUE(vterm_color_is_equal(&a.bg, &b.bg));
    }
  }
}

// Numbered lines "1" to "count", each in the colour of its number.
std::string numbered_lines(int count) {
  std::string out;
  for (int line = 1; line <= count; ++line) {
    out += "\x1b[3" + std::to_string(line % 8) + "m" + std::to_string(line) + " line\x1b[K";
    if (line < count) out += "\r\n";
  }
  return out + "\x1b[0m";
}

// `count` lines of plain text ("7 the seventh line of plain text..." cut to
// `width`), each ended by `end`: more than the shadow holds back, so that what
// scrolls away unseen is left out.
std::string plain_lines(int count, std::size_t width = 37, std::string_view end = "\r\n") {
  std::string out;
  for (int line = 1; line <= count; ++line) {
    std::string text = std::to_string(line) + " line of plain text, \tthen more text";
    text.resize(width, '.');
    out += text;
    out += end;
  }
  return out;
}

ShadowStep resize_to(int columns, int rows) {
  return {"", columns, rows};
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ShadowRepaintTest,
    ::testing::Values(
        ShadowCase{"colours wide characters and the pen",
                   {{"\x1b[1;31mred\x1b[0m \x1b[38;5;200;48;2;1;2;3mx\x1b[0m\r\n"
                     "\xe4\xb8\x80wide \x1b[7mrev\x1b[3;3m\x1b[9mst\x1b[2;6H\x1b[4;32m"}}},
        ShadowCase{"bright colours italics and double underline",
                   {{"\x1b[91;102mbright\x1b[0m \x1b[3;21mdouble\x1b[24;23m plain"}}},
        ShadowCase{"wide characters at the edge",
                   {{"abcdefghijklmnopqrs\xe4\xb8\x80\xe4\xb8\x80x\r\n"
                     "\xe4\xb8\x80\xe4\xb8\x80\x1b[2;5H\x1b[D\x1b[D"}}},
        ShadowCase{"a combining accent", {{"e\xcc\x81t\xc3\xa9 a\xcc\x88"}}},
        ShadowCase{"scrolling with coloured erases", {{numbered_lines(12)}}},
        ShadowCase{"scroll region lines inserted and deleted",
                   {{numbered_lines(5) + "\x1b[2;4r\x1b[4;1H\r\nin\r\nregion"
                                         "\x1b[2;1H\x1bMrev\x1b[3;1H\x1b[43m\x1b[L\x1b[2M\x1b[0m"
                                         "\x1b[2S\x1b[T\x1b[r\x1b[5;3H"}}},
        ShadowCase{"characters inserted deleted and erased",
                   {{"abcdefghij\x1b[1;3H\x1b[2@\x1b[44m\x1b[3P\x1b[2X\x1b[0m\r\n"
                     "\x1b[42m0123456789\x1b[1;5H\x1b[1K\x1b[2;4H\x1b[0K\x1b[0m"}}},
        ShadowCase{"screen erased in colour", {{"text\x1b[45m\x1b[2J\x1b[3;3Hon it\x1b[1J"}}},
        ShadowCase{"scrolled further than the screen", {{numbered_lines(4) + "\x1b[30S"}}},
        ShadowCase{"left and right margins",
                   {{numbered_lines(5) + "\x1b[?69h\x1b[3;8s\x1b[2;4r\x1b[2;3H\x1b[2S"
                                         "\x1b[3;4H\x1b[@\x1b[4;5H\x1b[P\x1b[?69l\x1b[r"}}},
        ShadowCase{"alternate screen over the normal one",
                   {{numbered_lines(3) + "\x1b[?1049h\x1b[41malt\x1b[0m\r\nscreen"}}},
        ShadowCase{"normal screen back from the alternate one",
                   {{numbered_lines(7) + "\x1b[?1049h\x1b[44m\x1b[2Jalt\r\n\r\n\r\n\r\n\r\nx"
                                         "\x1b[?1049l\x1b[0m"}}},
        ShadowCase{"protected cells kept by a selective erase",
                   {{"\x1b[1\"qkeep\x1b[0\"q lose\x1b[?2K\r\nx"}}},
        ShadowCase{"double width line", {{"abcdefghijklmnop\x1b#6\r\nnext"}}},
        ShadowCase{"fewer rows push lines to the scrollback and more take them back",
                   {{numbered_lines(8)},
                    resize_to(kShadowColumns, 3),
                    {"\r\nthen"},
                    resize_to(kShadowColumns, 7)}},
        ShadowCase{"fewer rows below the cursor drop only blank lines",
                   {{"one\r\ntwo"}, resize_to(kShadowColumns, 3), resize_to(kShadowColumns, 6)}},
        ShadowCase{"narrower and wider keep the top left",
                   {{numbered_lines(3) + "\xe4\xb8\x80\x1b[44m and more text here"},
                    resize_to(8, kShadowRows),
                    {"\x1b[1;7H\xe4\xb8\x80"},
                    resize_to(30, kShadowRows)}},
        ShadowCase{"a long run of plain text in colour",
                   {{"\x1b[44;1mstart\r\n" + plain_lines(3000) + "\x1b[0mtail"}}},
        ShadowCase{"a long run of plain text fed in pieces",
                   {{"\x1b[3"},
                    {"1m" + plain_lines(1000)},
                    {plain_lines(1000) + "ab"},
                    {plain_lines(1000, 5) + "\x1b[0m"}}},
        ShadowCase{"a long run of wrapping lines", {{plain_lines(800, 130)}}},
        ShadowCase{"a long run of line feeds without carriage returns",
                   {{plain_lines(8000, 6, "\n") + "\r"}}},
        ShadowCase{"a long run of text inside a string",
                   {{"\x1b]0;" + plain_lines(3000) +
                     "\x07"
                     "after\x1bP" +
                     plain_lines(2000) + "\x1b\\end"}}},
        ShadowCase{"a long run of text in a scroll region",
                   {{numbered_lines(5) + "\x1b[2;4r\x1b[4;1H" + plain_lines(3000) +
                     "\x1b[1;5r\x1b[5;1H" + plain_lines(3000) + "\x1b[2;3r"}}},
        ShadowCase{"a long run of text between margins",
                   {{numbered_lines(5) + "\x1b[?69h\x1b[3;8s" + plain_lines(3000) + "\x1b[?69l"}}},
        ShadowCase{"a long run of text on the alternate screen",
                   {{numbered_lines(4) + "\x1b[?1049h" + plain_lines(3000) + "\x1b[?1049l"}}},
        ShadowCase{"a long run of text drawn as lines, inserted and unwrapped",
                   {{"\x1b(0" + plain_lines(3000) + "\x1b(B\x1b[4h\x1b[?7l" +
                     plain_lines(3000, 50) + "\x1b[4l\x1b[?7h"}}},
        ShadowCase{"a long run of text then a taller screen",
                   {{plain_lines(3000)},
                    resize_to(kShadowColumns, 12),
                    {plain_lines(3000)},
                    resize_to(30, 3),
                    resize_to(kShadowColumns, 40)}},
        ShadowCase{"alternate screen resized",
                   {{numbered_lines(6) + "\x1b[?1049halt\r\nscreen"},
                    resize_to(12, 3),
                    resize_to(22, 8),
                    {"\x1b[?1049l"}}}),
    [](const auto& param_info) { return test_name(param_info.param.name); });

// Half of a wide character written over leaves a blank in the other half, as a
// terminal shows it, and the rest of the line stays in its columns.
TEST(ShadowScreen, AWideCharacterHalfWrittenOverLeavesABlank) {
  ShadowScreen shadow(kShadowColumns, kShadowRows);
  // 一 at columns 0-1, 2-3 and 4-5; "q" over the first's right half, "r" over the
  // third's left half.
  shadow.feed("\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\x1b[1;2Hq\x1b[1;5Hr");
  const std::string plain = "\x1b[0;39;49m";
  const std::vector<std::string> expected = {" ", "q", "\xe4\xb8\x80", "", "r", " ", " "};
  for (std::size_t column = 0; column < expected.size(); ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(shadow.cell(static_cast<int>(column), 0), plain + expected[column]);
  }
  EXPECT_NE(shadow.repaint().find(plain + " q\xe4\xb8\x80r  "), std::string::npos);
}

// A control sequence with more arguments than the emulator has room for acts on
// its first 16 (libvterm would write the rest past its array), and the sequences
// after it are read as before, however many arguments it had.
TEST(ShadowScreen, AControlSequenceActsOnItsFirstSixteenArguments) {
  for (const int extra : {1, 20, 5000}) {
    SCOPED_TRACE(std::to_string(extra) + " arguments more");
    ShadowScreen shadow(kShadowColumns, kShadowRows);
    std::string arguments;
    for (int i = 0; i < 15; ++i) arguments += "0;";
    arguments += "1";
    for (int i = 0; i < extra; ++i) arguments += ";31";
    shadow.feed("\x1b[" + arguments + "mX\x1b[4mY");
    EXPECT_EQ(shadow.cell(0, 0), "\x1b[0;1;39;49mX");
    EXPECT_EQ(shadow.cell(1, 0), "\x1b[0;1;4;39;49mY");
  }
}

// Intermediates before '[' (ESC + [) open a control sequence for libvterm too, so
// its arguments past the 16th are withheld as well: a resize while it is still
// open finds the emulator whole, and the text after it shows.
TEST(ShadowScreen, AControlSequenceOpenedAfterIntermediatesIsHeldToSixteenArguments) {
  ShadowScreen shadow(kShadowColumns, kShadowRows);
  shadow.feed("\x1b+[;" + std::string(40, ':'));
  shadow.resize(kShadowColumns, kShadowRows - 1);
  shadow.feed("X");
  EXPECT_EQ(shadow.cell(0, 0), "\x1b[0;39;49mX");
}

// A resized screen scrolls as a whole, as xterm resets its region (libvterm kept
// the region, and one whose top a shorter screen no longer reaches had it move a
// negative count of lines), and the cursor stays where it was.
TEST(ShadowScreen, AResizedScreenScrollsWhole) {
  ShadowScreen shadow(kShadowColumns, kShadowRows);
  shadow.feed("\x1b[3;4r\x1b[1;1Hone\r\ntwo");
  shadow.resize(10, 2);
  EXPECT_EQ(shadow.cursor_place(), "\x1b[2;4H");
  shadow.feed("\x1b[T\x1b[2;1Hx\r\ny");
  EXPECT_EQ(shadow.cell(0, 0), "\x1b[0;39;49mx");
  EXPECT_EQ(shadow.cell(0, 1), "\x1b[0;39;49my");
}

// REP (repeat the last character) before any character has been written ends,
// and the text after it shows on the line (libvterm looped for ever on it).
TEST(ShadowScreen, ARepeatBeforeAnyCharacterEnds) {
  ShadowScreen shadow(kShadowColumns, kShadowRows);
  shadow.feed("\x1b[3bxyz\x1b[b");
  const std::string repaint = shadow.repaint();
  const std::size_t first_row = repaint.find("\x1b[1;1H");
  const std::size_t second_row = repaint.find("\x1b[2;1H");
  EXPECT_NE(repaint.substr(first_row, second_row - first_row).find("xyzz"), std::string::npos);
}

}  // namespace
}  // namespace kestran
