// The receiver's run: the resident checks, the return from Windows, the first-run
// reset, the byte loop and the handling of each finished line; and the windows of
// the calls it queued.
//
// A completed call is completed and logged inside the byte loop, at once, and its
// record started afresh before the next byte, so the next call's lines never mix
// with it. A call waiting for its name is completed at the end of the run that
// finds it due. Lines are compared in place in the line buffer.
//
// The ring is sounded from the background: its tones take about half a second and
// any key cuts them short (the key stays for the screen), so no screen is held up
// for long; the receiver does not run again until it ends, and the bytes that come
// meanwhile wait in the serial queue. A call that the ring line completes is logged
// before the ring sounds.
#include "callerid/receiver.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "callerid/call_collection.h"
#include "callerid/call_completion.h"
#include "callerid/call_log.h"
#include "callerid/hang_up.h"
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
void prepare_screen(ReceiverData& state) {
  state.ui.init_video();
  state.ui.attributes = state.config.derive_attributes(state.ui.video().mode);
  save_screen(state.ui);
}

// Appends the completed call to the call log, hands it to the deliveries and
// queues its window (a blocked call has none: it is counted); the record starts
// afresh for the next call.
void log_call(ReceiverData& state) {
  LogOutcome logged =
      state.call_log.append(state.call, state.config.log_file_path, state.platform.clock.now_ms());
  QueuedCall queued{state.call, std::move(logged.not_logged), logged.held};
  deliver_call(state.deliveries, state.call);
  if (state.call.blocked) {
    ++state.blocked_calls;
    state.last_blocked_call = state.call;
  } else {
    if (state.queued_calls.size() >= kQueuedCallCapacity) {
      if (state.window_dropped) state.window_dropped(state.queued_calls.front());
      state.queued_calls.pop_front();
    }
    state.queued_calls.push_back(std::move(queued));
  }
  ++state.calls_completed;
  start_call_afresh(state);
}

// A caller to block is hung up on before anything else, while the next ring is
// still seconds away.
void log_completed_call(ReceiverData& state) {
  if (!state.call.blocked && call_to_block(state)) {
    state.call.blocked = true;
    start_hang_up(state);
  }
  complete_call(state.call, state.config.record, state.run.phone_book_path, state.phone_book,
                state.platform.calendar);
  log_call(state);
}

// A source that reports whole calls: the call is counted, completed and logged at
// once, as a modem's number line and completing line would have done.
void log_source_call(ReceiverData& state, const SourceCall& received) {
  start_call_afresh(state);
  state.call.date.assign(received.date);
  state.call.time.assign(received.time);
  state.call.number.assign(received.number);
  state.call.name.assign(received.name);
  state.call.blocked = received.blocked;
  count_call(state.call);
  complete_source_call(state.call, state.config.record, state.run.phone_book_path, state.phone_book,
                       state.platform.calendar);
  log_call(state);
}

// Each ring is counted and handed to the deliveries before it sounds. While a
// window is up it is the call's signal: the ring line is silent then.
void ring(ReceiverData& state) {
  const std::int64_t now = state.platform.clock.now_ms();
  if (!state.last_ring_ms || now - *state.last_ring_ms >= kRingSilenceMs) state.rings_counted = 0;
  state.last_ring_ms = now;
  ++state.rings_counted;
  deliver_ring(state.deliveries, state.rings_counted, state.platform.calendar.local_now());
  if (state.config.rings_aloud() && !state.receiver_busy) ring_sound(state.ui);
}

void handle_line(ReceiverData& state) {
  // While a blocked caller is hung up on, the modem speaks of its commands only.
  if (taking_hang_up_answers(state)) {
    take_hang_up_answer(state, line_text(state.line));
    return;
  }
  switch (collect_finished_line(state)) {
    case LineOutcome::kRing:
      ring(state);
      break;
    case LineOutcome::kRingCompletesCall:
      log_completed_call(state);
      ring(state);
      break;
    case LineOutcome::kCallComplete:
      log_completed_call(state);
      break;
    case LineOutcome::kNothing:
      break;
  }
}

void take_report(ReceiverData& state, const SourceReport& report) {
  if (const auto* modem = std::get_if<ModemByte>(&report)) {
    if (take_modem_byte(state.line, modem->byte)) handle_line(state);
  } else if (const auto* call = std::get_if<SourceCall>(&report)) {
    log_source_call(state, *call);
  } else {
    // A call still waiting for its name is complete at the ring, as a modem's.
    if (state.call_due_ms) log_completed_call(state);
    ring(state);
  }
}

void take_waiting_reports(ReceiverData& state) {
  while (const std::optional<SourceReport> report = state.source->next_report())
    take_report(state, *report);
}

void receive(ReceiverData& state) {
  // A wait inside the ring's tones must not start a second byte loop.
  if (state.receiving) return;
  state.receiving = true;
  CallSource& source = *state.source;
  if (!state.receiver_ready) {
    drop_received_call(state);
    state.call.total_calls = 0;
    state.receiver_ready = true;
    source.start_receiving();
  }
  // Lines held for the log's lock go before any call of this run.
  state.call_log.retry(state.platform.clock.now_ms());
  take_waiting_reports(state);
  if (source.failure()) {
    // The modem went away: the returning one must not finish what this one began.
    // The wait box finds the failure and waits for the modem to return.
    drop_received_call(state);
  } else if (call_is_due(state)) {
    log_completed_call(state);
  }
  continue_hang_up(state);
  send_delivered(state.deliveries);
  // A rewrite or delete of the log by a screen must not keep the old file's space.
  state.call_log.let_go_if_unlinked();
  state.receiving = false;
}

void show_queued(ReceiverData& state) {
  if (state.queued_calls.empty()) return;
  state.receiver_busy = true;
  prepare_screen(state);
  // A lost modem closes the window at once; the rest wait until it is back.
  while (!state.queued_calls.empty() && !state.source->failure()) {
    const QueuedCall shown = std::move(state.queued_calls.front());
    state.queued_calls.pop_front();
    show_incoming_call(state, shown);
  }
  restore_screen(state.ui);
  state.receiver_busy = false;
}

// Sets the serial port and the modem's Caller-ID mode up again after a return from
// Windows, in a message box that waits for a key.
void reinitialise_serial_port(ReceiverData& state) {
  Ui& ui = state.ui;
  SerialPort& serial = state.platform.serial;
  // The port's pending bytes are dropped below, so a half-received line could only
  // be finished with the wrong ending.
  drop_received_call(state);
  state.receiver_busy = true;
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
  state.receiver_busy = false;
}

}  // namespace

void receive_calls(ReceiverState& receiver) {
  receive(receiver.data_);
}

void show_queued_calls(ReceiverState& receiver) {
  show_queued(receiver.data_);
}

std::string call_report(const QueuedCall& queued) {
  std::string how = "call: ";
  if (queued.not_logged) {
    how = "call NOT LOGGED (" + queued.not_logged->message() + "): ";
  } else if (queued.held) {
    how = "call, held until the call log's lock is free: ";
  }
  return how + call_text(queued.call);
}

std::optional<std::int64_t> ReceiverTask::next_due_ms() {
  const ReceiverData& state = state_.data_;
  std::optional<std::int64_t> due = state.call_log.next_retry_ms();
  if (const auto hang_up = hang_up_due_ms(state)) due = due ? std::min(*due, *hang_up) : hang_up;
  if (!state.receiver_ready || state.source->failure() || !state.call_due_ms) return due;
  return due ? std::min(*due, *state.call_due_ms) : state.call_due_ms;
}

void ReceiverTask::finish_logging() {
  state_.data_.call_log.finish(state_.data_.platform.clock);
}

ReceiverRegistration::~ReceiverRegistration() {
  registration_.reset();
  task_.finish_logging();
}

std::optional<QueuedCall> ReceiverState::take_queued_call() {
  if (data_.queued_calls.empty()) return std::nullopt;
  std::optional<QueuedCall> oldest(std::move(data_.queued_calls.front()));
  data_.queued_calls.pop_front();
  return oldest;
}

void ReceiverState::drop_received_call() {
  kestran::drop_received_call(data_);
}

bool ReceiverState::popup_may_open() {
  if (data_.receiver_busy) return false;
  data_.popup_active = true;
  return true;
}

void receiver_poll(ReceiverState& receiver) {
  ReceiverData& state = receiver.data_;
  DosServices& dos = state.platform.dos;
  const bool in_background = state.run.run_mode != RunMode::kModeForeground;

  // Resident, files may only be touched when DOS is free, and the popup's viewer
  // may be rewriting the call log: then this run does nothing.
  const bool skipped = in_background && (!dos.wait_dos_free(kDosWaitTicks) || state.popup_active);
  if (!skipped) {
    if (!state.windows_seen) state.windows_seen = dos.windows_enhanced_active();
    if (state.windows_seen && dos.shell_is_current()) {
      state.windows_seen = false;
      reinitialise_serial_port(state);
    }
    receive(state);
    show_queued(state);
  }

  if (in_background) dos.schedule_background_run(kNextRunTicks);
}

}  // namespace kestran
