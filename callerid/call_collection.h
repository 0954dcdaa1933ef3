// The call being collected, as the receiver handles it: each finished line recognised and its value
// stored, the record started afresh once its call is logged, and what a vanished modem left behind
// dropped.
//
// When names come from the modem, a call is complete with its name or message
// line. A modem that sends a number and never a name would otherwise leave that
// call unshown and unlogged, and its values would be carried into the next call;
// so a call that has its number is complete anyway at the next ring, or once
// 3 seconds have passed without a further report line, whichever comes first.
#pragma once

#include <cstdint>

#include "callerid/receiver_data.h"

namespace kestran {

// How long a call that has its number waits for its name after its last report line.
inline constexpr int kCallDueMs = 3000;

// What the line just finished in the shared line buffer meant for the call.
enum class LineOutcome : std::uint8_t {
  kNothing,            // stored or ignored: the call goes on being collected
  kRing,               // the ring line, with no call waiting for its name
  kCallComplete,       // the completing line
  kRingCompletesCall,  // the ring line, which completes the call waiting for its name
};

// Recognises the finished line and stores its value in the call record.
LineOutcome collect_finished_line(ReceiverData& state);

// True when the call waiting for its name is complete by the clock.
bool call_is_due(ReceiverData& state);

// How long a wait may last before the waiting call is due: at most `longest`.
int ms_until_call_due(ReceiverData& state, int longest);

// The record reset for the next call, with nothing waiting.
void start_call_afresh(ReceiverData& state);

// Drops the half-received line and the call collected so far. Used when the port
// is lost or set up again: what came before belongs to no call that the modem will
// finish, and its next carriage return must not complete a stale line.
void drop_received_call(ReceiverData& state);

}  // namespace kestran
