// The hook: the user's program, named by kestran.conf's [hook] command, run for
// each logged call with the call's fields in its environment (KESTRAN_DATE,
// KESTRAN_TIME, KESTRAN_NUMBER, KESTRAN_NAME, as the log has them, the name without
// the blocked mark; KESTRAN_BLOCKED=1 for a blocked call). It is started
// without a shell and with no arguments, so nothing a caller sends can become part
// of a command. The monitor never waits for it: the children are watched from the
// event loop, one that outlives its time-out is asked to end (SIGTERM) and then
// ended (SIGKILL), and every failure (cannot start, non-zero exit, ended) is a
// problem report, never the monitor's failure. What a hook starts in the
// background lives in its process group and is ended with it: at the time-out,
// even when the hook itself has ended, and when the monitor ends. A hook program
// that someone else may write is not run (platform/file_trust.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "callerid/call_delivery.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/problem_reports.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace kestran {

// Runs still going beyond which a further call's run is not started (a hook that
// never ends must not fill the process table while calls keep coming).
inline constexpr std::size_t kMostRunningHooks = 8;
// How long a child asked to end has before it is ended.
inline constexpr std::int64_t kHookEndGraceMs = 2000;
// How often running children are looked at (the loop has no signal for their end).
inline constexpr std::int64_t kHookCheckIntervalMs = 100;
// How long the monitor's end waits for hooks asked to end before it kills them.
inline constexpr std::int64_t kHookEndAtExitMs = 300;

// The hook's variables for one call.
EnvironmentVariables hook_environment(const CallRecord& call);

class CommandHook final : public CallDelivery, public BackgroundTask {
 public:
  CommandHook(const HookSettings& settings, Clock& clock, ProblemReports& reports)
      : settings_(settings), clock_(clock), reports_(reports) {}
  // Runs still going, and what they started, are ended: their time-out dies with
  // the monitor.
  ~CommandHook() override;
  CommandHook(const CommandHook&) = delete;
  CommandHook& operator=(const CommandHook&) = delete;

  void deliver_call(const CallRecord& call) override;
  // "hook on", "hook off", or "hook cannot run" while its program cannot be started.
  std::string delivery_status() const override;
  // Why the hook's program cannot be started now (missing, not executable, or
  // writable by others than its owner), for the report at start.
  std::optional<PlatformError> program_problem() const;
  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

  // Hooks still running (not what an ended hook left behind).
  std::size_t running() const;

 private:
  struct Run {
    ChildProcess child;
    std::string call;  // "the call of <date> <time>", for the reports
    std::int64_t due_ms;
    bool asked_to_end = false;
    bool ended = false;
    bool hook_done = false;  // the hook itself has ended; its group may live on
  };
  void report(const std::string& call, const std::string& what);
  // Whether the run is over (reaped and reported).
  bool check(Run& run, std::int64_t now);

  const HookSettings& settings_;
  Clock& clock_;
  ProblemReports& reports_;
  std::list<Run> runs_;
};

}  // namespace kestran
