// Opening the serial port and taking the modem through its initialisation
// dialogue: reset, attention, echo off, hang up, then the Caller-ID command, each
// step shown in the progress box. The dialogue's outcome and the modem's last reply
// line are kept in a `Modem` that the callers own.
//
// Timing is the PC's: every wait goes through `Ui::delay_ms`, so a key waiting in
// the keyboard queue ends every wait at once (and stays there for the caller), and
// reading a reply costs half a second per byte. In a monitor, a stop signal gives
// the dialogue up at its next wait (`StopRequested` is thrown out of it), so that a
// modem that does not answer never holds up the monitor's end; a removal of the
// copy (`EventLoop::give_up_pause`) ends it as failed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/configuration.h"
#include "platform/serial.h"
#include "ui/ui.h"

namespace kestran {

inline constexpr int kReplyLineCapacity = 79;

// What the callers of `modem_init` show when it fails.
inline constexpr std::string_view kModemInitFailedText = "MODEM INITIALIZATION FAILED!!!";

// How the last `modem_init` ended.
enum class ModemInitResult : std::uint8_t {
  kReady,   // the port is open and the modem reports calls
  kFailed,  // the port would not open, or the modem did not answer as it should
};

// The dialogue's state that outlives it.
class Modem {
 public:
  // Set when the last `modem_init` failed; the setup screen clears it after its test.
  bool init_failed = false;
  // The system's words for that failure: the port that would not open, or the
  // device that failed during the dialogue. Empty when the modem just did not
  // answer as it should.
  std::optional<PlatformError> failure;
  // The dialogue failed with a key waiting: the user stopped it (" PRESS ANY KEY
  // TO ABORT "), and the modem may be well.
  bool stopped_by_key = false;

  // The last complete line the modem sent, at most 79 characters.
  std::string_view reply_line() const { return {reply_.data(), reply_length_}; }
  void set_reply_line(std::string_view line);  // cut to the capacity
  void clear_reply_line() { reply_length_ = 0; }

 private:
  std::array<char, kReplyLineCapacity> reply_{};
  std::size_t reply_length_ = 0;
};

// Loads the configuration afresh, opens and sets up the port, and runs the dialogue
// (none for the "Direct (External Device)" type). Gives how it ended, and leaves
// whether it failed in `init_failed`. The
// port stays open either way (except when it could not be opened, which is shown in
// a message box); the last box shown stays on the screen for the caller.
ModemInitResult modem_init(Modem& modem, Configuration& config, Ui& ui, SerialPort& serial);

// Sends the text's characters, stopping at the first that times out, then a
// carriage return in every case; gives the carriage return's result (negative: the
// transmitter timed out). Each byte waits at most `timeout_ticks` for room; with 0
// a full transmitter fails at once instead of waiting.
int send_command(SerialPort& serial, std::string_view text, int timeout_ticks = kSendTimeoutTicks);

// Sends "AT <command>" (the command cut to its field's capacity, 11 characters)
// and the carriage return, as `send_command` does; nothing is allocated, so the
// background routine may send it too.
int send_callerid_command(SerialPort& serial, std::string_view command);

// Waits for one reply line: true when a complete line became the reply line, false
// when no more bytes came (a partial line is dropped, the reply line kept).
bool read_reply(Modem& modem, Ui& ui, SerialPort& serial);

// True when the reply line is exactly "OK".
bool reply_is_ok(const Modem& modem);

}  // namespace kestran
