// The headless monitor's loop. A stop signal, /U and the modem's failure are all
// noticed between two runs of the event loop's tasks, never inside one, so a call
// being written to the log is finished before the port is closed.
#include "app/headless_monitor.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/monitor_core.h"
#include "callerid/held_calls.h"
#include "callerid/receiver.h"
#include "modem/modem_init.h"
#include "platform/control_socket.h"
#include "platform/service_notify.h"

namespace kestran {
namespace {

constexpr std::string_view kPrefix = "kestran: ";

// One call's line, made whole first and written at once: on standard error each
// insertion is a write of its own, and another writer to the same journal could
// come between two of them.
void report_call(const QueuedCall& queued, std::ostream& messages) {
  std::string line(kPrefix);
  line += call_report(queued);
  line += '\n';
  messages << line << std::flush;
}

// The calls the receiver has logged since the last pass: no window shows them
// here. Those beyond the windows' queue were told as they were dropped from it.
// A blocked call never has one; the count tells of it (its hang-up holds the line
// for seconds, so two never come in one pass).
void report_calls(ReceiverState& receiver, std::ostream& messages,
                  std::uint32_t& blocked_reported) {
  if (receiver.blocked_calls() != blocked_reported) {
    blocked_reported = receiver.blocked_calls();
    messages << std::string(kPrefix) +
                    "blocked call, hung up on: " + call_text(receiver.last_blocked_call()) + "\n"
             << std::flush;
  }
  while (const std::optional<QueuedCall> queued = receiver.take_queued_call())
    report_call(*queued, messages);
}

// A headless run's words on its messages stream and how it ended.
struct HeadlessRun {
  HeadlessRun(Program& program_in, MonitorCore& core_in, std::ostream& messages_in)
      : program(program_in), core(core_in), messages(messages_in) {}

  Program& program;
  MonitorCore& core;
  std::ostream& messages;
  std::uint32_t blocked_reported = 0;
  bool served = false;  // calls were taken
  std::optional<PlatformError> modem_failure;

  void fail(const std::string& text) {
    messages << kPrefix << text << std::endl;
    program.platform.serial.com_close();
    program.ending.status = kExitFailure;
  }
  void report() { report_calls(program.calls.receiver, messages, blocked_reported); }

  // The modem and the control socket, then the calls, until /U or the modem's
  // failure (a stop signal unwinds the wait).
  void serve() {
    const bool from_modem = !program.files.settings.source.from_ncid();
    if (from_modem) messages << kPrefix << "initialising the modem" << std::endl;
    if (open_call_source(program) == ModemInitResult::kFailed) {
      const auto failure = program.platform.serial.com_failure();
      fail("MODEM INITIALIZATION FAILED!!!" + (failure ? " (" + failure->message() + ")" : ""));
      return;
    }
    // No activation ever opens here: the copy can always be removed.
    if (const auto error = core.answer_control(
            [] { return true; }, [] { return true; },
            [this](const std::string& line) { messages << line << std::endl; })) {
      fail("cannot stay resident: " + error->message());
      return;
    }
    if (const auto warning = program.platform.serial.com_warning()) {
      messages << kPrefix << "warning: " << warning->message() << '\n';
    }
    core.take_calls();
    served = true;
    if (from_modem) {
      messages << kPrefix << "the modem answered; waiting for calls" << std::endl;
    } else {
      messages << kPrefix << "taking calls from the "
               << program.calls.receiver.source().description() << std::endl;
    }
    notify_service_ready();
    blocked_reported = program.calls.receiver.blocked_calls();
    while (!core.removed() && !(modem_failure = core.take_modem_loss())) {
      program.ui.wait_for_input(kWaitForever);
      report();
    }
  }
};

}  // namespace

void run_headless_monitor(Program& program) {
  std::ostream& messages = program.headless->messages;
  program.calls.receiver.tell_dropped_windows_to(
      [&messages](const QueuedCall& queued) { report_call(queued, messages); });
  MonitorCore core(program);
  HeadlessRun run(program, core, messages);
  // The stop signals are taken before the port opens, so that one is never
  // delivered where nobody reads it.
  const std::optional<int> signal = core.run([&run] { run.serve(); });
  if (!run.served) return;
  run.report();  // the calls of the pass that a stop signal cut short
  notify_service_stopping();
  if (run.core.removed()) {
    messages << kPrefix << "removed from memory by kestran /U" << std::endl;
  } else if (signal) {
    messages << kPrefix << "stopped by signal " << *signal << std::endl;
  } else if (run.modem_failure) {
    run.fail(run.modem_failure->message() + "; the monitor ends");
    return;
  }
  program.platform.serial.com_close();
  program.ending.status = kExitSuccess;
}

}  // namespace kestran
