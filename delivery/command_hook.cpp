// The hook's runs: started at each call, watched from the event loop.
#include "delivery/command_hook.h"

#include <algorithm>
#include <string_view>
#include <variant>

namespace kestran {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;

}  // namespace

EnvironmentVariables hook_environment(const CallRecord& call) {
  return {
      {"KESTRAN_DATE", std::string(call.date.trimmed())},
      {"KESTRAN_TIME", std::string(call.time.trimmed())},
      {"KESTRAN_NUMBER", std::string(call.number.trimmed())},
      {"KESTRAN_NAME", std::string(call.name.trimmed())},
  };
}

CommandHook::~CommandHook() {
  for (Run& run : runs_) {
    if (!run.child.try_wait()) run.child.terminate();
  }
}

void CommandHook::report(const std::string& call, const std::string& what) {
  reports_.report("hook " + settings_.command + " for " + call + ": " + what);
}

void CommandHook::deliver_call(const CallRecord& call) {
  if (!settings_.on()) return;
  const std::string described =
      "the call of " + std::string(call.date.trimmed()) + " " + std::string(call.time.trimmed());
  if (runs_.size() >= kMostRunningHooks) {
    report(described,
           "not started: " + std::to_string(runs_.size()) + " earlier runs are still going");
    return;
  }
  auto started = spawn_process(settings_.command, hook_environment(call));
  if (auto* error = std::get_if<PlatformError>(&started)) {
    report(described, "cannot be started (" + error->reason + ")");
    return;
  }
  const std::int64_t due = clock_.now_ms() + settings_.timeout_seconds * kMsPerSecond;
  runs_.push_back(Run{std::get<ChildProcess>(started), described, due});
}

bool CommandHook::check(Run& run, std::int64_t now) {
  if (std::optional<ChildEnd> end = run.child.try_wait()) {
    if (run.ended) {
      report(run.call, "did not end when asked (SIGTERM); killed (SIGKILL)");
    } else if (run.asked_to_end) {
      report(run.call, "still running after " + std::to_string(settings_.timeout_seconds) +
                           " s; ended (" + end->description() + ")");
    } else if (!end->success()) {
      report(run.call, "failed: " + end->description());
    }
    return true;
  }
  if (now < run.due_ms) return false;
  if (!run.asked_to_end) {
    run.child.terminate();
    run.asked_to_end = true;
  } else {
    run.child.kill();
    run.ended = true;
  }
  run.due_ms = now + kHookEndGraceMs;
  return false;
}

void CommandHook::run_background() {
  const std::int64_t now = clock_.now_ms();
  runs_.remove_if([&](Run& run) { return check(run, now); });
}

std::optional<std::int64_t> CommandHook::next_due_ms() {
  if (runs_.empty()) return std::nullopt;
  std::int64_t due = clock_.now_ms() + kHookCheckIntervalMs;
  for (const Run& run : runs_) due = std::min(due, run.due_ms);
  return due;
}

}  // namespace kestran
