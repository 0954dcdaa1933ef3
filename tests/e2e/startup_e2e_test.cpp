// The program's start and end as a user meets them in a terminal: the information
// and usage screens, the key that ends them, the exit status, and the terminal left
// exactly as it was found, also when a signal ends the program; and the ways it
// declines to start (no terminal) or starts without a screen (--help).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "config/configuration.h"
#include "tests/e2e/pty_terminal.h"

namespace kestran::e2e {
namespace {

constexpr int kTableColumn = 5;
constexpr int kTableWidth = 69;
constexpr const char* kShellText = "user@host:~$ kestran\n";
constexpr const char* kShellPrompt = "user@host:~$ kestran";

std::string repeated(const std::string& glyph, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += glyph;
  }
  return text;
}

const std::string kTopFrame = "█" + repeated("▀", 67) + "█";
const std::string kBottomFrame = "█" + repeated("▄", 67) + "█";
const std::string kRule = "█" + repeated("─", 67) + "█";

class StartupE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const ConfigRecord record = default_config_record();
    directory_.write_config(record);
  }

  static std::string table_row(const PtyTerminal& terminal, int row) {
    return terminal.row_text(row, kTableColumn, kTableWidth);
  }

  // After the program: the shell's screen and cursor back, the termios as before.
  static void expect_terminal_as_found(PtyTerminal& terminal) {
    EXPECT_EQ(terminal.termios_changes(), "");
    EXPECT_TRUE(terminal.alternate_screen_was_used());
    EXPECT_FALSE(terminal.alternate_screen_active());
    EXPECT_TRUE(terminal.cursor().visible);
    EXPECT_FALSE(terminal.cursor_keys_in_application_mode());
    EXPECT_EQ(terminal.row_text(0, 0, 20), kShellPrompt);
    EXPECT_EQ(terminal.cursor().row, 1);
    EXPECT_EQ(terminal.cursor().column, 0);
  }

  ProgramDirectory directory_;
};

// The Hot-Key row names the second hot-key the environment chooses, and the
// Manual row suggests the man page only where it is installed (not in a build).
TEST_F(StartupE2e, InformationScreenNamesTheSecondHotkeyAndTheManualThatIsThere) {
  const struct {
    std::string variable;
    std::string row;
  } cases[] = {
      {"KESTRAN_HOTKEY=^T", "LEFT-CTRL-SHIFT-1, or Ctrl+T."},
      {"KESTRAN_HOTKEY=none", "LEFT-CTRL-SHIFT-1."},
  };
  for (const auto& c : cases) {
    PtyTerminal terminal(directory_, {"/Q"}, {}, Launch{{}, {c.variable}});
    ASSERT_TRUE(terminal.wait_for_text("KESTRAN-INFORMATION", 2));
    terminal.settle();
    EXPECT_NE(table_row(terminal, 10).find("Hot-Key         : " + c.row), std::string::npos)
        << c.variable << "\n"
        << terminal.screen_text();
    EXPECT_NE(table_row(terminal, 16).find("Manual          : KESTRAN /?    "), std::string::npos)
        << terminal.screen_text();
    terminal.press_enter();
    ASSERT_TRUE(terminal.wait_for_exit());
  }
}

TEST_F(StartupE2e, InformationScreenShowsUntilAKeyAndLeavesTheTerminalAsFound) {
  PtyTerminal terminal(directory_, {"/Q"}, {.text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-INFORMATION", 2));
  terminal.settle();

  EXPECT_EQ(table_row(terminal, 1), kTopFrame);
  EXPECT_EQ(table_row(terminal, 2),
            "█                          KESTRAN-INFORMATION                      █");
  EXPECT_EQ(table_row(terminal, 3), kRule);
  EXPECT_EQ(table_row(terminal, 4),
            "█  Revision Number : 1.3                                            █");
  EXPECT_EQ(table_row(terminal, 10),
            "█  Hot-Key         : LEFT-CTRL-SHIFT-1, or Ctrl+].                  █");
  EXPECT_EQ(table_row(terminal, 13),
            "█────────────────────────┤ CUSTOMER SUPPORT ├───────────────────────█");
  EXPECT_EQ(table_row(terminal, 23), kBottomFrame);
  EXPECT_EQ(terminal.row_text(20, 26, 29), "┤ PRESS ANY KEY TO CONTINUE ├");

  // "[" and "]" are blanks; the text between them blinks, the frame does not.
  for (int column = 27; column <= 52; ++column) {
    EXPECT_TRUE(terminal.cell(column, 20).blink) << column;
  }
  for (int column : {26, 53, 54, 60}) {
    EXPECT_FALSE(terminal.cell(column, 20).blink) << column;
  }
  EXPECT_EQ(terminal.cell(27, 20).text, " ");
  EXPECT_EQ(terminal.cell(53, 20).text, " ");
  EXPECT_TRUE(terminal.cursor_keys_in_application_mode());

  // The default colours: grey on blue (attribute 0x17); the screen beyond the
  // table is the PC's grey on black, not the terminal's own colours.
  const ScreenCell frame = terminal.cell(kTableColumn, 1);
  EXPECT_EQ(frame.foreground, 7);
  EXPECT_EQ(frame.background, 4);
  EXPECT_FALSE(frame.reverse);
  const ScreenCell outside = terminal.cell(0, 0);
  EXPECT_EQ(outside.foreground, 7);
  EXPECT_EQ(outside.background, 0);

  terminal.type("x");
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  expect_terminal_as_found(terminal);
}

TEST_F(StartupE2e, UsageScreenWithoutOptionsEndsOnEsc) {
  PtyTerminal terminal(directory_, {}, {.text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-COMMAND LINE OPTIONS", 3));
  terminal.settle();

  EXPECT_EQ(table_row(terminal, 2), kTopFrame);
  EXPECT_EQ(table_row(terminal, 3),
            "█                      KESTRAN-COMMAND LINE OPTIONS                 █");
  EXPECT_EQ(table_row(terminal, 6),
            "█  Usage : KESTRAN /? /I /U /N /Q /P /Tnnn /S <enter>               █");
  EXPECT_EQ(table_row(terminal, 15),
            "█            If 0, no PopUp, log still updated. Default 120 seconds.█");
  EXPECT_EQ(table_row(terminal, 19),
            "█────────────────────┤ PRESS ANY KEY TO CONTINUE ├──────────────────█");
  EXPECT_EQ(table_row(terminal, 22),
            "█                                                     KESTRAN v1.3  █");
  EXPECT_EQ(table_row(terminal, 23), kBottomFrame);
  EXPECT_EQ(terminal.row_text(1, kTableColumn, kTableWidth), std::string(kTableWidth, ' '));

  // A lone ESC is the Esc key once the terminal's wait for a sequence is over.
  terminal.press_esc();
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  expect_terminal_as_found(terminal);
}

TEST_F(StartupE2e, SigtermWhileWaitingPutsTheTerminalBack) {
  PtyTerminal terminal(directory_, {}, {.text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("PRESS ANY KEY TO CONTINUE", 19));
  terminal.settle();

  terminal.send_signal(SIGTERM);
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end) << describe(end);
  EXPECT_FALSE(end->exited);
  EXPECT_EQ(end->signal, SIGTERM);
  expect_terminal_as_found(terminal);
}

// Without colours the program is in the monochrome mode: grey on black, which the
// terminal shows in its own plain colours. (This terminal type has neither blink
// nor an alternate screen libvterm knows, so only the colours are looked at.)
TEST_F(StartupE2e, TerminalWithoutColoursShowsPlainText) {
  PtyTerminal terminal(directory_, {"/Q"}, {.term = "xterm-mono", .text_before = {}});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-INFORMATION", 2));
  terminal.settle();
  for (int column : {0, kTableColumn, 30}) {
    const ScreenCell cell = terminal.cell(column, 20);
    EXPECT_EQ(cell.foreground, -1) << column;
    EXPECT_EQ(cell.background, -1) << column;
    EXPECT_FALSE(cell.reverse) << column;
  }

  terminal.press_enter();
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_EQ(terminal.termios_changes(), "");
}

// A terminal without an alternate screen (a console, a vt100) would keep the
// program's last screen under the shell's prompt: it is cleared instead.
TEST_F(StartupE2e, ATerminalWithoutAnAlternateScreenIsClearedAtTheEnd) {
  PtyTerminal terminal(directory_, {"/Q"}, {.term = "vt100", .text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-INFORMATION", 2));
  terminal.settle();
  terminal.press_enter();
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  terminal.settle();
  EXPECT_FALSE(terminal.alternate_screen_was_used());
  EXPECT_EQ(terminal.termios_changes(), "");
  std::string blank_screen;
  for (int row = 0; row < 25; ++row) blank_screen += std::string(80, ' ') + "\n";
  EXPECT_EQ(terminal.screen_text(), blank_screen);
  EXPECT_EQ(terminal.cursor().row, 0);
  EXPECT_EQ(terminal.cursor().column, 0);
}

// The information screen reaches row 23: an 80x23 window shows what fits and says
// what it needs; made 80x24, the whole screen appears.
TEST_F(StartupE2e, TooSmallTerminalSaysSoUntilItIsMadeLarger) {
  PtyTerminal terminal(directory_, {"/Q"}, {.rows = 23, .text_before = kShellText});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN needs a terminal of 80x24; this one is 80x23", 22));
  terminal.settle();
  EXPECT_TRUE(terminal.cell(1, 22).reverse);
  EXPECT_EQ(table_row(terminal, 2),
            "█                          KESTRAN-INFORMATION                      █");
  EXPECT_EQ(table_row(terminal, 21),
            "█───────────────────────────────────────────────────────────────────█");

  terminal.resize(80, 24);
  ASSERT_TRUE(terminal.wait_for_text(kBottomFrame, 23));
  EXPECT_EQ(terminal.screen_text().find("KESTRAN needs"), std::string::npos);
  EXPECT_FALSE(terminal.cell(kTableColumn, 23).reverse);

  terminal.press_enter();
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_EQ(terminal.termios_changes(), "");
  EXPECT_FALSE(terminal.alternate_screen_active());
}

TEST_F(StartupE2e, HelpIsPrintedWithoutATerminal) {
  const CapturedRun run = run_without_terminal(directory_, {"--help"});
  ASSERT_TRUE(run.end && run.end->exited) << describe(run.end);
  EXPECT_EQ(run.end->exit_code, 0);
  EXPECT_EQ(run.out.rfind("Usage:", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("/Q"), std::string::npos);
  // Where the files are and why: a copy in a directory of its own keeps them there.
  EXPECT_NE(run.out.find(directory_.path() + "\n  (the program's directory holds kestran.cfg)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");

  const CapturedRun short_form = run_without_terminal(directory_, {"-h"});
  ASSERT_TRUE(short_form.end && short_form.end->exited) << describe(short_form.end);
  EXPECT_EQ(short_form.end->exit_code, 0);
  EXPECT_EQ(short_form.out, run.out);
}

TEST_F(StartupE2e, AnUnknownLongOptionEndsWithStatusTwo) {
  const CapturedRun run = run_without_terminal(directory_, {"--frobnicate"});
  ASSERT_TRUE(run.end && run.end->exited) << describe(run.end);
  EXPECT_EQ(run.end->exit_code, 2);
  EXPECT_EQ(run.err, "kestran: unknown option '--frobnicate'\nTry 'kestran --help'.\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(StartupE2e, RefusesToStartWhenStandardInputIsNotATerminal) {
  const CapturedRun run = run_without_terminal(directory_, {});
  ASSERT_TRUE(run.end && run.end->exited) << describe(run.end);
  EXPECT_NE(run.end->exit_code, 0);
  EXPECT_NE(run.err.find("standard input is not a terminal"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// A terminal type full of control sequences is named in escapes, so the message
// shows as text instead of acting on the terminal, and it gives the real reason.
TEST_F(StartupE2e, UnknownTerminalTypeIsNamedInEscapes) {
  PtyTerminal terminal(directory_, {}, {.term = "evil\x1b[2J\x1b[31mred", .text_before = ""});
  const std::optional<ProcessEnd> end = terminal.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_NE(end->exit_code, 0);
  const std::string shown = terminal.screen_text();
  EXPECT_NE(shown.find(R"(kestran: terminal: unknown terminal type "evil\x1b[2J\x1b[31mred")"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("80x25"), std::string::npos) << shown;
}

// The line editor's insert and overwrite modes show as the terminal's block and
// underline cursors, and the terminal's own cursor comes back at the end.
TEST_F(StartupE2e, InsertAndOverwriteShowAsCursorShapes) {
  PtyTerminal terminal(directory_, {"/P"});
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-PHONE BOOK"));
  terminal.press_function(2);  // add an entry: the line editor takes the name
  terminal.settle();
  const CursorLook first = terminal.cursor().look;
  terminal.send("\x1b[2~");  // Insert
  terminal.settle();
  const CursorLook second = terminal.cursor().look;
  EXPECT_NE(first, second) << terminal.screen_text();
  EXPECT_NE(first, CursorLook::kBar);
  EXPECT_NE(second, CursorLook::kBar);

  terminal.press_esc();
  terminal.settle();
  terminal.press_esc();
  terminal.settle();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_exit());
  EXPECT_EQ(terminal.cursor().look, CursorLook::kBlock);
}

}  // namespace
}  // namespace kestran::e2e
