// Hanging up on a blocked caller without holding up the program: the off-hook
// command goes out at once, the on-hook command when the receiver's task falls due
// `offhook_seconds` after the modem's answer to it (after the command itself while no
// answer comes); until the modem's final answer to that (OK, ERROR, NO
// CARRIER), or a second at most, every line the modem sends is its answer to one
// of the two commands (their echo, the answers), never a report line of a call. An ERROR is
// reported; the monitor goes on in every case.
//
// Nothing is done while the line may be in use: a caller ID that came without a
// ring before it (call waiting during a conversation) is never blocked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "callerid/receiver_data.h"

namespace kestran {

// How long after the on-hook command the modem's lines are still taken as its
// answers when no final answer comes.
inline constexpr int kHangUpAnswerMs = 1000;

// True when the call just completed is one to hang up on: a blocker is set, the
// calls come from the modem (which can answer the line), its caller was rung for (a ring came in
// the last kRingSilenceMs), no hang-up is under way, and the blocker names the caller. Asked with
// the record's raw texts.
bool call_to_block(ReceiverData& state);

// Sends the off-hook command; the on-hook command is due `offhook_seconds` on (counted
// again from the modem's answer, when it comes).
void start_hang_up(ReceiverData& state);

// True while the modem's lines are answers to the hang-up's commands.
bool taking_hang_up_answers(const ReceiverData& state);
// Takes one such line: an ERROR is reported with the command it answers; the final
// answer to the on-hook command ends the hang-up.
void take_hang_up_answer(ReceiverData& state, std::string_view line);

// Sends the on-hook command, or ends the answers' time, when it is due.
void continue_hang_up(ReceiverData& state);
// When the hang-up next needs the receiver, if it does.
std::optional<std::int64_t> hang_up_due_ms(const ReceiverData& state);

// Forgets a hang-up under way (the port was lost or set up again).
void forget_hang_up(ReceiverData& state);

}  // namespace kestran
