// The simulated PC the tests run the program on: an in-memory 80x25 screen read
// cell by cell, a keyboard whose scripted keys fall due at given times, a virtual
// clock, a speaker that records what it was asked to play, and a scripted serial
// port that delivers modem bytes at given times and records every byte sent.
//
// Time is virtual: `wait_for_input` jumps straight to the next moment something
// happens (a key or a modem byte falls due) or the wait ends, so a 120-second
// countdown runs in microseconds and exactly. Waiting forever with nothing
// scripted is a test bug and throws `SimulationExhausted`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/simulated_printer.h"

namespace kestran {

class SimulationExhausted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SoundEvent {
  enum class Kind : std::uint8_t { kBell, kSpeakerOn, kSpeakerOff };
  Kind kind;
  int frequency_hz;  // for kSpeakerOn
  std::int64_t at_ms;
  friend bool operator==(const SoundEvent&, const SoundEvent&) = default;
};

// A tone as heard: its frequency and how long the speaker was on.
struct Tone {
  int frequency_hz;
  std::int64_t duration_ms;
  friend bool operator==(const Tone&, const Tone&) = default;
};

// Virtual time in milliseconds, shared by the simulated devices.
class VirtualTime {
 public:
  std::int64_t now_ms() const { return now_ms_; }
  void advance_to(std::int64_t ms) { now_ms_ = std::max(now_ms_, ms); }

 private:
  std::int64_t now_ms_ = 0;
};

class SimulatedSerial final : public SerialPort {
 public:
  explicit SimulatedSerial(VirtualTime& time) : time_(time) {}

  // Script: bytes that arrive at a virtual time.
  void deliver(std::string_view bytes, std::int64_t at_ms);
  // Script: a reply hook called with each command line the program sends (the
  // bytes before a carriage return), to answer like a modem would.
  void on_command(std::function<void(const std::string& command)> responder) {
    responder_ = std::move(responder);
  }
  // Script: com_open fails with this error.
  void fail_open(PlatformError error) { open_error_ = std::move(error); }
  // Script: com_open succeeds with this warning.
  void warn_on_open(PlatformError warning) { warning_ = std::move(warning); }
  // Script: the transmitter never empties, so every com_send times out.
  void jam_transmitter() { transmitter_jammed_ = true; }

  // What the program did.
  const std::string& sent() const { return sent_; }
  bool is_open() const { return open_; }
  int open_count() const { return open_count_; }
  const PortRecord& port() const { return port_; }
  int divisor() const { return divisor_; }
  int line_control() const { return line_control_; }
  int modem_control() const { return modem_control_; }
  int buffer_capacity() const { return buffer_capacity_; }
  bool receiving() const { return receiving_; }

  // When the next scripted byte arrives after `now_ms`. Bytes that have arrived but
  // wait unread do not end a wait: like the serial port's wake-up, a wait ends when
  // new bytes come in, not while old ones lie in the queue.
  std::optional<std::int64_t> next_arrival_after(std::int64_t now_ms) const;

  std::optional<PlatformError> com_open(const PortRecord& port) override;
  void com_set_buffer(int capacity) override { buffer_capacity_ = capacity; }
  void com_set_control(int modem_control) override { modem_control_ = modem_control; }
  void com_set_line(int divisor, int line_control) override;
  void com_reset() override;
  void com_enable_receive() override { receiving_ = true; }
  int com_send(std::uint8_t byte, int timeout_ticks) override;
  int com_receive() override;
  bool com_has_queued() override;
  void com_close() override;
  std::optional<PlatformError> com_failure() override { return failure_; }
  std::optional<PlatformError> com_warning() override { return warning_; }

  // Script: the device fails while open (an unplugged USB modem).
  void fail_while_open(PlatformError error) { failure_ = std::move(error); }

 private:
  struct Arrival {
    std::int64_t at_ms;
    std::uint8_t byte;
  };
  VirtualTime& time_;
  std::deque<Arrival> arrivals_;
  std::function<void(const std::string&)> responder_;
  std::optional<PlatformError> open_error_;
  std::optional<PlatformError> failure_;
  std::optional<PlatformError> warning_;
  bool transmitter_jammed_ = false;
  std::string sent_;
  std::string command_line_;
  bool open_ = false;
  bool receiving_ = false;
  int open_count_ = 0;
  PortRecord port_{};
  int divisor_ = 0;
  int line_control_ = 0;
  int modem_control_ = 0;
  int buffer_capacity_ = 0;
};

// The DOS of a PC: each answer as a test sets it; every scheduled run is kept.
class SimulatedDos final : public DosServices {
 public:
  bool dos_busy = false;                     // wait_dos_free gives false: the ticks pass first
  bool windows_active = false;               // what windows_enhanced_active gives
  bool shell_current = false;                // what shell_is_current gives
  std::vector<std::int32_t> scheduled_runs;  // ticks of every schedule_background_run

  bool wait_dos_free(int /*ticks*/) override { return !dos_busy; }
  bool windows_enhanced_active() override { return windows_active; }
  bool shell_is_current() override { return shell_current; }
  void schedule_background_run(std::int32_t ticks) override { scheduled_runs.push_back(ticks); }
};

// A resident copy whose answers a test sets; every removal is counted.
class SimulatedResident final : public ResidentServices {
 public:
  bool resident_copy = false;  // what find_resident_copy gives
  bool removable = true;       // whether remove_resident_copy removes a resident copy
  int removals = 0;
  std::optional<std::string> status;  // what resident_status gives

  bool find_resident_copy() override { return resident_copy; }
  std::optional<std::string> resident_status() override { return status; }
  bool remove_resident_copy() override {
    ++removals;
    if (!resident_copy || !removable) return false;
    resident_copy = false;
    return true;
  }
};

class SimulatedPc final : public Display,
                          public Keyboard,
                          public Clock,
                          public Sound,
                          public Calendar {
 public:
  SimulatedPc();

  Platform& platform() { return platform_; }
  SimulatedSerial& serial() { return serial_; }
  SimulatedDos& dos() { return dos_; }
  SimulatedResident& resident() { return resident_; }
  SimulatedPrinter& printer() { return printer_; }

  // Display.
  TextScreen& screen() override { return screen_; }
  VideoState video_state() override;
  void set_video_mode(int mode) { video_mode_ = mode; }
  // A display of this many rows (25 unless told), such as the 24 of most terminals.
  void set_display_rows(int rows) { display_rows_ = rows; }

  // Keyboard script: keys that fall due at a virtual time (now by default).
  void press(KeyCode key, std::int64_t at_ms);
  void press(KeyCode key) { press(key, time_.now_ms()); }
  // Types each character of the text as its key (letters, digits, blanks).
  void type(std::string_view text, std::int64_t at_ms);
  void type(std::string_view text) { type(text, time_.now_ms()); }
  std::size_t keys_left() const { return keys_.size(); }

  bool key_ready() override;
  KeyCode take_key() override;

  // Clock.
  std::int64_t now_ms() override { return time_.now_ms(); }
  // Real descriptors (a test's socket) are looked at without sleeping: one that is
  // ready ends the wait at once, before any virtual time passes.
  void wait_watching(int ms, std::span<WatchedDescriptor> descriptors) override;
  // Extra inputs whose next event should end a wait (besides keys and the serial port).
  void add_input_source(std::function<std::optional<std::int64_t>()> next_due_ms);

  // Sound.
  void bell() override { sounds_.push_back({SoundEvent::Kind::kBell, 0, time_.now_ms()}); }
  void speaker_on(int frequency_hz) override {
    sounds_.push_back({SoundEvent::Kind::kSpeakerOn, frequency_hz, time_.now_ms()});
  }
  void speaker_off() override {
    sounds_.push_back({SoundEvent::Kind::kSpeakerOff, 0, time_.now_ms()});
  }
  const std::vector<SoundEvent>& sounds() const { return sounds_; }
  int bells() const;
  // The tones played, each with the time the speaker was on.
  std::vector<Tone> tones() const;
  void clear_sounds() { sounds_.clear(); }

  // Calendar: the local date and time stand still unless a test sets them.
  LocalDateTime local_now() override { return local_time_; }
  void set_local_time(const LocalDateTime& local_time) { local_time_ = local_time; }

  // Screen reading for tests: the characters of a row span, as CP437 bytes.
  std::string text_at(int column, int row, int length) const;
  std::uint8_t attribute_at(int column, int row) const { return screen_.at(column, row).attribute; }

 private:
  struct ScriptedKey {
    std::int64_t at_ms;
    KeyCode key;
  };
  std::optional<std::int64_t> next_input_due() const;

  TextScreen screen_{};
  int video_mode_ = kVideoModeText80Colour;
  int display_rows_ = kScreenRows;
  std::deque<ScriptedKey> keys_;
  VirtualTime time_;
  std::vector<std::function<std::optional<std::int64_t>()>> input_sources_;
  std::vector<SoundEvent> sounds_;
  SimulatedSerial serial_;
  LocalDateTime local_time_{};
  SimulatedDos dos_;
  SimulatedResident resident_;
  SimulatedPrinter printer_;
  Platform platform_;
};

// The BIOS key code a US keyboard gives for a printable character.
KeyCode key_for_character(char character);

}  // namespace kestran
