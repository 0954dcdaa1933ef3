// Handling a finished modem line for the call being collected, and the due time of
// a call that has its number but not yet its name. Each report line that comes in
// while a call waits moves its due time on, so a modem that sends the name a moment
// after the number still completes the call with it.
#include "callerid/call_collection.h"

#include <algorithm>

#include "callerid/hang_up.h"
#include "callerid/modem_lines.h"

namespace kestran {
namespace {

std::int64_t now_ms(ReceiverData& state) {
  return state.platform.clock.now_ms();
}

}  // namespace

LineOutcome collect_finished_line(ReceiverData& state) {
  switch (handle_modem_line(line_text(state.line), state.config.record, state.call)) {
    case LineEffect::kRing:
      return state.call_due_ms ? LineOutcome::kRingCompletesCall : LineOutcome::kRing;
    case LineEffect::kCompletesCall:
      return LineOutcome::kCallComplete;
    case LineEffect::kStoredNumber:
      state.call_due_ms = now_ms(state) + kCallDueMs;
      return LineOutcome::kNothing;
    case LineEffect::kStored:
      if (state.call_due_ms) state.call_due_ms = now_ms(state) + kCallDueMs;
      return LineOutcome::kNothing;
    case LineEffect::kIgnored:
      break;
  }
  return LineOutcome::kNothing;
}

bool call_is_due(ReceiverData& state) {
  return state.call_due_ms && now_ms(state) >= *state.call_due_ms;
}

int ms_until_call_due(ReceiverData& state, int longest) {
  if (!state.call_due_ms) return longest;
  const std::int64_t left = *state.call_due_ms - now_ms(state);
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, longest));
}

void start_call_afresh(ReceiverData& state) {
  reset_call_record(state.call);
  state.call_due_ms.reset();
}

void drop_received_call(ReceiverData& state) {
  state.line.length = 0;
  state.line.chars[0] = '\0';
  start_call_afresh(state);
  forget_hang_up(state);
}

}  // namespace kestran
