// The Caller-ID receiver: every byte the modem has sent since the previous run,
// assembled into lines; the ring line sounded, the report lines stored in the call
// record, and a completed call completed, logged and shown in the incoming-call
// window. Run every 3 timer ticks as the resident background routine, or about
// every 50 ms from the foreground monitor's wait loop.
#pragma once

#include "callerid/receiver_state.h"

namespace kestran {

inline constexpr int kNextRunTicks = 3;

void receiver_poll(ReceiverState& state);

// Sets the serial port and the modem's Caller-ID mode up again after a return from
// Windows, in a message box that waits for a key.
void reinitialise_serial_port(ReceiverState& state);

}  // namespace kestran
