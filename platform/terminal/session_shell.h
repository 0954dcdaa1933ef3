// The resident session on the real terminal: the user's shell (`$SHELL`, else
// /bin/sh) on a pseudo-terminal of the terminal's size, relayed from the event loop.
//
// The terminal is raw with ISIG off, so Ctrl-C and Ctrl-Z reach the shell's
// programs and job control stays inside the pseudo-terminal. What the programs
// send goes to the terminal untouched and to the shadow screen and the mode
// tracker; what the user types goes to the shell byte for byte, the hot-key taken
// out. A resize is passed on (TIOCSWINSZ). The terminal is asked for xterm's
// modifyOtherKeys level 1, under which it reports Ctrl+Shift+1, again whenever a
// program switches it off, and it is reset on the way out.
//
// Nothing here waits for the terminal or the shell: every descriptor is
// non-blocking and watched from the event loop. What the terminal has not taken
// waits in a buffer of kTerminalBacklogBytes; while that is full the shell's output
// is not read (so the shell waits, not the program), and what an activation paints
// meanwhile is not queued but painted whole once the terminal reads again.
//
// During an activation the programs' output goes to the shadow only, the typed
// bytes become the program's keys, and the program's screen is painted over the
// user's: the cells it has drawn, in their colours, and where a cell is put back
// as it was, the user's cell. At the end the user's screen is painted again from
// the shadow and the modes the programs changed meanwhile are set.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_session.h"
#include "platform/terminal/session_hotkey.h"
#include "platform/terminal/session_modes.h"
#include "platform/terminal/session_shadow.h"
#include "platform/terminal/terminal.h"
#include "platform/unique_fd.h"

namespace kestran {

// The terminal's output waiting beyond this, the shell's output is not read.
inline constexpr std::size_t kTerminalBacklogBytes = std::size_t{256} * 1024;

class ResidentShell final : public ShellSession, public BackgroundTask, public TerminalGuest {
 public:
  ResidentShell(Terminal& terminal, EventLoop& loop);
  ~ResidentShell() override;
  ResidentShell(const ResidentShell&) = delete;
  ResidentShell& operator=(const ResidentShell&) = delete;

  std::optional<PlatformError> start() override;
  BackgroundTask& relay() override { return *this; }
  bool shell_running() override { return running_; }
  int shell_status() override { return status_; }
  bool take_hotkey() override;
  void begin_activation() override;
  void end_activation() override;
  bool activation_open() const override { return activation_; }
  bool terminal_lags() const override;
  bool stand_down() override;
  bool stood_down() const override { return stood_down_; }

  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

  void show(const TextScreen& screen) override;
  void resized(int columns, int rows) override;

 private:
  void watch_relayed();
  void unwatch_relayed();
  // What the shell's descriptor is watched for: its output while the terminal
  // keeps up (always during an activation), its input while typed bytes wait.
  void watch_shell_side();
  std::size_t terminal_backlog() const { return to_terminal_.size() - terminal_sent_; }
  // Bytes for the terminal: written now as far as it takes them, the rest kept.
  void write_terminal(std::string_view bytes);
  void flush_terminal();
  // The last bytes before the program ends, waited for a short while at most.
  void flush_terminal_at_exit();
  void relay_output();
  void relay_input();
  void pass_typed(std::string_view bytes);
  void send_to_shell();
  void notice_shell_end();
  void paint_cell(std::string& out, const Cell& cell, int column, int row) const;

  Terminal& terminal_;
  EventLoop& loop_;
  termios saved_termios_{};
  int saved_input_flags_ = -1;   // the file status flags of standard input and output
  int saved_output_flags_ = -1;  // before they were made non-blocking
  bool termios_saved_ = false;
  bool other_keys_requested_ = false;
  pid_t shell_ = -1;
  UniqueFd master_;
  UniqueFd shell_end_fd_;  // the shell's pidfd, readable when it has ended
  bool running_ = false;
  bool shell_hung_up_ = false;  // its side reads as closed: not watched any more
  int status_ = 0;
  bool activation_ = false;
  bool stood_down_ = false;
  bool hotkey_pressed_ = false;
  HotkeyFilter hotkeys_;
  std::optional<std::int64_t> held_since_ms_;
  std::string to_shell_;
  std::string to_terminal_;  // to_terminal_[terminal_sent_..] waits for the terminal
  std::size_t terminal_sent_ = 0;
  bool repaint_program_ = false;  // the activation's screen was not queued: all of it again
  std::unique_ptr<char[]> output_buffer_;  // kOutputChunk bytes, made at the first read
  EventLoop::Watch typed_;                 // standard input
  EventLoop::Watch shell_side_;            // the pseudo-terminal's master
  EventLoop::Watch shell_end_;             // the pidfd
  EventLoop::Watch terminal_out_;          // standard output, while bytes wait for it
  std::unique_ptr<ShadowScreen> shadow_;
  TerminalModes modes_;
  TerminalModes modes_before_;  // as the terminal had them when the activation began
  TextScreen painted_{};        // the program's screen as painted over the user's
};

}  // namespace kestran
