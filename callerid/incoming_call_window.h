// The incoming-call window: a completed (and already logged) call drawn over
// whatever is on the screen (columns 8-74, rows 4-16) and shown for the configured
// number of seconds. The receiver keeps logging calls in the background while it
// counts down; a further call ends the countdown. Outside the 80-column text modes
// the call is only announced by the beep.
#pragma once

#include <cstdint>

#include "callerid/receiver_data.h"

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

// Draws the window of a queued call and counts down. True when a further call was
// completed during the countdown (its window is queued). A call that
// could not be logged says so and why: on the window's last row, or, with no
// countdown, in a message box after the window. A lost modem ends the countdown at
// once: the monitor then waits for it to return.
bool show_incoming_call(ReceiverData& state, const QueuedCall& shown);

}  // namespace kestran
