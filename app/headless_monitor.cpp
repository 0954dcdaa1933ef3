// The headless monitor's loop. A stop signal, /U and the modem's failure are all
// noticed between two runs of the event loop's tasks, never inside one, so a call
// being written to the log is finished before the port is closed.
#include "app/headless_monitor.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "callerid/held_calls.h"
#include "callerid/receiver.h"
#include "modem/modem_init.h"
#include "platform/control_socket.h"
#include "platform/service_notify.h"
#include "platform/stop_signals.h"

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

void fail(Program& program, std::ostream& messages, const std::string& text) {
  messages << kPrefix << text << std::endl;
  program.platform.serial.com_close();
  program.exit_status = kExitFailure;
}

}  // namespace

void run_headless_monitor(Program& program) {
  std::ostream& messages = program.headless->messages;
  Ui& ui = program.ui;
  SerialPort& serial = program.platform.serial;

  // Taken before the port opens, so that the serial reader inherits the blocked set
  // and a stop signal is never delivered where nobody reads it.
  auto taken = StopSignals::take(ui.event_loop());
  if (auto* error = std::get_if<PlatformError>(&taken)) {
    fail(program, messages, error->message());
    return;
  }
  const std::unique_ptr<StopSignals> stop = std::move(std::get<0>(taken));
  program.receiver.tell_dropped_windows_to(
      [&messages](const QueuedCall& queued) { report_call(queued, messages); });

  const bool from_modem = !program.settings.source.from_ncid();
  if (from_modem) messages << kPrefix << "initialising the modem" << std::endl;
  if (open_call_source(program) == ModemInitResult::kFailed) {
    const auto failure = serial.com_failure();
    fail(program, messages,
         "MODEM INITIALIZATION FAILED!!!" + (failure ? " (" + failure->message() + ")" : ""));
    return;
  }

  bool removed = false;
  ResidentControlHooks hooks;
  hooks.can_remove = [] { return true; };  // no activation ever opens here
  hooks.remove = [&] {
    serial.com_close();
    stop_serving(program);
    removed = true;
  };
  hooks.report = [&](const std::string& line) { messages << line << std::endl; };
  hooks.status = [&program] { return delivery_status(program); };
  auto listening =
      ResidentControl::listen(program.control_place, ui.event_loop(), std::move(hooks));
  if (auto* error = std::get_if<PlatformError>(&listening)) {
    fail(program, messages, "cannot stay resident: " + error->message());
    return;
  }
  const std::unique_ptr<ResidentControl> control = std::move(std::get<0>(listening));

  if (const auto warning = serial.com_warning()) {
    messages << kPrefix << "warning: " << warning->message() << '\n';
  }
  start_serving(program);
  if (from_modem) {
    messages << kPrefix << "the modem answered; waiting for calls" << std::endl;
  } else {
    messages << kPrefix << "taking calls from the " << program.receiver.source().description()
             << std::endl;
  }
  notify_service_ready();
  {
    const ReceiverRegistration receiving(ui.event_loop(), program.receiver_task);
    const EventLoop::Registration answering(ui.event_loop(), *control);
    std::uint32_t blocked_reported = program.receiver.blocked_calls();
    while (!removed && !stop->requested() && !serial.com_failure()) {
      ui.wait_for_input(kWaitForever);
      report_calls(program.receiver, messages, blocked_reported);
    }
  }
  notify_service_stopping();
  if (removed) {
    messages << kPrefix << "removed from memory by kestran /U" << std::endl;
  } else if (const auto signal = stop->requested()) {
    messages << kPrefix << "stopped by signal " << *signal << std::endl;
  } else if (const auto failure = serial.com_failure()) {
    fail(program, messages, failure->message() + "; the monitor ends");
    return;
  }
  serial.com_close();
  program.exit_status = kExitSuccess;
}

}  // namespace kestran
