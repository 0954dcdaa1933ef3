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

class ResidentShell final : public ShellSession, public BackgroundTask, public TerminalGuest {
 public:
  explicit ResidentShell(Terminal& terminal);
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
  bool stand_down() override;
  bool stood_down() const override { return stood_down_; }

  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

  void show(const TextScreen& screen) override;
  void resized(int columns, int rows) override;

 private:
  std::vector<int> relayed_fds() const;
  void relay_output();
  void relay_input();
  void pass_typed(std::string_view bytes);
  void send_to_shell();
  void notice_shell_end();
  void paint_cell(std::string& out, const Cell& cell, int column, int row) const;

  Terminal& terminal_;
  termios saved_termios_{};
  bool termios_saved_ = false;
  bool other_keys_requested_ = false;
  pid_t shell_ = -1;
  UniqueFd master_;
  UniqueFd shell_end_fd_;  // the shell's pidfd, readable when it has ended
  bool running_ = false;
  int status_ = 0;
  bool activation_ = false;
  bool stood_down_ = false;
  bool hotkey_pressed_ = false;
  HotkeyFilter hotkeys_;
  std::optional<std::int64_t> held_since_ms_;
  std::string to_shell_;
  std::vector<char> output_buffer_;
  std::unique_ptr<ShadowScreen> shadow_;
  TerminalModes modes_;
  TerminalModes modes_before_;  // as the terminal had them when the activation began
  TextScreen painted_{};        // the program's screen as painted over the user's
};

}  // namespace kestran
