// The resident monitor's loop: the relay and the receiver in the event loop, the
// activations opened one at a time, the copy's removal while its shell runs on, and
// a modem that went away looked for again while the user works on.
#include "app/resident_monitor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/hotkey_popup.h"
#include "app/modem_recovery.h"
#include "app/monitor_core.h"
#include "callerid/receiver.h"
#include "modem/modem_init.h"
#include "platform/control_socket.h"
#include "platform/event_loop.h"
#include "ui/boxes.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

// An activation is closed however its routine ends, a stop signal's unwinding too:
// the user's screen comes back before the copy ends.
template <typename Routine>
void activation(Program& program, ShellSession& shell, Routine routine) {
  struct Open {
    Program& program;
    ShellSession& shell;
    explicit Open(Program& program_in, ShellSession& shell_in)
        : program(program_in), shell(shell_in) {
      shell.begin_activation();
    }
    ~Open() {
      // The keys typed during an activation that it left unread belong to no one:
      // the shell's program was not the one they were typed to.
      program.ui.discard_waiting_keys();
      shell.end_activation();
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
  } const open(program, shell);
  routine();
}

// A modem that is back but does not answer its initialisation is tried again after
// this long, not at every look: each try draws its progress box over the user's work.
constexpr std::int64_t kRetryFailedInitMs = 30000;

// Whether the modem went away, and when to look for it next.
struct ModemWatch {
  bool lost = false;
  std::int64_t next_look_ms = 0;
};

// Said once over the user's screen, as the foreground monitor says it; the copy
// goes on relaying and looking for the modem when a key has been pressed.
void show_modem_lost(Program& program, ShellSession& shell, const PlatformError& error) {
  program.reports.report(error.message() + "; no calls are taken until the modem is back");
  activation(program, shell, [&] {
    draw_modem_lost_box(program.ui, error, kPressAnyKey);
    beep(program.ui);
    program.ui.read_key();
  });
}

// True once the modem has come back and answered its initialisation.
bool modem_is_ready_again(Program& program, ShellSession& shell, ModemWatch& watch) {
  const std::int64_t now = program.platform.clock.now_ms();
  if (now < watch.next_look_ms) return false;
  watch.next_look_ms = now + kReconnectIntervalMs;
  if (!modem_is_back(program)) return false;
  bool answered = false;
  activation(program, shell, [&] {
    answered = modem_init(program.modem, program.config, program.ui, program.platform.serial) ==
               ModemInitResult::kReady;
  });
  if (answered) {
    program.reports.report("the modem is back; calls are taken again");
    return true;
  }
  program.platform.serial.com_close();
  watch.next_look_ms = now + kRetryFailedInitMs;
  return false;
}

void run_behind_shell(Program& program, ShellSession& shell) {
  Ui& ui = program.ui;
  SerialPort& serial = program.platform.serial;
  EventLoop& loop = ui.event_loop();
  std::optional<ReceiverRegistration> receiving;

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
  hooks.status = [&program] { return delivery_status(program); };
  auto listening = ResidentControl::listen(program.control_place, loop, std::move(hooks));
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
  ModemWatch modem;
  while (shell.shell_running()) {
    if (shell.stood_down()) {
      if (receiving) {
        receiving.reset();
        serial.com_close();
        stop_serving(program);
      }
      modem.lost = false;
    } else if (receiving && serial.com_failure()) {
      const PlatformError failure = *serial.com_failure();
      receiving.reset();
      let_go_of_lost_modem(program);
      modem = {.lost = true, .next_look_ms = 0};
      show_modem_lost(program, shell, failure);
      continue;
    } else if (modem.lost) {
      if (modem_is_ready_again(program, shell, modem)) {
        modem.lost = false;
        receiving.emplace(loop, program.receiver_task);
        continue;
      }
    } else if (shell.terminal_lags()) {
      // A window is opened when the terminal reads again (the call is logged).
    } else if (!program.receiver.queued_calls().empty()) {
      // Calls that came during the call log are shown as soon as it closes.
      activation(program, shell, [&program] { receiver_poll(program.receiver); });
      continue;
    } else if (shell.take_hotkey()) {
      activation(program, shell, [&program] { hotkey_popup(program); });
      continue;
    }
    ui.wait_for_input(modem.lost ? kReconnectIntervalMs : kWaitForever);
  }
  program.exit_status = shell.shell_status();
}

}  // namespace

void run_resident_monitor(Program& program, ShellSession& shell) {
  run_until_stopped(program, [&] { run_behind_shell(program, shell); });
}

}  // namespace kestran
