// The incoming-call window: the completed call drawn over whatever is on the
// screen (columns 8-74, rows 4-16), logged, and shown for the configured number of
// seconds while the modem is still read once a second, so that a call coming in
// meanwhile is not lost. Outside the 80-column text modes the call is only logged
// and announced by the beep.
#pragma once

#include <cstdint>

#include "callerid/receiver_state.h"

namespace kestran {

// Where the window stands and where its countdown is written.
inline constexpr int kWindowColumn = 8;
inline constexpr int kWindowRow = 4;
inline constexpr int kWindowWidth = 67;
inline constexpr int kWindowHeight = 13;
inline constexpr int kFieldColumn = 25;
inline constexpr int kCountdownColumn = 11;
inline constexpr int kCountdownRow = 15;

// The row where a call that could not be logged says so, over the bottom border.
inline constexpr int kNotLoggedRow = kWindowRow + kWindowHeight - 1;

// Draws, logs and counts down for the call record as `complete_call` left it, then
// starts the record afresh for the next call. Gives 1 when a further call was
// completed during the countdown (the record then holds that call, still to be
// completed), else 0. A call that could not be logged says so and why: on the
// window's last row, or, with no countdown, in a message box after the window.
int show_incoming_call(ReceiverState& state);

// What the window's poll found.
enum class WindowPoll : std::uint8_t {
  kNothing,
  kFurtherCall,  // a further call is complete; the bytes after its line stay waiting
  kModemLost,    // the port failed: the window closes at once and the monitor recovers
};

// Reads every waiting modem byte into the shared line. "RING" is silent while the
// window is open (but completes a call that waits for its name).
WindowPoll poll_during_window(ReceiverState& state);

}  // namespace kestran
