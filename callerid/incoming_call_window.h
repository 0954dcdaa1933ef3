// The incoming-call window: the completed call drawn over whatever is on the
// screen (columns 8-74, rows 4-16), logged, and shown for the configured number of
// seconds while the modem is still read once a second, so that a call coming in
// meanwhile is not lost. Outside the 80-column text modes the call is only logged
// and announced by the beep.
#pragma once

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

// Draws, logs and counts down for the call record as `complete_call` left it.
// Gives 1 when a further call was completed during the countdown (the record then
// holds that call, still to be completed), else 0.
int show_incoming_call(ReceiverState& state);

// Reads every waiting modem byte into the shared line; gives 1 as soon as a line
// completes a further call (the bytes after it stay waiting), else 0. "RING" is
// silent while the window is open.
int poll_during_window(ReceiverState& state);

}  // namespace kestran
