// The resident copy's place between the terminal and the user's work: the user's
// shell on a pseudo-terminal, relayed to the terminal, with KESTRAN's windows drawn
// over it as activations. The relay is a background task of the event loop; the
// resident monitor's loop asks it for the hot-key and opens the activations.
//
// During an activation KESTRAN's screen is drawn over the user's and KESTRAN takes
// the keys, while the shell's programs run on unseen; when it ends the user's screen
// and the terminal's modes are as the programs have them by then.
#pragma once

#include <optional>

#include "platform/event_loop.h"
#include "platform/platform_error.h"

namespace kestran {

class ShellSession {
 public:
  virtual ~ShellSession() = default;
  // Starts the user's shell and the relay; the error names what failed.
  virtual std::optional<PlatformError> start() = 0;
  // The relay, for the event loop while the session lasts.
  virtual BackgroundTask& relay() = 0;
  virtual bool shell_running() = 0;
  // The shell's exit status once it has ended (128 + the signal that ended it).
  virtual int shell_status() = 0;
  // True once for each press of the hot-key outside an activation.
  virtual bool take_hotkey() = 0;
  virtual void begin_activation() = 0;
  virtual void end_activation() = 0;
  virtual bool activation_open() const = 0;
  // True while the terminal does not take what the relay has for it (a stalled
  // link, a paused terminal): a window opened now would not be seen.
  virtual bool terminal_lags() const = 0;
  // The copy is removed but its shell goes on: the hot-key is no longer taken and
  // the relay stays transparent until the shell exits. False while an activation
  // is open (then nothing changes).
  virtual bool stand_down() = 0;
  virtual bool stood_down() const = 0;
};

}  // namespace kestran
