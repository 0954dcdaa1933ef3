// The simulated PC: virtual time, scripted keys and modem bytes, recorded sound.
#include "platform/sim/simulated_pc.h"

#include <algorithm>
#include <limits>

#include "platform/descriptor_poll.h"
#include "platform/us_keyboard.h"

namespace kestran {
namespace {

// Ends a command line in com_send: the bytes before it go to the responder.
constexpr std::uint8_t kCarriageReturn = 13;

// An empty value means that nothing is due, so it loses to a real time; only two empty values give
// an empty result.
std::optional<std::int64_t> earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// --- serial port -----------------------------------------------------------

void SimulatedSerial::deliver(std::string_view bytes, std::int64_t at_ms) {
  // Keep arrivals in time order; bytes scheduled for the same moment keep their order.
  auto position = std::upper_bound(arrivals_.begin(), arrivals_.end(), at_ms,
                                   [](std::int64_t t, const Arrival& a) { return t < a.at_ms; });
  // The new arrivals go in with one insert: inserting into a deque invalidates its iterators, so
  // `position` could not be used again for a second byte.
  std::vector<Arrival> added;
  added.reserve(bytes.size());
  for (char c : bytes) added.push_back({at_ms, static_cast<std::uint8_t>(c)});
  arrivals_.insert(position, added.begin(), added.end());
}

std::optional<std::int64_t> SimulatedSerial::next_arrival_after(std::int64_t now_ms) const {
  if (!open_ || !receiving_) return std::nullopt;
  // The comparison is strict, so a byte due exactly at `now_ms` counts as arrived. With arrivals
  // at 100, 100 and 250 and the clock at 100, the answer is 250.
  const auto next = std::upper_bound(arrivals_.begin(), arrivals_.end(), now_ms,
                                     [](std::int64_t t, const Arrival& a) { return t < a.at_ms; });
  if (next == arrivals_.end()) return std::nullopt;
  return next->at_ms;
}

std::optional<PlatformError> SimulatedSerial::com_open(const PortRecord& port) {
  // A refused open changes nothing: the port record, the open state and the open count stay as
  // they were.
  if (open_error_) return open_error_;
  port_ = port;
  open_ = true;
  ++open_count_;
  // A device failure lasts until the next successful open. Receiving is not switched on here;
  // com_receive gives no bytes until com_enable_receive is called.
  failure_.reset();
  return std::nullopt;
}

void SimulatedSerial::com_set_line(int divisor, int line_control) {
  divisor_ = divisor;
  line_control_ = line_control;
}

void SimulatedSerial::com_reset() {
  // Bytes that have already arrived are what a UART would hold; they are dropped.
  const std::int64_t now = time_.now_ms();
  while (!arrivals_.empty() && arrivals_.front().at_ms <= now) arrivals_.pop_front();
}

int SimulatedSerial::com_send(std::uint8_t byte, int timeout_ticks) {
  if (!open_ || transmitter_jammed_ || failure_) {
    // The time-out runs out on the virtual clock, as it would on a stuck UART.
    time_.advance_to(time_.now_ms() + ms_from_ticks(timeout_ticks));
    return -1;
  }
  sent_.push_back(static_cast<char>(byte));
  if (byte == kCarriageReturn) {
    // The line is copied and cleared before the hook runs, so a hook that itself sends bytes
    // starts a new command and does not alter the one it was given.
    const std::string command = command_line_;
    command_line_.clear();
    if (responder_) responder_(command);
  } else {
    command_line_.push_back(static_cast<char>(byte));
  }
  return 0;
}

int SimulatedSerial::com_receive() {
  if (!open_ || !receiving_ || failure_) return kNoByteWaiting;
  // The queue is in time order, so if the front byte is not yet due, none behind it is.
  if (arrivals_.empty() || arrivals_.front().at_ms > time_.now_ms()) return kNoByteWaiting;
  const std::uint8_t byte = arrivals_.front().byte;
  arrivals_.pop_front();
  return byte;
}

bool SimulatedSerial::com_has_queued() {
  return open_ && receiving_ && !failure_ && !arrivals_.empty() &&
         arrivals_.front().at_ms <= time_.now_ms();
}

// Scripted arrivals stay in the queue across a close; after opening again they can be read once
// receiving is enabled.
void SimulatedSerial::com_close() {
  open_ = false;
  receiving_ = false;
  modem_control_ = 0;
}

// --- the PC ----------------------------------------------------------------

SimulatedPc::SimulatedPc()
    : serial_(time_), platform_{*this, *this, *this,     *this,   serial_,
                                *this, dos_,  resident_, printer_} {}

VideoState SimulatedPc::video_state() {
  VideoState state;
  state.mode = video_mode_;
  state.height = display_rows_;
  state.cursor_column = screen_.cursor.column;
  state.cursor_row = screen_.cursor.row;
  return state;
}

// A key goes behind those already scripted for the same moment, which keeps the text of `type` in
// order although its keys all share one time.
void SimulatedPc::press(KeyCode key, std::int64_t at_ms) {
  auto position =
      std::upper_bound(keys_.begin(), keys_.end(), at_ms,
                       [](std::int64_t t, const ScriptedKey& k) { return t < k.at_ms; });
  keys_.insert(position, ScriptedKey{at_ms, key});
}

void SimulatedPc::type(std::string_view text, std::int64_t at_ms) {
  for (char c : text) press(bios_key_for_character(static_cast<std::uint8_t>(c)), at_ms);
}

bool SimulatedPc::key_ready() {
  return !keys_.empty() && keys_.front().at_ms <= time_.now_ms();
}

KeyCode SimulatedPc::take_key() {
  if (!key_ready()) throw SimulationExhausted("take_key with no key waiting");
  const KeyCode key = keys_.front().key;
  keys_.pop_front();
  return key;
}

void SimulatedPc::add_input_source(std::function<std::optional<std::int64_t>()> next_due_ms) {
  input_sources_.push_back(std::move(next_due_ms));
}

// The result may lie in the past, since a key stays at the front until taken; the serial port
// reports only moments still to come.
std::optional<std::int64_t> SimulatedPc::next_input_due() const {
  std::optional<std::int64_t> due;
  if (!keys_.empty()) due = keys_.front().at_ms;
  due = earliest(due, serial_.next_arrival_after(time_.now_ms()));
  for (const auto& source : input_sources_) due = earliest(due, source());
  return due;
}

void SimulatedPc::wait_watching(int ms, std::span<WatchedDescriptor> descriptors) {
  if (!descriptors.empty() && poll_descriptors_now(descriptors)) return;
  const std::optional<std::int64_t> due = next_input_due();
  if (due && *due <= time_.now_ms()) return;  // input is already waiting
  std::optional<std::int64_t> until;
  // A negative wait counts as zero; kWaitForever leaves `until` empty, so only scripted input can
  // end the wait. At time 1000 with a wait of 500, `until` is 1500, and a key due at 1200 moves
  // the clock to 1200 only.
  if (ms != kWaitForever) until = time_.now_ms() + std::max(ms, 0);
  const std::optional<std::int64_t> next = earliest(until, due);
  if (!next) throw SimulationExhausted("waiting for input forever, and nothing more is scripted");
  time_.advance_to(*next);
}

int SimulatedPc::bells() const {
  return static_cast<int>(std::count_if(sounds_.begin(), sounds_.end(), [](const SoundEvent& e) {
    return e.kind == SoundEvent::Kind::kBell;
  }));
}

// Pairs each speaker-off with the latest speaker-on before it: 440 Hz on at 100 and off at 350
// gives a tone of 250 ms. An off without an on is skipped, and a tone still sounding at the end is
// left out.
std::vector<Tone> SimulatedPc::tones() const {
  std::vector<Tone> result;
  const SoundEvent* on = nullptr;
  for (const SoundEvent& event : sounds_) {
    if (event.kind == SoundEvent::Kind::kSpeakerOn) {
      on = &event;
    } else if (event.kind == SoundEvent::Kind::kSpeakerOff && on != nullptr) {
      result.push_back({on->frequency_hz, event.at_ms - on->at_ms});
      on = nullptr;
    }
  }
  return result;
}

std::string SimulatedPc::text_at(int column, int row, int length) const {
  std::string text;
  // Cells are numbered row by row, so a span past the right edge continues on the next row: column
  // 78 of row 0 with length 4 reads two cells there and two of row 1. At the end of the screen the
  // text is cut short.
  for (int offset = row * kScreenColumns + column; length > 0 && offset < kScreenCells;
       ++offset, --length) {
    text.push_back(static_cast<char>(screen_.cells[static_cast<std::size_t>(offset)].character));
  }
  return text;
}

KeyCode key_for_character(char character) {
  return bios_key_for_character(static_cast<std::uint8_t>(character));
}

}  // namespace kestran
