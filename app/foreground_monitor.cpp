// The foreground monitor's wait loop and its recovery from a vanished modem.
#include "app/foreground_monitor.h"

#include <optional>
#include <string>

#include "app/hotkey_popup.h"
#include "app/modem_recovery.h"
#include "app/monitor_core.h"
#include "app/screens.h"
#include "callerid/receiver.h"
#include "modem/modem_init.h"
#include "platform/event_loop.h"
#include "ui/boxes.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

// The loop sleeps until a key or the modem's bytes wake it (the receiver runs in the
// event loop itself); the interval only bounds how long it sleeps when nothing happens.
constexpr int kIdleWaitMs = 1000;

constexpr std::string_view kWaitTitle = " KESTRAN-Waiting for a Call... ";
constexpr std::string_view kWaitText = "F1 - View Calls   F2 - Phone Book";
constexpr std::string_view kWaitBottom = " ESC - Exit ";

// Waits in the lost modem's box for it to come back and answer its initialisation.
// False when the user ended the monitor with ESC meanwhile.
bool wait_for_lost_modem(Program& program, MonitorCore& core, const PlatformError& error) {
  Ui& ui = program.ui;
  SerialPort& serial = program.platform.serial;
  draw_modem_lost_box(ui, error, kWaitBottom);
  beep(ui);
  std::optional<PlatformError> no_answer;
  const auto initialise = [&] {
    if (modem_init(program.calls.modem, program.files.config, ui, serial) ==
        ModemInitResult::kReady)
      return true;
    no_answer = serial.com_failure();
    return false;
  };
  while (true) {
    const int left = ui.delay_ms(kReconnectIntervalMs);
    if (left > 0 && ui.read_key() == kKeyEsc) return false;
    if (left > 0) continue;
    const ModemLook look = core.look_for_modem(initialise, 0);
    if (look == ModemLook::kAnswered) return true;
    if (look == ModemLook::kNoAnswer) {
      draw_modem_lost_box(
          ui, no_answer.value_or(PlatformError{"the modem", "no answer to its initialisation"}),
          kWaitBottom);
    }
  }
}

// Like `delay_ms`, but the modem's bytes (or its failure) end the wait too.
void wait_for_key_or_modem(Ui& ui, int ms) {
  if (!ui.key_ready()) ui.wait_for_input(ms);
}

}  // namespace

// The wait box's reason row: the source's news, and the calls blocked so far.
std::optional<std::string> wait_box_reason(ReceiverState& receiver) {
  std::optional<std::string> reason = receiver.source().waiting_reason();
  if (receiver.blocked_calls() == 0) return reason;
  const std::string blocked = blocked_calls_text(receiver);
  return reason ? *reason + "  " + blocked : blocked;
}

std::optional<std::string> draw_wait_box(Ui& ui, ReceiverState& receiver) {
  std::optional<std::string> reason = wait_box_reason(receiver);
  if (reason) {
    message_box_with_reason(ui, kWaitTitle, kWaitText, *reason, kWaitBottom);
  } else {
    message_box(ui, kWaitTitle, kWaitText, kWaitBottom);
  }
  return reason;
}

namespace {

// The wait box's loop, until ESC (in the box of a lost modem too).
void wait_for_calls(Program& program, MonitorCore& core) {
  Ui& ui = program.ui;
  // A client is told of a call once its window is up, as the user sees it.
  program.calls.deliveries.ncid_server().send_after_windows(true);
  core.take_calls();
  std::optional<std::string> shown_reason = draw_wait_box(program.ui, program.calls.receiver);
  while (true) {
    const bool key_waiting = ui.key_ready();
    const KeyCode key = key_waiting ? ui.read_key() : 0;
    // A key read in this pass is handled at once; ESC must not wait for the next byte.
    if (!key_waiting) wait_for_key_or_modem(ui, kIdleWaitMs);
    if (const auto failure = core.take_modem_loss()) {
      if (!wait_for_lost_modem(program, core, *failure)) return;
      shown_reason = draw_wait_box(program.ui, program.calls.receiver);
      continue;
    }
    if (key == kKeyF1) {
      hotkey_popup(ui, program.calls.receiver, program.platform.dos, program.files,
                   program.screens.viewer);
      shown_reason = draw_wait_box(program.ui, program.calls.receiver);
    } else if (key == kKeyF2) {
      open_phone_book_editor(ui, program.screens, program.files);
      shown_reason = draw_wait_box(program.ui, program.calls.receiver);
    } else if (wait_box_reason(program.calls.receiver) != shown_reason) {
      // The source's news (a server lost, reached again) and a call blocked (which
      // has no window) are said as they come.
      shown_reason = draw_wait_box(program.ui, program.calls.receiver);
    }
    // The windows of the calls that came while another screen was up, in order.
    receiver_poll(program.calls.receiver);
    if (key == kKeyEsc) return;
  }
}

}  // namespace

void run_foreground_monitor(Program& program) {
  ResidentServices& resident = program.platform.resident;
  if (resident.find_resident_copy() && resident.remove_resident_copy())
    program.platform.serial.com_close();
  if (open_call_source(program) == ModemInitResult::kFailed) {
    program.ending.status = kExitFailure;
    return;
  }
  MonitorCore core(program);
  program.ending.signal = core.run([&] { wait_for_calls(program, core); });
}

}  // namespace kestran
