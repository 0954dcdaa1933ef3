// The resident monitor as a user meets it: kestran /I on a pseudo-terminal with the
// modem simulator on COM1, the user's shell (/bin/sh) running behind it. What the
// shell's programs put on the screen survives the incoming-call window and the
// hot-key's call log cell for cell; keys and the window's size reach the shell;
// the shell's exit ends the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "platform/serial/uucp_lock.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/test_config.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_names.h"

namespace kestran::e2e {
namespace {

constexpr milliseconds kStartLimit{20000};
constexpr milliseconds kCallLimit{10000};
constexpr std::string_view kPrompt = "$ ";
constexpr std::string_view kHotkey = "\x1b[27;6;49~";  // Ctrl+Shift+1 under modifyOtherKeys
constexpr std::string_view kHotkeyCsiU = "\x1b[33;6u";
constexpr std::string_view kSecondHotkey = "\x1d";  // Ctrl+]
constexpr std::string_view kCallLogTitle = " KESTRAN-PHONE LOG ";
constexpr std::string_view kCallTitle = "KESTRAN-Incoming Call";

// Everything a user sees: every cell with its colours and the cursor.
struct Snapshot {
  std::vector<ScreenCell> cells;
  CursorView cursor;
  bool alternate = false;
  int columns = 0;
};

Snapshot snapshot(const PtyTerminal& terminal, int columns, int rows) {
  Snapshot shot;
  shot.columns = columns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column)
      shot.cells.push_back(terminal.cell(column, row));
  }
  shot.cursor = terminal.cursor();
  shot.alternate = terminal.alternate_screen_active();
  return shot;
}

// Empty when both show the same; else the first cell that differs.
std::string difference(const Snapshot& expected, const Snapshot& seen) {
  for (std::size_t i = 0; i < expected.cells.size(); ++i) {
    const ScreenCell& a = expected.cells[i];
    const ScreenCell& b = seen.cells[i];
    if (a.text != b.text || a.foreground != b.foreground || a.background != b.background ||
        a.bold != b.bold || a.reverse != b.reverse || a.blink != b.blink) {
      const auto column = static_cast<int>(i) % expected.columns;
      const auto row = static_cast<int>(i) / expected.columns;
      return "cell (" + std::to_string(column) + ", " + std::to_string(row) + "): \"" + a.text +
             "\" fg " + std::to_string(a.foreground) + " bg " + std::to_string(a.background) +
             " became \"" + b.text + "\" fg " + std::to_string(b.foreground) + " bg " +
             std::to_string(b.background);
    }
  }
  if (expected.cursor.column != seen.cursor.column || expected.cursor.row != seen.cursor.row)
    return "the cursor moved";
  if (expected.cursor.visible != seen.cursor.visible) return "the cursor's visibility changed";
  if (expected.alternate != seen.alternate) return "the alternate screen changed";
  return {};
}

class ResidentE2e : public ::testing::Test {
 protected:
  ResidentE2e() {
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    ::unsetenv("KESTRAN_HOTKEY");
    ::setenv("LESS", "", 1);
    ::setenv("LESSHISTFILE", "-", 1);
    directory_.write_config(test_config_record());
    directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
    std::string lines;
    for (int line = 1; line <= 200; ++line) {
      lines += "line " + std::to_string(line) + " \x1b[1;31mred\x1b[0m\n";
    }
    directory_.write_file("lines.txt", lines);
  }

  // /I until the shell's first prompt.
  PtyTerminal& start(const PtyOptions& options = {}) {
    terminal_ = std::make_unique<PtyTerminal>(directory_, std::vector<std::string>{"/I"}, options);
    EXPECT_TRUE(terminal_->wait_for_text(kPrompt, 0, kStartLimit)) << terminal_->screen_text();
    return *terminal_;
  }

  // Takes in output until `text` has left the screen.
  static bool wait_until_gone_in(PtyTerminal& terminal, std::string_view text) {
    if (!eventually_doing([&] { terminal.settle(milliseconds{50}, milliseconds{200}); },
                          [&] { return terminal.screen_text().find(text) == std::string::npos; },
                          kCallLimit, milliseconds{0}))
      return false;
    terminal.settle();
    return true;
  }
  bool wait_until_gone(std::string_view text) { return wait_until_gone_in(*terminal_, text); }

  static void run_in(PtyTerminal& terminal, std::string_view command) {
    terminal.type(command);
    terminal.press_enter();
  }
  void run_in_shell(std::string_view command) { run_in(*terminal_, command); }

  std::string lock_path() const {
    const std::string device = std::filesystem::read_symlink(directory_.path() + "/COM1");
    return std::string(kDefaultLockDirectory) + "/" + uucp_lock_name(device);
  }

  ProgramDirectory directory_;
  ModemSimulator modem_{directory_.path()};
  std::unique_ptr<PtyTerminal> terminal_;
};

TEST_F(ResidentE2e, TheShellsExitEndsTheCopyWithItsStatusAndRemovesTheLock) {
  PtyTerminal& terminal = start();
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
  run_in_shell("exit 7");
  const auto end = terminal.wait_for_exit(kCallLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 7);
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
  EXPECT_EQ(terminal.termios_changes(), "");
}

// A copy that stays all day holds only what it uses: the printing service's
// library (with its TLS and Kerberos libraries) waits until a report is printed,
// the MQTT library (with libssl and libcrypto) is never loaded while kestran.conf
// names no broker, and the service manager is told without libsystemd.
TEST_F(ResidentE2e, TheWaitingCopyHoldsNoPrintingMqttOrServiceManagerLibraries) {
  directory_.write_file("kestran.conf", "[hook]\ncommand = true\n");
  PtyTerminal& terminal = start();
  std::ifstream maps("/proc/" + std::to_string(terminal.pid()) + "/maps");
  std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  ASSERT_NE(mapped.find("libc.so"), std::string::npos) << mapped;
  for (const std::string_view library :
       {"libcups", "libgnutls", "libkrb5", "libsystemd", "libmosquitto", "libssl", "libcrypto"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is loaded:\n" << mapped;
  }
}

// /U typed in the resident shell takes the modem from the copy; the shell goes on
// as an ordinary shell until it is left, and there is nothing more to remove.
TEST_F(ResidentE2e, UninstallFromTheResidentShellFreesTheModemAndTheShellGoesOn) {
  PtyTerminal& terminal = start();
  run_in_shell(directory_.executable() + " /U; echo removed $?");
  ASSERT_TRUE(terminal.wait_for_text("PROGRAM UNINSTALLED FROM MEMORY", 11, kCallLimit));
  terminal.press_enter();
  EXPECT_TRUE(terminal.wait_for_text("removed 0", std::nullopt, kCallLimit))
      << terminal.screen_text();
  EXPECT_FALSE(std::filesystem::exists(lock_path()));

  const CapturedRun again = run_without_terminal(directory_, {"/U"});
  EXPECT_NE(again.err.find("PROGRAM NOT FOUND IN MEMORY!!!"), std::string::npos) << again.err;
  run_in_shell("exit 0");
  const auto end = terminal.wait_for_exit(kCallLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

// /Q in the resident shell asks the copy where its calls go now.
TEST_F(ResidentE2e, TheInformationScreenInTheResidentShellShowsTheCopysDeliveries) {
  PtyTerminal& terminal = start();
  run_in_shell(directory_.executable() + " /Q");
  ASSERT_TRUE(terminal.wait_for_text("(as the resident copy has them now)", 12, kCallLimit));
  EXPECT_NE(terminal.row_text(11, 5, 69).find("Calls also to   : hook off, NCID off, MQTT off"),
            std::string::npos)
      << terminal.screen_text();
  terminal.press_enter();
  EXPECT_TRUE(wait_until_gone("KESTRAN-INFORMATION"));
}

TEST_F(ResidentE2e, SigtermPutsTheTerminalBackAndRemovesTheLock) {
  PtyTerminal& terminal = start();
  run_in_shell("less -R lines.txt");
  ASSERT_TRUE(terminal.wait_for_text("line 1 red", 0));
  terminal.send_signal(SIGTERM);
  const auto end = terminal.wait_for_exit(kCallLimit);
  ASSERT_TRUE(end) << describe(end);
  EXPECT_EQ(terminal.termios_changes(), "");
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(ResidentE2e, TypedKeysReachTheShellCtrlCInterruptsAndAResizeIsPassedOn) {
  PtyTerminal& terminal = start();
  run_in_shell("sleep 30; echo slept");
  terminal.settle();
  terminal.send("\x03");  // Ctrl-C: the shell's, not KESTRAN's
  run_in_shell("echo status $?");
  EXPECT_TRUE(terminal.wait_for_text("status 130")) << terminal.screen_text();
  EXPECT_EQ(terminal.screen_text().find("\nslept"), std::string::npos);

  terminal.resize(100, 30);
  run_in_shell("stty size");
  EXPECT_TRUE(terminal.wait_for_text("30 100")) << terminal.screen_text();
  run_in_shell("exit");
  EXPECT_TRUE(terminal.wait_for_exit(kCallLimit));
}

TEST_F(ResidentE2e, LessKeepsItsScreenThroughAnIncomingCallAndItsEsc) {
  PtyTerminal& terminal = start();
  run_in_shell("less -R lines.txt");
  ASSERT_TRUE(terminal.wait_for_text("line 1 red", 0));
  terminal.settle();
  const Snapshot before = snapshot(terminal, 80, 25);
  ASSERT_TRUE(before.alternate);

  modem_.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text(kCallTitle, 5, kCallLimit));
  EXPECT_TRUE(terminal.wait_for_text("JOHN Q PUBLIC", 11)) << terminal.screen_text();
  // Around the window the user's screen stays.
  EXPECT_EQ(terminal.row_text(20, 0, 11), "line 21 red");
  terminal.press_esc();
  ASSERT_TRUE(wait_until_gone(kCallTitle));
  EXPECT_EQ(difference(before, snapshot(terminal, 80, 25)), "");

  terminal.press_down();  // the cursor keys in the form less asked for
  EXPECT_TRUE(terminal.wait_for_text("line 2 red", 0)) << terminal.screen_text();
  terminal.type("q");
  ASSERT_TRUE(terminal.wait_for_text("$ less -R lines.txt", 0));
  EXPECT_FALSE(terminal.alternate_screen_active());
  const auto log = directory_.read_file("CALLER.LOG");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("847-555-0001     JOHN Q PUBLIC"), std::string::npos);
}

// An unplugged modem is said over the user's screen once; the shell's screen comes
// back at a key, and the copy takes calls again when the modem returns.
TEST_F(ResidentE2e, AnUnpluggedModemIsSaidOnceAndTheCopyTakesCallsWhenItReturns) {
  PtyTerminal& terminal = start();
  run_in_shell("less -R lines.txt");
  ASSERT_TRUE(terminal.wait_for_text("line 1 red", 0));
  terminal.settle();
  const Snapshot before = snapshot(terminal, 80, 25);

  const std::string first_lock = lock_path();
  modem_.stop();
  ASSERT_TRUE(terminal.wait_for_text("MODEM LOST - WAITING FOR IT TO RETURN", 11, kCallLimit));
  EXPECT_FALSE(std::filesystem::exists(first_lock));
  ModemSimulator returned(directory_.path());  // the device is back before the key
  terminal.press_enter();
  ASSERT_TRUE(wait_until_gone("MODEM LOST"));
  EXPECT_EQ(difference(before, snapshot(terminal, 80, 25)), "");

  ASSERT_TRUE(eventually_doing([&] { terminal.settle(milliseconds{50}, milliseconds{200}); },
                               [&] { return std::filesystem::exists(lock_path()); }, kCallLimit,
                               milliseconds{0}));
  terminal.settle(milliseconds{500}, milliseconds{1000});  // the port set up after its lock
  returned.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text(kCallTitle, 5, kCallLimit));
  EXPECT_TRUE(terminal.wait_for_text("JOHN Q PUBLIC", 11)) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(wait_until_gone(kCallTitle));
  EXPECT_EQ(difference(before, snapshot(terminal, 80, 25)), "");
}

// A call that waits in memory while another program holds CALLER.LOG's lock is
// still written once the lock is let go, though the modem went away meanwhile: the
// modem's loss is no end of the monitor.
TEST_F(ResidentE2e, ACallHeldForTheLogsLockIsWrittenAfterTheModemWentAway) {
  const std::string log_path = directory_.path() + "/CALLER.LOG";
  const int holder = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  PtyTerminal& terminal = start();
  modem_.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text(kCallTitle, 5, kCallLimit)) << terminal.screen_text();
  terminal.press_esc();
  ASSERT_TRUE(wait_until_gone(kCallTitle));

  modem_.stop();
  ASSERT_TRUE(terminal.wait_for_text("MODEM LOST - WAITING FOR IT TO RETURN", 11, kCallLimit));
  terminal.press_enter();
  ASSERT_TRUE(wait_until_gone("MODEM LOST"));
  ::close(holder);  // the other program lets go
  EXPECT_TRUE(eventually_doing([&] { terminal.settle(milliseconds{50}, milliseconds{200}); },
                               [&] { return directory_.logged_calls() == 1; }, kCallLimit,
                               milliseconds{0}))
      << directory_.read_file("CALLER.LOG").value_or("(no log)");
  EXPECT_NE(directory_.read_file("CALLER.LOG").value_or("").find("847-555-0001"),
            std::string::npos);
}

// /U while the returned modem's initialisation is under way over the user's work
// (a silent modem: seconds until it fails): the dialogue is given up, the copy is
// removed with its port free by the time /U has its answer, and the shell goes on.
TEST_F(ResidentE2e, UninstallDuringTheReturnedModemsInitialisationGivesItUpAndRemovesTheCopy) {
  directory_.write_config(test_config_record(0));  // a Hayes modem: the whole dialogue
  modem_.stop();
  auto modem =
      std::make_unique<ModemSimulator>(directory_.path(), std::vector<std::string>{"--no-echo"});
  // The first dialogue reads each reply at half a second a byte.
  terminal_ = std::make_unique<PtyTerminal>(directory_, std::vector<std::string>{"/I"});
  PtyTerminal& terminal = *terminal_;
  ASSERT_TRUE(terminal.wait_for_text(kPrompt, 0, milliseconds{60000})) << terminal.screen_text();
  modem.reset();
  ASSERT_TRUE(terminal.wait_for_text("MODEM LOST - WAITING FOR IT TO RETURN", 11, kCallLimit));
  const std::string sent = directory_.path() + "/returned-modem.log";
  ModemSimulator returned(directory_.path(), {"--silent", "--log", sent});
  terminal.press_enter();
  ASSERT_TRUE(wait_until_gone("MODEM LOST"));
  ASSERT_TRUE(
      eventually_doing([&] { terminal.settle(milliseconds{50}, milliseconds{200}); },
                       [&] { return directory_.read_file("returned-modem.log") == "AT Z\r"; },
                       kCallLimit, milliseconds{0}));
  EXPECT_NE(terminal.screen_text().find("INITIALIZING MODEM"), std::string::npos)
      << terminal.screen_text();

  const auto asked = std::chrono::steady_clock::now();
  const CapturedRun removal = run_without_terminal(directory_, {"/U"});
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
  std::printf("/U during the modem's initialisation, answered after: %lld ms\n",
              static_cast<long long>(took.count()));
  ASSERT_TRUE(removal.end && removal.end->exited) << describe(removal.end);
  EXPECT_EQ(removal.end->exit_code, 0);
  EXPECT_NE(removal.err.find("PROGRAM UNINSTALLED FROM MEMORY"), std::string::npos) << removal.err;
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
  ASSERT_TRUE(wait_until_gone("INITIALIZING MODEM"));
  returned.stop();
  // The reset's second of waiting was cut short: "AT" never followed.
  EXPECT_EQ(directory_.read_file("returned-modem.log"), "AT Z\r");

  run_in_shell("echo still here");
  EXPECT_TRUE(terminal.wait_for_text("still here", std::nullopt, kCallLimit))
      << terminal.screen_text();
  run_in_shell("exit 0");
  const auto end = terminal.wait_for_exit(kCallLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

TEST_F(ResidentE2e, TheHotkeyOpensTheCallLogOverVimAndEscGivesTheSameScreenBack) {
  directory_.write_file("CALLER.LOG", "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n");
  PtyTerminal& terminal = start();
  run_in_shell("vim -u NONE -i NONE -N lines.txt");
  ASSERT_TRUE(terminal.wait_for_text("line 1 ", 0));
  terminal.settle(milliseconds{300});
  const Snapshot before = snapshot(terminal, 80, 25);
  ASSERT_TRUE(before.alternate);

  for (const std::string_view hotkey : {kHotkey, kHotkeyCsiU, kSecondHotkey}) {
    terminal.send(hotkey);
    ASSERT_TRUE(terminal.wait_for_text(kCallLogTitle));
    terminal.press_esc();
    ASSERT_TRUE(wait_until_gone(kCallLogTitle));
    EXPECT_EQ(difference(before, snapshot(terminal, 80, 25)), "");
  }
  // vim never saw the hot-keys: its buffer is unchanged and it quits at once.
  terminal.type(":q\r");
  ASSERT_TRUE(terminal.wait_for_text("$ vim", 0));
  EXPECT_FALSE(terminal.alternate_screen_active());
}

// The keys the terminal reports because the copy asked for its hot-key's reports:
// a program that never asked for such reports gets the keys' usual bytes, one that
// asked gets them as the terminal sent them. And tmux's form of the hot-key (Shift
// folded into "!") opens the call log instead of reaching the shell.
TEST_F(ResidentE2e, KeyReportsReachOnlyAProgramThatAskedForThem) {
  directory_.write_file("CALLER.LOG", "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n");
  PtyTerminal& terminal = start();
  const auto file_holds = [this](const std::string& name, const std::string& text) {
    eventually([&] { return directory_.read_file(name).value_or("") == text; }, kCallLimit,
               milliseconds{20});
    return directory_.read_file(name).value_or("(nothing)");
  };
  run_in_shell("echo PLAIN''CAT; cat -v > plain.txt");
  ASSERT_TRUE(terminal.wait_for_text("PLAINCAT"));
  terminal.send("\x1b[98;5u\x1b[27;2;97~x\x1b[120;3u\r\x04");
  EXPECT_EQ(file_holds("plain.txt", "^BAx^[x\n"), "^BAx^[x\n");

  run_in_shell("printf '\\033[>4;1m'; echo ASKED''CAT; cat -v > asked.txt; printf '\\033[>4m'");
  ASSERT_TRUE(terminal.wait_for_text("ASKEDCAT"));
  terminal.send("\x1b[98;5u\r\x04");
  EXPECT_EQ(file_holds("asked.txt", "^[[98;5u\n"), "^[[98;5u\n");

  terminal.send("\x1b[33;5u");
  ASSERT_TRUE(terminal.wait_for_text(kCallLogTitle));
  terminal.press_esc();
  EXPECT_TRUE(wait_until_gone(kCallLogTitle));
}

// Resizing while a popup is up, and after it: the shell's screen is what a plain
// terminal shows for the same shell, the same keys and the same sizes (a second
// pseudo-terminal with the shell alone beside the copy).
struct ResizeCase {
  std::string name;
  std::string command;                      // what the shell shows first; it ends by echoing END
  bool call_window;                         // else the call log
  std::vector<std::pair<int, int>> during;  // sizes while the popup is up
  std::vector<std::pair<int, int>> after;   // and once it has gone
};

void PrintTo(const ResizeCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kFewLines = "clear; echo A; echo B";

class ResidentResizeE2e : public ResidentE2e, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResidentResizeE2e, TheShellsScreenIsAPlainTerminalsAfterEveryResize) {
  const ResizeCase& c = GetParam();
  directory_.write_file("CALLER.LOG", "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n");
  PtyOptions options;
  options.scrollback = true;
  PtyTerminal& terminal = start(options);
  PtyTerminal plain(directory_, {}, options, Launch{{"/bin/sh"}, {}});
  ASSERT_TRUE(plain.wait_for_text(kPrompt, 0, kStartLimit));
  for (PtyTerminal* each : {&terminal, &plain}) {
    run_in(*each, c.command + "; echo E''ND");
    ASSERT_TRUE(each->wait_for_text("\nEND"));
    each->settle();
  }

  if (c.call_window) {
    modem_.command("call NMBR=8475550001");
    ASSERT_TRUE(terminal.wait_for_text(kCallTitle, 5, kCallLimit));
  } else {
    terminal.send(kHotkey);
    ASSERT_TRUE(terminal.wait_for_text(kCallLogTitle));
  }
  const auto resize_both = [&](int columns, int rows) {
    terminal.resize(columns, rows);
    plain.resize(columns, rows);
    terminal.settle(milliseconds{200});
    plain.settle(milliseconds{200});
  };
  for (const auto& [columns, rows] : c.during) resize_both(columns, rows);
  terminal.press_esc();
  ASSERT_TRUE(wait_until_gone(c.call_window ? kCallTitle : kCallLogTitle));
  for (const auto& [columns, rows] : c.after) resize_both(columns, rows);
  const auto [columns, rows] = c.after.empty() ? c.during.back() : c.after.back();
  EXPECT_EQ(difference(snapshot(plain, columns, rows), snapshot(terminal, columns, rows)), "")
      << "plain:\n"
      << plain.screen_text() << "kestran /I:\n"
      << terminal.screen_text();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResidentResizeE2e,
    ::testing::Values(
        ResizeCase{
            "smaller under the call log, then back", kFewLines, false, {{70, 22}}, {{80, 25}}},
        ResizeCase{
            "smaller under a call's window, then back", kFewLines, true, {{70, 22}}, {{80, 25}}},
        ResizeCase{
            "wider and back under the call log", kFewLines, false, {{120, 25}, {80, 25}}, {}},
        ResizeCase{
            "fewer rows and back under a call's window", kFewLines, true, {{80, 12}, {80, 25}}, {}},
        ResizeCase{"a full screen, fewer rows under the call log, then back",
                   "seq 1 60",
                   false,
                   {{80, 20}},
                   {{80, 25}}},
        ResizeCase{"a full screen, narrower and shorter under a call's window, then taller",
                   "seq 1 60",
                   true,
                   {{60, 18}},
                   {{80, 30}}}),
    [](const auto& param_info) { return test_name(param_info.param.name); });

TEST_F(ResidentE2e, ACallDuringTheCallLogIsLoggedAtOnceAndShownWhenItCloses) {
  directory_.write_file("CALLER.LOG", "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n");
  PtyTerminal& terminal = start();
  terminal.send(kHotkey);
  ASSERT_TRUE(terminal.wait_for_text(kCallLogTitle));
  modem_.command("call NMBR=8475550001");
  ASSERT_TRUE(eventually_doing(
      [&] { terminal.settle(milliseconds{20}, milliseconds{100}); },
      [&] {
        return directory_.read_file("CALLER.LOG").value_or("").find("847-555-0001") !=
               std::string::npos;
      },
      kCallLimit, milliseconds{0}));
  EXPECT_EQ(terminal.screen_text().find(kCallTitle), std::string::npos);
  terminal.press_esc();
  EXPECT_TRUE(terminal.wait_for_text(kCallTitle, 5, kCallLimit)) << terminal.screen_text();
  EXPECT_TRUE(terminal.wait_for_text("JOHN Q PUBLIC", 11)) << terminal.screen_text();
  terminal.press_esc();
  EXPECT_TRUE(wait_until_gone(kCallTitle));
}

TEST_F(ResidentE2e, TheHotkeyDuringAnIncomingCallWindowDoesNothing) {
  PtyTerminal& terminal = start();
  run_in_shell("echo ready");
  ASSERT_TRUE(terminal.wait_for_text("ready", 1));
  terminal.settle();
  const Snapshot before = snapshot(terminal, 80, 25);

  modem_.command("call NMBR=8475550001");
  ASSERT_TRUE(terminal.wait_for_text(kCallTitle, 5, kCallLimit));
  terminal.send(kHotkey);
  terminal.settle(milliseconds{300});
  EXPECT_TRUE(terminal.wait_for_text(kCallTitle, 5)) << terminal.screen_text();
  EXPECT_EQ(terminal.screen_text().find(kCallLogTitle), std::string::npos);

  terminal.press_esc();
  ASSERT_TRUE(wait_until_gone(kCallTitle));
  EXPECT_EQ(terminal.screen_text().find(kCallLogTitle), std::string::npos);
  EXPECT_EQ(difference(before, snapshot(terminal, 80, 25)), "");
  run_in_shell("exit 0");
  EXPECT_TRUE(terminal.wait_for_exit(kCallLimit));
}

// libvterm fed exactly what the shell wrote: the screen a terminal that was never
// held up would show.
Snapshot reference_screen(std::string_view shell_output, int columns, int rows) {
  VTerm* vterm = vterm_new(rows, columns);
  vterm_set_utf8(vterm, 1);
  VTermScreen* screen = vterm_obtain_screen(vterm);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vterm, shell_output.data(), shell_output.size());
  Snapshot shot;
  shot.columns = columns;
  const auto colour = [](const VTermColor& value, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&value) : VTERM_COLOR_IS_DEFAULT_BG(&value))
      return -1;
    return VTERM_COLOR_IS_INDEXED(&value) ? int{value.indexed.idx} : -2;
  };
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell raw{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &raw);
      ScreenCell cell;
      cell.text = raw.chars[0] == 0 ? " " : std::string(1, static_cast<char>(raw.chars[0]));
      cell.foreground = colour(raw.fg, true);
      cell.background = colour(raw.bg, false);
      cell.bold = raw.attrs.bold != 0;
      cell.blink = raw.attrs.blink != 0;
      cell.reverse = raw.attrs.reverse != 0;
      shot.cells.push_back(cell);
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm), &cursor);
  shot.cursor.column = cursor.col;
  shot.cursor.row = cursor.row;
  vterm_free(vterm);
  return shot;
}

// A terminal that stops reading (a stalled ssh link, a paused terminal) holds up
// the shell, never the copy: the calls that come meanwhile are logged at once and
// their windows shown when the terminal reads again, one after the other, and the
// shell's screen is then what a terminal that was never held up shows. (A stall of
// a few seconds shows what one of thirty does: nothing in the copy waits for it.)
TEST_F(ResidentE2e, AStalledTerminalHoldsUpTheShellNotTheCallsAndIsRepaintedAfter) {
  constexpr int kLines = 30000;  // far more than the terminal and the relay hold
  std::string text;
  for (int line = 1; line <= kLines; ++line)
    text += "row " + std::to_string(line) + " \x1b[1;3" + std::to_string(line % 8) +
            "mcolour\x1b[0m end\n";
  directory_.write_file("big.txt", text);
  PtyTerminal& terminal = start();
  run_in_shell("sleep 1; cat big.txt; touch finished");
  ASSERT_TRUE(terminal.wait_for_text("touch finished", 0));

  // From here the terminal is not read until every call is in the log: once the
  // output waiting for it stops growing, the shell's output is stuck behind it.
  std::size_t unread = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const std::size_t before = unread;
        unread = terminal.unread_output();
        return unread > 0 && unread == before;
      },
      kCallLimit, milliseconds{500}))
      << unread << " bytes unread";
  constexpr int kCalls = 5;
  for (int call = 1; call <= kCalls; ++call) {
    modem_.command("call NMBR=847555000" + std::to_string(call));
    wait_for_logged_calls(directory_, static_cast<std::size_t>(call), kCallLimit);
  }
  // The shell is the one held up: it has not finished its output.
  EXPECT_FALSE(std::filesystem::exists(directory_.path() + "/finished"));

  for (int call = 1; call <= kCalls; ++call) {
    const std::string number = "847-555-000" + std::to_string(call);
    ASSERT_TRUE(terminal.wait_for_text(number, std::nullopt, kCallLimit))
        << "call " << call << "\n";
    EXPECT_TRUE(terminal.wait_for_text(kCallTitle, 5)) << terminal.screen_text();
    terminal.press_esc();
    ASSERT_TRUE(wait_until_gone(number));
  }
  ASSERT_TRUE(
      eventually_doing([&] { terminal.settle(milliseconds{50}, milliseconds{200}); },
                       [&] { return std::filesystem::exists(directory_.path() + "/finished"); },
                       kCallLimit, milliseconds{0}));
  ASSERT_TRUE(terminal.wait_for_text("$ ", 24));
  terminal.settle();

  std::string shell_output;
  for (const char c : text) shell_output += c == '\n' ? std::string("\r\n") : std::string(1, c);
  shell_output += kPrompt;
  EXPECT_EQ(difference(reference_screen(shell_output, 80, 25), snapshot(terminal, 80, 25)), "")
      << terminal.screen_text();
  const auto log = directory_.read_file("CALLER.LOG").value_or("");
  for (int call = 1; call <= kCalls; ++call)
    EXPECT_NE(log.find("847-555-000" + std::to_string(call)), std::string::npos) << log;
}

// tmux between the terminal and KESTRAN passes Ctrl+Shift+1 on once its option
// extended-keys is on.
TEST_F(ResidentE2e, InsideTmuxWithExtendedKeysTheHotkeyOpensTheCallLog) {
  directory_.write_file("CALLER.LOG", "03/20/95    09:15am     312-555-0142     SECOND CALLER\r\n");
  const std::string socket = "kestran-e2e-" + std::to_string(::getpid());
  directory_.write_file("tmux.conf",
                        "set -g extended-keys on\nset -g status off\nset -g escape-time 0\n");
  const std::string script = directory_.path() + "/in-tmux";
  directory_.write_file("in-tmux", "#!/bin/sh\nexec tmux -L " + socket + " -f " +
                                       directory_.path() + "/tmux.conf new-session " +
                                       directory_.executable() + " /I\n");
  ProgramDirectory wrapper(script);
  PtyTerminal terminal(wrapper, {});
  ASSERT_TRUE(terminal.wait_for_text(kPrompt, 0, kStartLimit));
  terminal.settle();

  terminal.send(kHotkey);
  EXPECT_TRUE(terminal.wait_for_text(kCallLogTitle)) << terminal.screen_text();
  terminal.press_esc();
  EXPECT_TRUE(wait_until_gone_in(terminal, kCallLogTitle)) << terminal.screen_text();
  run_in(terminal, "exit");
  EXPECT_TRUE(terminal.wait_for_exit(kCallLimit));
  std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
}

}  // namespace
}  // namespace kestran::e2e
