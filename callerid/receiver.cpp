// The receiver's run: the resident checks, the return from Windows, the first-run
// reset, the byte loop and the handling of each finished line.
//
// A completed call is handled inside the byte loop, at once: the bytes after its
// completing line wait in the serial queue, and the window's poll takes them while
// the window is open. A call waiting for its name is completed at the end of the
// run that finds it due. Lines are compared in place in the line buffer; nothing is
// allocated.
#include "callerid/receiver.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "callerid/call_collection.h"
#include "callerid/call_completion.h"
#include "callerid/incoming_call_window.h"
#include "modem/modem_init.h"
#include "ui/boxes.h"
#include "ui/screen_save.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

constexpr std::string_view kReinitialisingTitle = " RE-INITIALIZING ";
constexpr std::string_view kReinitialisedText = "The COM port has been Re-initialized";
constexpr std::string_view kPressAnyKeyShort = " PRESS ANY KEY ";

// The screen under the window (or box) is saved in the colours of the current mode.
void prepare_screen(ReceiverState& state) {
  state.ui.init_video();
  state.ui.attributes = state.config.derive_attributes(state.ui.video().mode);
  save_screen(state.ui);
}

// Completes and shows the call, and every further call that completes while its
// window is open; then gives the screen back. Each window starts the record afresh
// once its call is logged, so what the last window's poll collected of the next call
// stays in the record.
void show_completed_calls(ReceiverState& state) {
  prepare_screen(state);
  do {
    complete_call(state.call, state.config.record, state.run.phone_book_path, state.phone_book,
                  state.platform.calendar);
  } while (show_incoming_call(state) != 0);
  restore_screen(state.ui);
}

void ring(ReceiverState& state) {
  if (state.config.record.ringer != 0) ring_sound(state.ui);
}

void handle_line(ReceiverState& state) {
  switch (collect_finished_line(state)) {
    case LineOutcome::kRing:
      ring(state);
      break;
    case LineOutcome::kRingCompletesCall:
      ring(state);
      show_completed_calls(state);
      break;
    case LineOutcome::kCallComplete:
      show_completed_calls(state);
      break;
    case LineOutcome::kNothing:
      break;
  }
}

void take_waiting_bytes(ReceiverState& state) {
  for (;;) {
    const int byte = state.platform.serial.com_receive();
    if (byte < 0) return;
    if (take_modem_byte(state.line, static_cast<std::uint8_t>(byte))) handle_line(state);
  }
}

}  // namespace

void reinitialise_serial_port(ReceiverState& state) {
  Ui& ui = state.ui;
  SerialPort& serial = state.platform.serial;
  // The port's pending bytes are dropped below, so a half-received line could only
  // be finished with the wrong ending.
  drop_received_call(state);
  prepare_screen(state);
  message_box(ui, kReinitialisingTitle, kReinitialisedText, kPressAnyKeyShort);
  serial.com_set_control(kModemControlDtrRts);
  serial.com_set_line(state.config.baud_divisor(), kLineControl7E1);
  // The modem's answer is not waited for: it comes in as ordinary lines.
  send_callerid_command(serial, state.config.callerid_command());
  serial.com_reset();
  serial.com_enable_receive();
  beep(ui);
  ui.read_key();
  restore_screen(ui);
}

void receiver_poll(ReceiverState& state) {
  ResidentServices& resident = state.platform.resident;
  const bool in_background = state.run.run_mode != RunMode::kModeForeground;

  // Resident, files may only be touched when DOS is free, and the popup's viewer
  // may be rewriting the call log: then this run does nothing.
  const bool skipped =
      in_background && (resident.wait_dos_free(kDosWaitTicks) != 0 || state.popup_active);
  if (!skipped) {
    if (!state.windows_seen) state.windows_seen = resident.windows_enhanced_active() != 0;
    if (state.windows_seen && resident.shell_is_current() != 0) {
      state.windows_seen = false;
      reinitialise_serial_port(state);
    }

    state.receiver_busy = true;
    if (!state.receiver_ready) {
      drop_received_call(state);
      state.call.total_calls = 0;
      state.receiver_ready = true;
      state.platform.serial.com_enable_receive();
    }
    take_waiting_bytes(state);
    if (state.platform.serial.com_failure()) {
      // The modem went away: the returning one must not finish what this one began.
      drop_received_call(state);
    } else if (call_is_due(state)) {
      show_completed_calls(state);
    }
    state.receiver_busy = false;
  }

  if (in_background) resident.schedule_background_run(kNextRunTicks);
}

}  // namespace kestran
