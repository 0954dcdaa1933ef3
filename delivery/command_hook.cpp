// The hook's runs: started at each call, watched from the event loop.
#include "delivery/command_hook.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "platform/file_trust.h"

namespace kestran {
namespace {

// Starts a configured command for a delivered call, passing the call's details as environment
// variables, and follows that process without blocking the event loop. `deliver_call` records a
// started process in `runs_` with a deadline; `run_background` then moves it through exit,
// time-out, request to end and kill. An entry outlives its hook while processes of the hook's
// group remain, so `hook_done` and removal from `runs_` are separate events. Destruction ends
// whatever is left.
constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kUsPerMs = 1000;
constexpr std::int64_t kExitPollMs = 10;

}  // namespace

EnvironmentVariables hook_environment(const CallRecord& call) {
  EnvironmentVariables variables{
      {"KESTRAN_DATE", std::string(call.date.trimmed())},
      {"KESTRAN_TIME", std::string(call.time.trimmed())},
      {"KESTRAN_NUMBER", std::string(call.number.trimmed())},
      {"KESTRAN_NAME", std::string(call.name.trimmed())},
  };
  // Absent for a call that was not blocked, so a hook can test whether the variable is set.
  if (call.blocked) variables.push_back({"KESTRAN_BLOCKED", "1"});
  return variables;
}

CommandHook::~CommandHook() {
  for (Run& run : runs_) run.child.terminate();
  // A short grace for them to end by themselves (real time: the program's clock
  // stands still once it ends); then nothing of theirs is left.
  for (std::int64_t waited = 0; running() > 0 && waited < kHookEndAtExitMs; waited += kExitPollMs) {
    ::usleep(static_cast<useconds_t>(kExitPollMs * kUsPerMs));
    // `hook_done` is tested first so that a child whose end was already collected is not waited
    // for again.
    for (Run& run : runs_) run.hook_done = run.hook_done || run.child.try_wait().has_value();
  }
  for (Run& run : runs_) {
    run.child.kill();
    run.child.try_wait();
  }
}

// A finished hook whose background processes keep its entry in `runs_` takes no place under
// `kMostRunningHooks`.
std::size_t CommandHook::running() const {
  return static_cast<std::size_t>(
      std::count_if(runs_.begin(), runs_.end(), [](const Run& run) { return !run.hook_done; }));
}

std::optional<PlatformError> CommandHook::program_problem() const {
  if (!settings_.on()) return std::nullopt;
  if (auto problem = check_runnable(settings_.command)) return problem;
  return check_trusted_file(settings_.command);
}

std::string CommandHook::delivery_status() const {
  if (!settings_.on()) return "hook off";
  return program_problem() ? "hook cannot run" : "hook on";
}

void CommandHook::report(const std::string& call, const std::string& what) {
  reports_.report("hook " + settings_.command + " for " + call + ": " + what);
}

void CommandHook::deliver_call(const CallRecord& call) {
  if (!settings_.on()) return;
  const std::string described =
      "the call of " + std::string(call.date.trimmed()) + " " + std::string(call.time.trimmed());
  // A call over the limit is reported and gets no hook later: nothing queues it.
  if (running() >= kMostRunningHooks) {
    report(described,
           "not started: " + std::to_string(running()) + " earlier runs are still going");
    return;
  }
  // Run as this user, perhaps as root: a program that someone else may change is
  // theirs to choose.
  if (std::optional<PlatformError> refused = check_trusted_file(settings_.command)) {
    report(described, "not run: " + refused->reason);
    return;
  }
  auto started = spawn_process(settings_.command, hook_environment(call));
  if (auto* error = std::get_if<PlatformError>(&started)) {
    report(described, "cannot be started (" + error->reason + ")");
    return;
  }
  // With a clock at 1000 ms and a 30 s time-out, the deadline is 31000 ms.
  const std::int64_t due = clock_.now_ms() + settings_.timeout_seconds * kMsPerSecond;
  runs_.push_back(Run{std::get<ChildProcess>(started), described, due});
}

// Returns true when the entry can be removed. `due_ms` serves each stage in turn: first the
// time-out, then the grace after each signal.
bool CommandHook::check(Run& run, std::int64_t now) {
  if (!run.hook_done) {
    if (std::optional<ChildEnd> end = run.child.try_wait()) {
      run.hook_done = true;
      // Tested before `asked_to_end`, because a killed run has both flags set.
      if (run.ended) {
        report(run.call, "did not end when asked (SIGTERM); killed (SIGKILL)");
      } else if (run.asked_to_end) {
        report(run.call, "still running after " + std::to_string(settings_.timeout_seconds) +
                             " s; ended (" + end->description() + ")");
      } else if (!end->success()) {
        report(run.call, "failed: " + end->description());
      }
    }
  }
  // What the hook started in the background keeps its group until the time-out.
  if (run.hook_done && (run.ended || !run.child.group_has_members())) return true;
  if (now < run.due_ms) return false;
  if (!run.asked_to_end) {
    run.child.terminate();
    run.asked_to_end = true;
  } else {
    run.child.kill();
    run.ended = true;
  }
  run.due_ms = now + kHookEndGraceMs;
  // Even a killed run stays listed here, so that a later pass can collect its end and report it.
  return false;
}

void CommandHook::run_background() {
  const std::int64_t now = clock_.now_ms();
  // `check` advances each run as well as deciding its removal.
  runs_.remove_if([&](Run& run) { return check(run, now); });
}

std::optional<std::int64_t> CommandHook::next_due_ms() {
  if (runs_.empty()) return std::nullopt;
  // A child's exit is found only by asking, so runs are looked at regularly, or sooner when a
  // deadline comes first.
  std::int64_t due = clock_.now_ms() + kHookCheckIntervalMs;
  for (const Run& run : runs_) due = std::min(due, run.due_ms);
  return due;
}

}  // namespace kestran
