// The resident monitor's loop: the relay and the receiver in the event loop, the
// activations opened one at a time, and the copy's removal while its shell runs on.
#include "app/resident_monitor.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/hotkey_popup.h"
#include "callerid/receiver.h"
#include "platform/control_socket.h"
#include "platform/event_loop.h"

namespace kestran {
namespace {

// The keys typed during an activation that it left unread belong to no one: the
// shell's program was not the one they were typed to.
void discard_waiting_keys(Ui& ui) {
  while (ui.key_ready()) ui.read_key();
}

template <typename Routine>
void activation(Program& program, ShellSession& shell, Routine routine) {
  shell.begin_activation();
  routine();
  discard_waiting_keys(program.ui);
  shell.end_activation();
}

}  // namespace

void run_resident_monitor(Program& program, ShellSession& shell) {
  Ui& ui = program.ui;
  SerialPort& serial = program.platform.serial;
  EventLoop& loop = ui.event_loop();
  std::optional<EventLoop::Registration> receiving;

  // /U and /N of the same user find the copy through its control socket; removed,
  // the port and its lock go at once (before /U is answered), the shell stays.
  ResidentControlHooks hooks;
  hooks.can_remove = [&shell] { return !shell.activation_open(); };
  hooks.remove = [&] {
    if (!shell.stand_down()) return;
    receiving.reset();
    serial.com_close();
    stop_serving(program);
  };
  hooks.report = [&program](const std::string& line) { program.reports.report(line); };
  auto listening =
      ResidentControl::listen(program.control_place, program.platform.clock, std::move(hooks));
  if (auto* error = std::get_if<PlatformError>(&listening)) {
    program.exit_status = kExitFailure;
    program.exit_message = "kestran: cannot stay resident: " + error->message();
    return;
  }
  const std::unique_ptr<ResidentControl> control = std::move(std::get<0>(listening));

  if (const auto error = shell.start()) {
    program.exit_status = kExitFailure;
    program.exit_message = "kestran: " + error->message();
    return;
  }
  const EventLoop::Registration relaying(loop, shell.relay());
  const EventLoop::Registration answering(loop, *control);
  start_serving(program);
  receiving.emplace(loop, program.receiver_task);
  while (shell.shell_running()) {
    if (shell.stood_down()) {
      if (receiving) {
        receiving.reset();
        serial.com_close();
      }
    } else if (!program.receiver.queued_calls.empty()) {
      // Calls that came during the call log are shown as soon as it closes.
      activation(program, shell, [&program] { receiver_poll(program.receiver); });
      continue;
    } else if (shell.take_hotkey()) {
      activation(program, shell, [&program] { hotkey_popup(program); });
      continue;
    }
    ui.wait_for_input(kWaitForever);
  }
  program.exit_status = shell.shell_status();
}

}  // namespace kestran
