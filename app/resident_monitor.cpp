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
void activation(Ui& ui, ShellSession& shell, Routine routine) {
  struct Open {
    Ui& ui;
    ShellSession& shell;
    explicit Open(Ui& ui_in, ShellSession& shell_in) : ui(ui_in), shell(shell_in) {
      shell.begin_activation();
    }
    ~Open() {
      // The keys typed during an activation that it left unread belong to no one:
      // the shell's program was not the one they were typed to.
      ui.discard_waiting_keys();
      shell.end_activation();
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
  } const open(ui, shell);
  routine();
}

// A modem that is back but does not answer its initialisation is tried again after
// this long, not at every look: each try draws its progress box over the user's work.
constexpr std::int64_t kRetryFailedInitMs = 30000;

// Said once over the user's screen, as the foreground monitor says it; the copy
// goes on relaying and looking for the modem when a key has been pressed.
void show_modem_lost(Ui& ui, ProblemReports& reports, ShellSession& shell,
                     const PlatformError& error) {
  reports.report(error.message() + "; no calls are taken until the modem is back");
  activation(ui, shell, [&] {
    draw_modem_lost_box(ui, error, kPressAnyKey);
    beep(ui);
    ui.read_key();
  });
}

// The modem's initialisation over the user's screen; true when it answered.
bool initialise_over_shell(Program& program, ShellSession& shell) {
  ProgramFiles& files = program.files;
  bool answered = false;
  activation(program.ui, shell, [&] {
    answered = modem_init(program.calls.modem, files.config, program.ui, program.platform.serial) ==
               ModemInitResult::kReady;
  });
  if (answered) files.reports.report("the modem is back; calls are taken again");
  return answered;
}

// /U and /N of the same user find the copy through its control socket; removed,
// the port and its lock go at once (before /U is answered), the shell stays.
void run_behind_shell(Program& program, MonitorCore& core, ShellSession& shell) {
  Ui& ui = program.ui;
  if (const auto error = core.answer_control(
          [&shell] { return !shell.activation_open(); }, [&shell] { return shell.stand_down(); },
          [&program](const std::string& line) { program.files.reports.report(line); })) {
    program.ending.status = kExitFailure;
    program.ending.message = "kestran: cannot stay resident: " + error->message();
    return;
  }
  if (const auto error = shell.start()) {
    program.ending.status = kExitFailure;
    program.ending.message = "kestran: " + error->message();
    return;
  }
  const EventLoop::Registration relaying(ui.event_loop(), shell.relay());
  core.take_calls();
  const auto initialise = [&] { return initialise_over_shell(program, shell); };
  while (shell.shell_running()) {
    if (shell.stood_down()) {
      core.stop_taking_calls();
    } else if (const auto failure = core.take_modem_loss()) {
      show_modem_lost(ui, program.files.reports, shell, *failure);
      continue;
    } else if (core.modem_lost()) {
      if (core.look_for_modem(initialise, kRetryFailedInitMs) == ModemLook::kAnswered) continue;
    } else if (shell.terminal_lags()) {
      // A window is opened when the terminal reads again (the call is logged).
    } else if (!program.calls.receiver.queued_calls().empty()) {
      // Calls that came during the call log are shown as soon as it closes.
      activation(program.ui, shell, [&program] { receiver_poll(program.calls.receiver); });
      continue;
    } else if (shell.take_hotkey()) {
      activation(ui, shell, [&program] {
        hotkey_popup(program.ui, program.calls.receiver, program.platform.dos, program.files,
                     program.screens.viewer);
      });
      continue;
    }
    ui.wait_for_input(core.modem_lost() ? kReconnectIntervalMs : kWaitForever);
  }
  program.ending.status = shell.shell_status();
}

}  // namespace

void run_resident_monitor(Program& program, ShellSession& shell) {
  MonitorCore core(program);
  program.ending.signal = core.run([&] { run_behind_shell(program, core, shell); });
}

}  // namespace kestran
