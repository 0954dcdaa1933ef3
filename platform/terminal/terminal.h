// The real PC: the user's terminal as the 80x25 text screen (ncursesw output,
// libtermkey input), the monotonic clock, and the terminal bell as the speaker.
//
// The terminal is taken over when `Terminal::open` succeeds (alternate screen, raw
// input, keypad mode) and put back exactly as it was when the object is destroyed,
// and also on SIGTERM, SIGHUP, SIGINT, SIGQUIT and the crash signals. A resize
// redraws the current screen. What the program draws shows at its next wait.
#pragma once

#include <poll.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/input_source.h"
#include "platform/platform.h"
#include "platform/terminal/attribute_colours.h"

namespace kestran {

// Who has the terminal once the program has handed it over (the resident session):
// it reads the terminal's input itself (watching its descriptors through the event
// loop), and the program's screen is drawn only where it says.
class TerminalGuest {
 public:
  virtual ~TerminalGuest() = default;
  // The program's screen as it stands at a wait.
  virtual void show(const TextScreen& screen) = 0;
  // The terminal has a new size.
  virtual void resized(int columns, int rows) = 0;
};

class Terminal final : public Display, public Keyboard, public Clock, public Sound {
 public:
  // Takes over the terminal on standard input and output; an error when there is
  // none (not a tty) or its type is unknown.
  static std::variant<std::unique_ptr<Terminal>, PlatformError> open();
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // A device that `wait_for_input` watches too and lets read what it has (the
  // serial port); its input ends the wait. Kept by reference for the terminal's life.
  void add_input_source(InputSource& source);

  // Gives the terminal up to `guest` for the rest of the run: curses lets it go
  // (the program's alternate screen is left, the terminal's modes are as before)
  // and never draws again; the program's keys are only those `push_typed` hands in.
  // `guest_reset` is what a fatal signal sends besides the usual resets.
  void hand_over(TerminalGuest& guest, std::string_view guest_reset);
  void push_typed(std::string_view bytes);
  ColourDepth colour_depth() const;

  TextScreen& screen() override;
  VideoState video_state() override;
  bool key_ready() override;
  KeyCode take_key() override;
  std::int64_t now_ms() override;
  void wait_watching(int ms, std::span<WatchedDescriptor> descriptors) override;
  void bell() override;
  void speaker_on(int frequency_hz) override;
  void speaker_off() override;

  struct State;  // the implementation's

 private:
  explicit Terminal(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A terminal type as an error message names it: in double quotes, with quotes,
// backslashes and every byte that is not printable ASCII written as escapes
// (\x1b), so that a hostile TERM cannot send control sequences to the terminal
// the message is shown on.
std::string quoted_terminal_type(std::string_view type);

// The monotonic clock alone, for runs without a terminal: its wait ends early only
// for the input of the sources added to it and the watched descriptors.
class MonotonicClock final : public Clock {
 public:
  // As Terminal::add_input_source.
  void add_input_source(InputSource& source);
  std::int64_t now_ms() override;
  void wait_watching(int ms, std::span<WatchedDescriptor> descriptors) override;

 private:
  std::vector<InputSource*> sources_;
  std::vector<pollfd> polled_;  // as Terminal's
};

}  // namespace kestran
