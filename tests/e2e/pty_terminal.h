// The end-to-end harness: the real kestran binary on a pseudo-terminal, its screen
// read back through libvterm as a terminal emulator would show it.
//
// Each run gets a program directory of its own: a fresh temporary directory holding
// a copy of the binary (the program keeps its files beside its executable), where a
// test puts files before the start and reads them afterwards. The pseudo-terminal
// is 80x25 unless told otherwise, with TERM=xterm-256color and LANG=C.UTF-8; its
// screen is libvterm's, addressed like the program's from (0, 0) at the top-left.
// Text is compared as UTF-8. Every wait has a time-out and a run that is still
// going when its PtyTerminal is destroyed is killed, so a test never hangs.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"

struct VTerm;
struct VTermScreen;

namespace kestran::e2e {

using std::chrono::milliseconds;

inline constexpr milliseconds kDefaultTimeout{5000};

// The binary under test (the build's kestran).
std::string kestran_binary();

class ProgramDirectory {
 public:
  explicit ProgramDirectory(const std::string& binary = kestran_binary());
  ~ProgramDirectory();
  ProgramDirectory(const ProgramDirectory&) = delete;
  ProgramDirectory& operator=(const ProgramDirectory&) = delete;

  const std::string& path() const { return path_; }
  const std::string& executable() const { return executable_; }
  void write_file(const std::string& name, std::string_view bytes) const;
  // kestran.cfg holding the record byte for byte.
  void write_config(const ConfigRecord& record) const;
  // How many lines CALLER.LOG has (none without the file).
  std::size_t logged_calls() const;
  std::optional<std::string> read_file(const std::string& name) const;

 private:
  std::string path_;
  std::string executable_;
};

// How a process ended: its exit status, or the signal that ended it.
struct ProcessEnd {
  bool exited = false;
  int exit_code = 0;
  int signal = 0;
};
std::string describe(const std::optional<ProcessEnd>& end);

// A run with pipes for standard input, output and error (no terminal at all).
struct CapturedRun {
  std::optional<ProcessEnd> end;  // empty: killed at the time-out
  std::string out;
  std::string err;
};
CapturedRun run_without_terminal(const ProgramDirectory& directory,
                                 const std::vector<std::string>& arguments,
                                 std::string_view input = {},
                                 milliseconds timeout = kDefaultTimeout);

struct PtyOptions {
  int columns = 80;
  int rows = 25;
  std::string term = "xterm-256color";
  // What the terminal shows before the program starts, as a shell would have left
  // it (written through the pseudo-terminal, so "\n" starts a new line).
  std::string text_before;
  // Lines scrolled off the top are kept and come back when the terminal grows
  // taller, as xterm's, tmux's and most terminals' do.
  bool scrollback = false;
};

// What runs instead of the directory's copy of the binary (an absolute path, and
// arguments before the program's own), and variables added to the environment.
struct Launch {
  std::vector<std::string> command;
  std::vector<std::string> environment;
};

// One cell as the emulator shows it. Colours are ANSI palette indices, -1 for the
// terminal's default colour, -2 for a direct RGB colour.
struct ScreenCell {
  std::string text;  // UTF-8, " " for an empty cell
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

enum class CursorLook { kBlock, kUnderline, kBar };

struct CursorView {
  int column = 0;
  int row = 0;
  bool visible = true;
  CursorLook look = CursorLook::kBlock;  // the terminal's own until the program sets one
};

class PtyTerminal {
 public:
  PtyTerminal(const ProgramDirectory& directory, const std::vector<std::string>& arguments,
              const PtyOptions& options = {}, const Launch& launch = {});
  ~PtyTerminal();  // prints the screen, with its command line, when the running test has failed
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  pid_t pid() const { return pid_; }

  // Keys, as an xterm sends them in the modes the program has set.
  void send(std::string_view bytes);
  void type(std::string_view utf8_text);
  void press_esc();
  void press_enter();
  void press_function(int number);  // F1 ... F12
  void press_up();
  void press_down();
  void press_left();
  void press_right();

  // The screen as it stands now (call a wait first to take in the program's output).
  std::string row_text(int row, int column = 0, int length = -1) const;
  std::string screen_text() const;  // every row, each ended by "\n"
  ScreenCell cell(int column, int row) const;
  CursorView cursor() const;

  // Takes in output until `text` is on the screen (on `row`, or anywhere).
  bool wait_for_text(std::string_view text, std::optional<int> row = std::nullopt,
                     milliseconds timeout = kDefaultTimeout);
  // Takes in output until the program has ended; empty on the time-out.
  std::optional<ProcessEnd> wait_for_exit(milliseconds timeout = kDefaultTimeout);
  // Takes in what arrives within `quiet` of the last output (at most `limit`).
  void settle(milliseconds quiet = milliseconds{100}, milliseconds limit = milliseconds{2000});

  void send_signal(int signal_number) const;
  // The program's output that has arrived and is not yet taken in.
  std::size_t unread_output() const;
  // The window changes size, as when the user drags it (the program gets SIGWINCH).
  void resize(int columns, int rows);

  // The terminal's state, for after the program has ended.
  bool alternate_screen_active() const { return alternate_screen_; }
  bool alternate_screen_was_used() const { return alternate_screen_used_; }
  // Whether the cursor keys send their application forms (ESC O A): keypad
  // transmit mode, which the program switches on and must switch off again.
  bool cursor_keys_in_application_mode();
  // Empty when the pseudo-terminal's termios is as it was before the start;
  // otherwise which fields differ.
  std::string termios_changes() const;

 private:
  friend struct VTermCallbacks;
  void pump(milliseconds timeout);
  bool contains(std::string_view text, std::optional<int> row) const;
  void send_vterm_output(const char* bytes, std::size_t length);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<ProcessEnd> end_;
  termios termios_before_{};
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  // The program and its arguments, naming the screen printed for a failed test.
  std::string command_line_;
  int rows_ = 0;
  int columns_ = 0;
  bool alternate_screen_ = false;
  bool alternate_screen_used_ = false;
  bool cursor_visible_ = true;
  CursorLook cursor_look_ = CursorLook::kBlock;
  std::string* captured_output_ = nullptr;  // where the emulator's output goes instead
  struct Scrollback;
  std::unique_ptr<Scrollback> scrollback_;  // with PtyOptions::scrollback
};

// Ends the foreground monitor (/N) with ESC once its wait box is back for good:
// every call's window (one second with /T1) has come and gone. The test fails
// when the wait box does not come back, or the program does not end with status
// 0, within `limit`.
void quit_foreground_monitor(PtyTerminal& terminal, milliseconds limit);

// Waits until CALLER.LOG has `count` lines; the test fails when `limit` passes first.
void wait_for_logged_calls(const ProgramDirectory& directory, std::size_t count,
                           milliseconds limit);

}  // namespace kestran::e2e
