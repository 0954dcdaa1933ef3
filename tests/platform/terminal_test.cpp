// The pure parts of the terminal platform, without a terminal: what the key decoder
// makes of the bytes terminals send, how attributes become colours, which video
// mode a terminal amounts to, and what the signal guard does when a signal ends the
// program (in a child process on a pseudo-terminal).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/key_codes.h"
#include "platform/screen.h"
#include "platform/signal_guard.h"
#include "platform/terminal/attribute_colours.h"
#include "platform/terminal/console_speaker.h"
#include "platform/terminal/cursor_shape.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/video_mode.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

// --- keys ------------------------------------------------------------------

constexpr std::int64_t kStart = 1000;

// One row of the decoding table: the bytes a terminal sends in a single read and the key codes
// expected from them, in order.
struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<KeyCode> keys;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of KeyCase. Failures then show the case's name instead of a dump of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class XtermKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(XtermKeys, DecodeToBiosCodes) {
  KeyDecoder decoder("xterm-256color");
  const DecodedInput decoded = decoder.push(GetParam().bytes, kStart);
  EXPECT_EQ(decoded.keys, GetParam().keys);
  EXPECT_EQ(decoded.rejected_characters, 0);
  // No deadline means that no byte is left waiting for a continuation, so each table entry is
  // decoded completely by its one push.
  EXPECT_FALSE(decoder.deadline_ms());
}

// A key code has the scan code in the high byte and the character in the low byte: a is 0x1E61,
// while Shift+F1 has no character and is 0x5400. Characters beyond ASCII carry scan code 0 and
// their code page 437 value, so e acute is 0x0082. The modifier number in a sequence is one plus 1
// for Shift, 2 for Alt and 4 for Ctrl, so ESC [15;5~ is Ctrl+F5. Ctrl+Shift+1 as CSI u is consumed
// without giving a key.
INSTANTIATE_TEST_SUITE_P(
    Table, XtermKeys,
    ::testing::Values(
        KeyCase{"F1", "\x1bOP", {kKeyF1}}, KeyCase{"F2", "\x1bOQ", {kKeyF2}},
        KeyCase{"F3", "\x1bOR", {kKeyF3}}, KeyCase{"F4", "\x1bOS", {kKeyF4}},
        KeyCase{"F5", "\x1b[15~", {kKeyF5}}, KeyCase{"F6", "\x1b[17~", {kKeyF6}},
        KeyCase{"F7", "\x1b[18~", {kKeyF7}}, KeyCase{"F8", "\x1b[19~", {kKeyF8}},
        KeyCase{"F9", "\x1b[20~", {kKeyF9}}, KeyCase{"F10", "\x1b[21~", {kKeyF10}},
        KeyCase{"F11", "\x1b[23~", {kKeyF11}}, KeyCase{"F12", "\x1b[24~", {kKeyF12}},
        KeyCase{"F1 as CSI 11~", "\x1b[11~", {kKeyF1}}, KeyCase{"Shift+F1", "\x1b[1;2P", {0x5400}},
        KeyCase{"Shift+F12", "\x1b[24;2~", {0x8800}}, KeyCase{"Ctrl+F5", "\x1b[15;5~", {0x6200}},
        KeyCase{"Alt+F2", "\x1b[1;3Q", {0x6900}}, KeyCase{"Alt+F12", "\x1b[24;3~", {0x8C00}},
        KeyCase{"Up CSI", "\x1b[A", {kKeyUp}}, KeyCase{"Down CSI", "\x1b[B", {kKeyDown}},
        KeyCase{"Right CSI", "\x1b[C", {kKeyRight}}, KeyCase{"Left CSI", "\x1b[D", {kKeyLeft}},
        KeyCase{"Up SS3", "\x1bOA", {kKeyUp}}, KeyCase{"Down SS3", "\x1bOB", {kKeyDown}},
        KeyCase{"Right SS3", "\x1bOC", {kKeyRight}}, KeyCase{"Left SS3", "\x1bOD", {kKeyLeft}},
        KeyCase{"Home CSI", "\x1b[H", {kKeyHome}}, KeyCase{"End CSI", "\x1b[F", {kKeyEnd}},
        KeyCase{"Home SS3", "\x1bOH", {kKeyHome}}, KeyCase{"End SS3", "\x1bOF", {kKeyEnd}},
        KeyCase{"Home VT220", "\x1b[1~", {kKeyHome}}, KeyCase{"End VT220", "\x1b[4~", {kKeyEnd}},
        KeyCase{"PgUp", "\x1b[5~", {kKeyPageUp}}, KeyCase{"PgDn", "\x1b[6~", {kKeyPageDown}},
        KeyCase{"Insert", "\x1b[2~", {kKeyInsert}}, KeyCase{"Delete", "\x1b[3~", {kKeyDelete}},
        KeyCase{"Ctrl+Left", "\x1b[1;5D", {0x7300}},
        KeyCase{"Shift+Up as Up", "\x1b[1;2A", {kKeyUp}},
        KeyCase{"Shift+Tab", "\x1b[Z", {kKeyShiftTab}}, KeyCase{"Tab", "\t", {kKeyTab}},
        KeyCase{"Enter", "\r", {kKeyEnter}}, KeyCase{"Backspace as DEL", "\x7f", {kKeyBackspace}},
        KeyCase{"Backspace as ^H", "\x08", {kKeyBackspace}}, KeyCase{"Space", " ", {kKeySpace}},
        KeyCase{"letters", "aZ", {0x1E61, 0x2C5A}},
        KeyCase{"digit and sign", "1!", {0x0231, 0x0221}}, KeyCase{"Ctrl+A", "\x01", {0x1E01}},
        KeyCase{"Ctrl+Z", "\x1a", {0x2C1A}}, KeyCase{"Alt+x", "\x1bx", {0x2D00}},
        KeyCase{"e acute", "\xc3\xa9", {0x0082}}, KeyCase{"u umlaut", "\xc3\xbc", {0x0081}},
        KeyCase{"light shade", "\xe2\x96\x91", {0x00B0}},
        KeyCase{"keypad Enter", "\x1bOM", {kKeyEnter}}, KeyCase{"keypad 5", "\x1bOu", {0x0635}},
        KeyCase{"Ctrl+Shift+1 reported as CSI u", "\x1b[49;6u", {}},
        KeyCase{"Esc reported as CSI u", "\x1b[27u", {kKeyEsc}},
        KeyCase{"keys in one read", "\x1bOPq\x1b[A\r", {kKeyF1, 0x1071, kKeyUp, kKeyEnter}}),
    [](const ::testing::TestParamInfo<KeyCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and entries such
      // as Shift+F1 or Backspace as ^H contain others.
      return test_name(param_info.param.name);
    });

TEST(KeyDecoder, DropsACharacterWithoutCodePage437FormAndCountsIt) {
  KeyDecoder decoder("xterm-256color");
  // The literal is split because b is a hexadecimal digit and would otherwise be taken into the
  // escape \xac. The three bytes of the euro sign count as one rejected character, and the letters
  // on both sides still arrive.
  const DecodedInput decoded = decoder.push(
      "a\xe2\x82\xac"
      "b",
      kStart);  // a, euro sign, b
  EXPECT_EQ(decoded.keys, (std::vector<KeyCode>{0x1E61, 0x3062}));
  EXPECT_EQ(decoded.rejected_characters, 1);
}

// Reports a terminal sends unasked (a mode report, a cursor position) and stray
// sequences with a private marker or an intermediate byte, or in xterm's
// modifyOtherKeys form without the key's code (libtermkey reads a code never set),
// are no keys: they go without a key and without a trace, whole or cut between
// reads, and the keys around them still come. (libtermkey 0.22 itself reads
// ESC [ ( B outside its tables and ends the program.)
TEST(KeyDecoder, ControlSequencesThatAreNoKeysAreDroppedWhole) {
  for (const char* reads :
       {"\x1b[(B", "\x1b[?1;2$y", "\x1b[?5A", "\x1b[>1;2c", "\x1b[1 q", "\x1b[\xff-A", "\x9b(B",
        "\x1b[25555555555555555557u", "\x1b[27;5~", "\x1b[27~", "\x1b[027;5;~",
        "\x1b[999999999:999999999~", "\x1b[999999999\247999999999\r999999999u"}) {
    const std::string sequence = reads;
    KeyDecoder whole("xterm-256color");
    EXPECT_EQ(whole.push("a" + sequence + "b\x1b[A", kStart).keys,
              (std::vector<KeyCode>{0x1E61, 0x3062, kKeyUp}))
        << &sequence[1];
    EXPECT_FALSE(whole.deadline_ms());

    KeyDecoder cut("xterm-256color");
    std::vector<KeyCode> keys;
    for (std::size_t at = 0; at < sequence.size(); ++at) {
      const DecodedInput decoded = cut.push(sequence.substr(at, 1), kStart + 1);
      keys.insert(keys.end(), decoded.keys.begin(), decoded.keys.end());
    }
    const DecodedInput after = cut.push("b", kStart + 2);
    keys.insert(keys.end(), after.keys.begin(), after.keys.end());
    EXPECT_EQ(keys, std::vector<KeyCode>{0x3062}) << &sequence[1];
  }
  // A string that never ends (an OSC without its terminator) fills libtermkey's
  // buffer; what does not fit is taken as it stands, and keys after it still come.
  KeyDecoder unended("xterm-256color");
  const DecodedInput flooded = unended.push("\x1b]0;" + std::string(1000, 'x') + "\x1b[A", kStart);
  EXPECT_FALSE(flooded.keys.empty());
  EXPECT_EQ(flooded.keys.back(), kKeyUp);
  // A report libtermkey gives without its symbol set is no key either.
  KeyDecoder decoder("xterm-256color");
  EXPECT_EQ(decoder.push("\x1b[27u\x1b[;u", kStart).keys.size(), 1U);
}

// libtermkey takes some frames by rules of its own: a mouse report (ESC [ M, or
// with fewer than three parameters) takes the next three bytes whatever they are,
// and a string (ESC ], ESC P, 0x90) runs to its terminator, 8-bit ST included.
// Bytes inside them that look like the start of a control sequence are none, so
// a stray sequence after them is still dropped, not given to libtermkey (which
// reads ESC [ - H outside its tables), and the keys after it still come.
TEST(KeyDecoder, FramesLibtermkeyTakesWholeLeaveTheFramingInStep) {
  for (const char* frame : {"\x1b[M\x1b[1", "\x1b[1;2M\x1b[1", "\x1b]\x1b[1\x9c", "\x1bP\x1b[1\x9c",
                            "\x90\x1b[1\x9c", "\x90\x1b[1\x9c\x90\x1b[1\x9c"}) {
    const std::string bytes = frame;
    KeyDecoder decoder("xterm-256color");
    EXPECT_EQ(decoder.push("a" + bytes, kStart).keys, std::vector<KeyCode>{0x1E61}) << &bytes[1];
    EXPECT_EQ(decoder.push("\x1b[-Hb\x1b[A", kStart + 1).keys,
              (std::vector<KeyCode>{0x3062, kKeyUp}))
        << &bytes[1];
    EXPECT_FALSE(decoder.deadline_ms());
  }
  // In a string that has not ended, the mouse report and the stray sequence are
  // framed as keys too, since libtermkey takes them as keys if it never ends.
  KeyDecoder unended("xterm-256color");
  EXPECT_EQ(unended.push("\x90\x1b[M\x1b[1\x1b[-Hb", kStart).keys, std::vector<KeyCode>{0x3062});
  EXPECT_EQ(unended.push("\x1b[A", kStart + 1).keys, std::vector<KeyCode>{kKeyUp});
}

// ESC may be the key itself or the start of a sequence, so the decoder holds it and publishes a
// deadline. The caller has to call advance when that time comes.
TEST(KeyDecoder, LoneEscIsTheEscKeyOnlyOnceItsWaitIsOver) {
  KeyDecoder decoder("xterm-256color");
  EXPECT_TRUE(decoder.push("\x1b", kStart).keys.empty());
  ASSERT_TRUE(decoder.deadline_ms());
  const std::int64_t deadline = *decoder.deadline_ms();
  EXPECT_GT(deadline, kStart);
  // The limit is exact: one millisecond early gives nothing, the deadline itself gives the key.
  // The later advance shows that the key is not delivered twice.
  EXPECT_TRUE(decoder.advance(deadline - 1).keys.empty());
  EXPECT_EQ(decoder.advance(deadline).keys, std::vector<KeyCode>{kKeyEsc});
  EXPECT_FALSE(decoder.deadline_ms());
  EXPECT_TRUE(decoder.advance(deadline + 1000).keys.empty());
}

TEST(KeyDecoder, EscFollowedByTheRestOfASequenceInTimeIsThatKey) {
  KeyDecoder decoder("xterm-256color");
  EXPECT_TRUE(decoder.push("\x1b", kStart).keys.empty());
  // [ continues the held ESC, and the 10 ms gap is within the wait, so both reads together make
  // the Up key and the deadline is cleared.
  EXPECT_EQ(decoder.push("[A", kStart + 10).keys, std::vector<KeyCode>{kKeyUp});
  EXPECT_FALSE(decoder.deadline_ms());
}

// Alt is what the terminal sends in one piece (ESC and the key in one read); an ESC
// typed before another key, however soon, stays the Esc key.
TEST(KeyDecoder, EscAndAKeyInOneReadIsAltButInTwoReadsIsEscThenTheKey) {
  KeyDecoder together("xterm-256color");
  EXPECT_EQ(together.push("\x1bx", kStart).keys, std::vector<KeyCode>{0x2D00});  // Alt+X

  KeyDecoder apart("xterm-256color");
  EXPECT_TRUE(apart.push("\x1b", kStart).keys.empty());
  // The x cannot turn the waiting ESC into Alt+X, because it came in a read of its own. Both keys
  // come out of this push at once, without waiting for the deadline.
  EXPECT_EQ(apart.push("x", kStart + 10).keys, (std::vector<KeyCode>{kKeyEsc, 0x2D78}));
  EXPECT_FALSE(apart.deadline_ms());

  KeyDecoder before_a_sequence("xterm-256color");
  EXPECT_TRUE(before_a_sequence.push("\x1b", kStart).keys.empty());
  // An ESC that arrives while another is held settles the first as the Esc key and begins a new
  // sequence, here Up.
  EXPECT_EQ(before_a_sequence.push("\x1b[A", kStart + 5).keys,
            (std::vector<KeyCode>{kKeyEsc, kKeyUp}));

  KeyDecoder twice("xterm-256color");
  EXPECT_TRUE(twice.push("\x1b", kStart).keys.empty());
  // The second ESC releases the first and is then held itself with a deadline of its own, so the
  // two keys come out of two different calls.
  EXPECT_EQ(twice.push("\x1b", kStart + 5).keys, std::vector<KeyCode>{kKeyEsc});
  ASSERT_TRUE(twice.deadline_ms());
  EXPECT_EQ(twice.advance(*twice.deadline_ms()).keys, std::vector<KeyCode>{kKeyEsc});
}

// Unlike two separate reads, two ESC bytes in one read are both held, and one advance at the
// deadline delivers both keys.
TEST(KeyDecoder, EscPressedTwiceIsTwoEscKeys) {
  KeyDecoder decoder("xterm-256color");
  EXPECT_TRUE(decoder.push("\x1b\x1b", kStart).keys.empty());
  ASSERT_TRUE(decoder.deadline_ms());
  EXPECT_EQ(decoder.advance(*decoder.deadline_ms()).keys, (std::vector<KeyCode>{kKeyEsc, kKeyEsc}));
}

// A terminal type that is not known must not leave the user without keys: cursor keys, function
// keys and plain text are still decoded.
TEST(KeyDecoder, UnknownTerminalTypeStillDecodesTheCommonForms) {
  KeyDecoder decoder("no-such-terminal-type");
  EXPECT_EQ(decoder.push("\x1b[A\x1bOP\x1b[15~x", kStart).keys,
            (std::vector<KeyCode>{kKeyUp, kKeyF1, kKeyF5, 0x2D78}));
}

// The Linux console sends F1 to F5 with a doubled bracket, ESC [[A to ESC [[E. A decoder that
// ended the sequence at the second bracket would give a stray letter instead.
TEST(KeyDecoder, LinuxConsoleFunctionKeys) {
  KeyDecoder decoder("linux");
  EXPECT_EQ(decoder.push("\x1b[[A\x1b[[E\x1b[1~", kStart).keys,
            (std::vector<KeyCode>{kKeyF1, kKeyF5, kKeyHome}));
}

// --- colours ---------------------------------------------------------------

TEST(AttributeColours, PcColourOrderBecomesAnsiOrder) {
  // The PC counts blue as 1 and red as 4, ANSI the reverse, with green 2 in both. The mapping
  // swaps those two bits: PC 3, blue and green, becomes ANSI 6, while 0, 2, 5 and 7 keep their
  // numbers.
  const std::vector<int> ansi = {0, 4, 2, 6,
                                 1, 5, 3, 7};  // black blue green cyan red magenta brown grey
  for (int pc = 0; pc < 8; ++pc) {
    EXPECT_EQ(ansi_colour(pc), ansi[static_cast<std::size_t>(pc)]) << pc;
  }
}

// The first argument is the number of colours, the second the number of pairs. Sixteen foregrounds
// on eight backgrounds take 16 * 8 = 128 pairs, and eight on eight take 64. A terminal short of
// pairs drops to the next depth: 16 colours with 64 pairs are used as eight, and 8 colours with 32
// pairs as none.
TEST(AttributeColours, DepthFollowsColoursAndPairs) {
  EXPECT_EQ(colour_depth_for(256, 65536), ColourDepth::kSixteen);
  EXPECT_EQ(colour_depth_for(16, 128), ColourDepth::kSixteen);
  EXPECT_EQ(colour_depth_for(16, 64), ColourDepth::kEight);  // not a pair for every combination
  EXPECT_EQ(colour_depth_for(8, 64), ColourDepth::kEight);
  EXPECT_EQ(colour_depth_for(8, 32), ColourDepth::kNone);
  EXPECT_EQ(colour_depth_for(0, 0), ColourDepth::kNone);
}

// Every attribute shows its own colours through its pair, and pairs stay within
// what the depth uses, so no two attributes share a pair by accident.
TEST(AttributeColours, EveryAttributeGetsAPairWithItsColours) {
  for (ColourDepth depth : {ColourDepth::kSixteen, ColourDepth::kEight}) {
    std::set<int> pairs;
    // The loop ends before 0x80 because bit 7 is blink, not colour. Bits 0 to 3 are the foreground
    // and bits 4 to 6 the background.
    for (int attribute = 0; attribute < 0x80; ++attribute) {
      const CellStyle style = cell_style(static_cast<std::uint8_t>(attribute), depth);
      ASSERT_GE(style.pair, 0);
      ASSERT_LT(style.pair, colour_pairs_used(depth));
      const int foreground = attribute & 0x0F;
      const int background = attribute >> 4;
      const bool sixteen = depth == ColourDepth::kSixteen;
      // For 0x1F the foreground is 15 and the background 1. ansi_colour ignores the intensity bit
      // and gives 7, to which sixteen colours add 8 for 15; the background becomes 4. With eight
      // colours the foreground stays 7 and bold carries the intensity, as checked below.
      const PairColours expected{ansi_colour(foreground) + (sixteen && foreground >= 8 ? 8 : 0),
                                 ansi_colour(background)};
      EXPECT_EQ(pair_colours(style.pair, depth), expected) << std::hex << attribute;
      EXPECT_EQ(style.bold, !sixteen && foreground >= 8) << std::hex << attribute;
      EXPECT_FALSE(style.blink);
      EXPECT_FALSE(style.reverse);
      pairs.insert(style.pair);
    }
    // Together with the range check above, this shows that no pair within the depth's range goes
    // unused. At eight colours 0x17 and 0x1F have the same colours and differ in bold alone.
    EXPECT_EQ(static_cast<int>(pairs.size()), colour_pairs_used(depth));
  }
}

TEST(AttributeColours, GreyOnBlackIsPairZeroAndBlinkIsBit7) {
  EXPECT_EQ(cell_style(0x07, ColourDepth::kSixteen).pair, 0);
  EXPECT_EQ(cell_style(0x07, ColourDepth::kEight).pair, 0);
  EXPECT_EQ(pair_colours(0, ColourDepth::kSixteen), (PairColours{7, 0}));
  // 0x9F is 0x1F with bit 7 set. The bit has to become the blink flag and must not reach the
  // background, or the pair would differ from that of 0x1F.
  const CellStyle blinking = cell_style(0x9F, ColourDepth::kSixteen);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.pair, cell_style(0x1F, ColourDepth::kSixteen).pair);
  // Blue background, bright white: ANSI 15 on ANSI 4.
  EXPECT_EQ(pair_colours(blinking.pair, ColourDepth::kSixteen), (PairColours{15, 4}));
}

// Without colours the style has to keep the text readable. 0x70 and 0x71, dark on light grey, are
// reversed, but light grey on blue, 0x17, is not. Bit 3 still gives bold and bit 7 blink, so 0xF0
// is reversed and blinking.
TEST(AttributeColours, WithoutColoursDarkOnLightIsReverseVideo) {
  struct Case {
    std::uint8_t attribute;
    bool reverse;
    bool bold;
    bool blink;
  };
  for (const Case& c : {Case{0x07, false, false, false}, Case{0x70, true, false, false},
                        Case{0x0F, false, true, false}, Case{0x17, false, false, false},
                        Case{0x71, true, false, false}, Case{0xF0, true, false, true},
                        Case{0x1E, false, true, false}, Case{0x4E, false, true, false}}) {
    const CellStyle style = cell_style(c.attribute, ColourDepth::kNone);
    EXPECT_EQ(style.reverse, c.reverse) << std::hex << int{c.attribute};
    EXPECT_EQ(style.bold, c.bold) << std::hex << int{c.attribute};
    EXPECT_EQ(style.blink, c.blink) << std::hex << int{c.attribute};
    EXPECT_EQ(style.pair, 0);
  }
}

// --- video mode ------------------------------------------------------------

TEST(VideoMode, FromTheTerminalsFacts) {
  struct Case {
    TerminalFacts facts;
    int mode = 0;
  };
  // The first fact overrules the size: when it is false the mode is headless even at 80x25. Next
  // come the size limits, where 79 columns or 0 rows are too small, and last the fourth fact
  // chooses between colour and monochrome. A larger terminal such as 200x60 still gets the
  // 80-column mode.
  for (const Case& c : {Case{{true, 80, 25, true}, kVideoModeText80Colour},
                        Case{{true, 200, 60, true}, kVideoModeText80Colour},
                        Case{{true, 80, 25, false}, kVideoModeMonochrome},
                        // Rows are each window's own need: 80 columns are a text mode.
                        Case{{true, 80, 24, true}, kVideoModeText80Colour},
                        Case{{true, 80, 17, false}, kVideoModeMonochrome},
                        Case{{true, 79, 25, false}, kVideoModeTooSmall},
                        Case{{true, 80, 0, true}, kVideoModeTooSmall},
                        Case{{false, 80, 25, true}, kVideoModeHeadless}}) {
    EXPECT_EQ(video_mode_for(c.facts), c.mode) << c.facts.columns << "x" << c.facts.rows;
  }
}

TEST(VideoMode, TooSmallNoticeNamesBothSizes) {
  // The whole text is compared, including the blank at each end.
  EXPECT_EQ(too_small_notice(80, 23), " KESTRAN needs a terminal of 80x24; this one is 80x23 ");
}

// --- cursor shapes ---------------------------------------------------------

struct CursorShapeCase {
  const char* name;
  CursorShapeFacts facts;
  // Empty when the terminal has no known way to change its cursor's shape.
  std::optional<CursorShapeControl> control;
};

class CursorShapes : public ::testing::TestWithParam<CursorShapeCase> {};

TEST_P(CursorShapes, FromTheTerminalsFacts) {
  EXPECT_EQ(cursor_shape_control(GetParam().facts), GetParam().control);
}

// The first two facts become the two shapes. The fourth, when present, is the sequence that puts
// the cursor back; otherwise the third is used, as <0> in the second case. Made-up strings such as
// <2> show that given capabilities are passed on unchanged. With none given, the terminal type
// decides: xterm gets the usual sequences, while linux and vt100 get no control.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorShapes,
    ::testing::Values(
        CursorShapeCase{"TerminfoSsAndSe",
                        {"\x1b[2 q", "\x1b[4 q", "\x1b[0 q", "\x1b[2 q", "tmux-256color"},
                        CursorShapeControl{"\x1b[2 q", "\x1b[4 q", "\x1b[2 q"}},
        CursorShapeCase{"TerminfoSsWithoutSeResetsWithStyleZero",
                        {"<2>", "<4>", "<0>", std::nullopt, "vte-256color"},
                        CursorShapeControl{"<2>", "<4>", "<0>"}},
        CursorShapeCase{"XtermWithoutTheCapabilities",
                        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "xterm-256color"},
                        CursorShapeControl{"\x1b[2 q", "\x1b[4 q", "\x1b[0 q"}},
        CursorShapeCase{"LinuxConsoleHasNone",
                        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "linux"},
                        std::nullopt},
        CursorShapeCase{"VtHundredHasNone",
                        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "vt100"},
                        std::nullopt}),
    [](const ::testing::TestParamInfo<CursorShapeCase>& param_info) {
      // These names are used as they are, so a new case may contain only letters, digits and
      // underscores.
      return param_info.param.name;
    });

// --- terminal type in messages ---------------------------------------------

TEST(QuotedTerminalType, ControlBytesQuotesAndBackslashesAreEscaped) {
  EXPECT_EQ(quoted_terminal_type("xterm-256color"), "\"xterm-256color\"");
  // Control bytes must appear as visible text. Printed raw, this terminal type would clear the
  // screen and ring the bell in the middle of the message.
  EXPECT_EQ(quoted_terminal_type("x\x1b[2J\x07y"), "\"x\\x1b[2J\\x07y\"");
  EXPECT_EQ(quoted_terminal_type("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Bytes above ASCII are escaped one by one, even when they form a valid UTF-8 character, and so
  // is DEL, 0x7F.
  EXPECT_EQ(quoted_terminal_type("\xc3\xa9\x7f"), "\"\\xc3\\xa9\\x7f\"");
}

// --- signals ---------------------------------------------------------------

TEST(RestoreSequence, JoinsCapabilitiesWithoutPaddingOrAbsentOnes) {
  EXPECT_EQ(restore_sequence({"\x1b[m$<2>", nullptr, "\x1b[?25h", "\x1b[?1049l$<5*/>"}),
            "\x18\x1b[m\x1b[?25h\x1b[?1049l");
}

// Gives each test a pseudo-terminal of its own: the guard works on the slave side, and the master
// side receives what was written there. The test runner's own terminal is not touched.
class SignalGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  // The master is made non-blocking because the fixture still holds the slave open: a blocking
  // read would wait for more output instead of reporting an end. The loop stops when read returns
  // an error or 0.
  std::string read_master() {
    std::string text;
    char buffer[256];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    for (ssize_t n = 0; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  int master_ = -1;
  int slave_ = -1;
  // The settings before a test changes them, both the starting point for raw mode and what the
  // terminal is compared with afterwards.
  termios original_{};
};

void unlink_path(void* path) {
  ::unlink(static_cast<const char*>(path));
}

// The signal has to end a whole process, so a forked child installs the guard and raises it, while
// the parent judges what is left: the wait status, the terminal settings, the bytes on the master
// side and the two files.
TEST_F(SignalGuardTest, FatalSignalPutsTheTerminalBackAndEndsWithThatSignal) {
  const std::string lock_file =
      std::filesystem::temp_directory_path() / ("kestran-guard-" + std::to_string(::getpid()));
  const std::string marker_file = lock_file + "-kept";
  // Each stream is a temporary that is closed at the end of its statement, so both files are
  // complete before the fork.
  std::ofstream(lock_file) << "lock";
  std::ofstream(marker_file) << "kept";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status, 2 for a failed installation and 3 for surviving
    // the signal, since an assertion failing here would not reach the parent's results. It leaves
    // by _exit so that exit handlers and output buffers inherited from the parent do not run or
    // get written twice.
    auto installed = SignalGuard::install(slave_);
    if (!std::holds_alternative<std::unique_ptr<SignalGuard>>(installed)) {
      ::_exit(2);
    }
    auto guard = std::move(std::get<std::unique_ptr<SignalGuard>>(installed));
    guard->set_restore_sequence(restore_sequence({"<restored>"}));
    add_emergency_unlink(lock_file);
    // The cleanup is handed a bare pointer into marker_file, so that string has to outlive the
    // registration. The registration is undone before the signal, and the surviving file proves
    // it.
    const int removed = add_emergency_cleanup(unlink_path, const_cast<char*>(marker_file.c_str()));
    remove_emergency_cleanup(removed);  // a removed cleanup does not run
    // Raw mode makes the settings differ from the original; without this step the comparison in
    // the parent would pass even if nothing had been restored.
    termios raw_mode = original_;
    ::cfmakeraw(&raw_mode);
    ::tcsetattr(slave_, TCSANOW, &raw_mode);
    ::raise(SIGTERM);
    ::_exit(3);  // not reached: the signal ends the process
  }
  int status = 0;
  // Waiting comes first: once the child has ended, its restoring and unlinking are over, and the
  // checks below cannot run ahead of them.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // Settings belong to the terminal, not to a process, so the parent's descriptor for the slave
  // shows what the child left behind.
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  // cfmakeraw clears flags in all three words, among them ICANON and ECHO here, ICRNL in the input
  // flags and OPOST in the output flags, so each comparison can detect a missing restore.
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  EXPECT_EQ(after.c_oflag, original_.c_oflag);
  EXPECT_NE(read_master().find("\x18<restored>"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(lock_file));
  EXPECT_TRUE(std::filesystem::exists(marker_file));
  // Removes what a failed expectation may have left; a file that is already gone is not an error
  // for remove.
  std::filesystem::remove(lock_file);
  std::filesystem::remove(marker_file);
}

TEST_F(SignalGuardTest, ResizeSignalMakesTheResizePipeReadableOnce) {
  auto installed = SignalGuard::install(slave_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SignalGuard>>(installed));
  auto guard = std::move(std::get<std::unique_ptr<SignalGuard>>(installed));
  // Nothing is pending after installation. The two signals raised next have been handled when
  // raise returns, and one take_resize must clear both, so a burst of resizes leads to a single
  // redraw.
  EXPECT_FALSE(guard->take_resize());
  ::raise(SIGWINCH);
  ::raise(SIGWINCH);
  EXPECT_TRUE(guard->take_resize());
  EXPECT_FALSE(guard->take_resize());
  // A second guard while one is installed would fight over the handlers.
  EXPECT_TRUE(std::holds_alternative<PlatformError>(SignalGuard::install(slave_)));
}

// A pseudo-terminal is not a console with a tone generator, so the speaker has to report itself as
// unavailable.
TEST_F(SignalGuardTest, PseudoTerminalHasNoSpeaker) {
  EXPECT_FALSE(ConsoleSpeaker(slave_).available());
}

// A watched descriptor ends the real wait of a run without a terminal for what it
// is watched for, and only for that; its bytes are left for its owner to read.
TEST(MonotonicClock, AWatchedDescriptorEndsTheWaitForWhatItIsWatchedFor) {
  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(::pipe(pipe_ends.data()), 0);
  MonotonicClock clock;
  EventLoop loop(clock);
  std::vector<std::string> calls;
  const auto recorder = [&calls](const char* name) {
    return [&calls, name](Readiness ready) {
      calls.push_back(std::string(name) + (ready.readable ? " readable" : "") +
                      (ready.writable ? " writable" : ""));
    };
  };
  EventLoop::Watch reading(loop, pipe_ends[0], Interest::kRead, recorder("reader"));
  EventLoop::Watch writing(loop, pipe_ends[1], Interest::kWrite, recorder("writer"));
  loop.wait_for_input(kWaitForever);  // the pipe has room: would never end without the watch
  EXPECT_EQ(calls, (std::vector<std::string>{"writer writable"}));

  calls.clear();
  writing.set_interest(Interest::kNone);
  ASSERT_EQ(::write(pipe_ends[1], "x", 1), 1);
  loop.wait_for_input(kWaitForever);
  EXPECT_EQ(calls, (std::vector<std::string>{"reader readable"}));
  char byte = 0;
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');

  calls.clear();
  constexpr int kShortWaitMs = 20;
  loop.wait_for_input(kShortWaitMs);  // nothing to read, and writing is not asked for
  EXPECT_TRUE(calls.empty());
  reading.reset();
  writing.reset();
  for (int fd : pipe_ends) ::close(fd);
}

}  // namespace
}  // namespace kestran
