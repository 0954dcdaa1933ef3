// The hang-up's steps and the answers taken while it lasts. The commands are sent
// without waiting for the transmitter (a command of a few bytes always finds room);
// one that cannot go out at once is reported instead of being waited for.
#include "callerid/hang_up.h"

#include <algorithm>
#include <array>
#include <string>

#include "callerid/modem_lines.h"
#include "modem/modem_init.h"

namespace kestran {
namespace {

constexpr int kSendWithoutWaiting = 0;
constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::string_view kErrorAnswer = "ERROR";
// The final answers to a command, in words and as digits: after one of them to the
// on-hook command the modem speaks of calls again.
constexpr std::array<std::string_view, 6> kFinalAnswers{"OK", "ERROR", "NO CARRIER", "0", "4", "3"};

std::int64_t now_ms(const ReceiverData& state) {
  return state.platform.clock.now_ms();
}

void send(ReceiverData& state, const std::string& command, std::string_view role) {
  if (send_command(state.platform.serial, command, kSendWithoutWaiting) < 0)
    state.blocker->report("the modem did not take the " + std::string(role) + " command " +
                          command + " of [block]");
}

}  // namespace

bool call_to_block(ReceiverData& state) {
  if (state.blocker == nullptr || state.hang_up.step != HangUpState::Step::kIdle) return false;
  // Only a modem on this computer's line can answer it.
  if (state.source != &state.modem_source) return false;
  if (!state.last_ring_ms || now_ms(state) - *state.last_ring_ms >= kRingSilenceMs) return false;
  const std::string_view number = state.call.number.view();
  const bool in_phone_book =
      state.phone_book.find(state.run.phone_book_path, number).kind == BookAnswer::Kind::kFound;
  // Names from the phone book never came from the modem: there is no caller's name.
  const std::string_view name =
      names_from_phone_book(state.config.record) ? std::string_view{} : state.call.name.view();
  return state.blocker->blocks(Caller{number, name, in_phone_book});
}

void start_hang_up(ReceiverData& state) {
  const HangUpCommands& commands = state.blocker->hang_up_commands();
  send(state, commands.offhook, "off-hook");
  state.hang_up.step = HangUpState::Step::kOffHook;
  state.hang_up.due_ms = now_ms(state) + commands.offhook_seconds * kMsPerSecond;
}

bool taking_hang_up_answers(const ReceiverData& state) {
  return state.hang_up.step != HangUpState::Step::kIdle;
}

void take_hang_up_answer(ReceiverData& state, std::string_view line) {
  const HangUpCommands& commands = state.blocker->hang_up_commands();
  const bool final_answer =
      std::find(kFinalAnswers.begin(), kFinalAnswers.end(), line) != kFinalAnswers.end();
  if (state.hang_up.step == HangUpState::Step::kTakingAnswers && final_answer) {
    state.hang_up.step = HangUpState::Step::kIdle;
  } else if (state.hang_up.step == HangUpState::Step::kOffHook && final_answer &&
             !state.hang_up.offhook_answered) {
    // A modem answers once it is off hook: the line is held the whole offhook_seconds
    // from then, however long the command took to reach it.
    state.hang_up.offhook_answered = true;
    state.hang_up.due_ms = now_ms(state) + commands.offhook_seconds * kMsPerSecond;
  }
  if (line != kErrorAnswer) return;
  const bool answers_offhook = state.hang_up.step == HangUpState::Step::kOffHook;
  // An ERROR that ended the answers' time answered the on-hook command.
  state.blocker->report("the modem answered ERROR to the " +
                        std::string(answers_offhook ? "off-hook" : "on-hook") + " command " +
                        (answers_offhook ? commands.offhook : commands.onhook) + " of [block]" +
                        (answers_offhook ? "; the caller was logged but not hung up on" : ""));
}

void continue_hang_up(ReceiverData& state) {
  if (state.hang_up.step == HangUpState::Step::kIdle || now_ms(state) < state.hang_up.due_ms)
    return;
  if (state.hang_up.step == HangUpState::Step::kOffHook) {
    send(state, state.blocker->hang_up_commands().onhook, "on-hook");
    state.hang_up.step = HangUpState::Step::kTakingAnswers;
    state.hang_up.due_ms = now_ms(state) + kHangUpAnswerMs;
    return;
  }
  state.hang_up.step = HangUpState::Step::kIdle;
}

std::optional<std::int64_t> hang_up_due_ms(const ReceiverData& state) {
  if (state.hang_up.step == HangUpState::Step::kIdle) return std::nullopt;
  return state.hang_up.due_ms;
}

void forget_hang_up(ReceiverData& state) {
  state.hang_up = HangUpState{};
}

}  // namespace kestran
