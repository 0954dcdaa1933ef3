// The modem initialisation: port set-up from the configuration, then the AT command
// dialogue with its progress box.
//
// Only the reset's send and the two replies that matter (the answer to "AT" and the
// last line after the Caller-ID command) decide the outcome; the other steps are
// carried out and shown whatever the modem says. A device that fails on the way (an
// unplugged USB modem) ends the dialogue as a failure at the next step.
#include "modem/modem_init.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "modem/modem_types.h"
#include "ui/boxes.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr int kFirstPrintable = 32;

constexpr int kResetWaitMs = 1000;
constexpr int kStepWaitMs = 500;
constexpr int kReplyByteWaitMs = 500;

constexpr std::string_view kInitializingModem = "INITIALIZING MODEM";
constexpr std::string_view kCallerIdEnabled = "CallerID Successfully Enabled";
constexpr std::string_view kOk = "OK";

constexpr std::string_view kResetCommand = "AT Z";
constexpr std::string_view kAttentionCommand = "AT";
constexpr std::string_view kEchoOffCommand = "AT E";
constexpr std::string_view kHangUpCommand = "AT H";
constexpr std::string_view kCommandStart = "AT ";
constexpr std::size_t kCallerIdCommandCapacity = 11;

constexpr std::string_view kSendingReset = "Sending  : AT Z";
constexpr std::string_view kSendingEchoOff = "Sending  : AT E";
constexpr std::string_view kSendingHangUp = "Sending  : AT H";
constexpr std::string_view kSendingStart = "Sending  : AT ";
// A reply is shown after "Received : "; the boxes of the later steps start with
// "Received :", without the blank.
constexpr std::string_view kReceivedStart = "Received : ";
constexpr std::string_view kReceivedNothing = "Received :";

void show_progress(Ui& ui, std::string_view sending, std::string_view received) {
  progress_box(ui, kStatusScreenTitle, kInitializingModem, sending, received);
}

// Every further line the modem sends, each in the progress box under `sending`.
void show_each_reply(Modem& modem, Ui& ui, SerialPort& serial, std::string_view sending) {
  while (read_reply(modem, ui, serial)) {
    show_progress(ui, sending, std::string(kReceivedStart).append(modem.reply_line()));
  }
}

bool device_failed(SerialPort& serial) {
  return serial.com_failure().has_value();
}

// True when the modem is in Caller-ID reporting mode afterwards.
bool run_dialogue(Modem& modem, const Configuration& config, Ui& ui, SerialPort& serial) {
  show_progress(ui, kSendingReset, kReceivedStart);
  if (send_command(serial, kResetCommand) < 0 || device_failed(serial)) {
    return false;
  }
  ui.delay_ms(kResetWaitMs);
  show_each_reply(modem, ui, serial, kSendingReset);
  if (device_failed(serial)) {
    return false;
  }

  // The answer to "AT" (or its echo) only has to exist; it is not shown.
  send_command(serial, kAttentionCommand);
  ui.delay_ms(kStepWaitMs);
  if (!read_reply(modem, ui, serial)) {
    return false;
  }

  show_progress(ui, kSendingEchoOff, kReceivedNothing);
  send_command(serial, kEchoOffCommand);
  ui.delay_ms(kStepWaitMs);
  show_each_reply(modem, ui, serial, kSendingEchoOff);
  if (device_failed(serial)) {
    return false;
  }

  ui.delay_ms(kStepWaitMs);
  send_command(serial, kHangUpCommand);
  show_progress(ui, kSendingHangUp, kReceivedNothing);
  show_each_reply(modem, ui, serial, kSendingHangUp);
  if (device_failed(serial)) {
    return false;
  }

  const std::string_view callerid_command = config.callerid_command();
  send_callerid_command(serial, callerid_command);
  const std::string sending = std::string(kSendingStart).append(callerid_command);
  show_progress(ui, sending, kReceivedNothing);
  ui.delay_ms(kStepWaitMs);
  modem.clear_reply_line();
  show_each_reply(modem, ui, serial, sending);
  if (device_failed(serial) || !reply_is_ok(modem)) {
    return false;
  }

  message_box(ui, kStatusScreenTitle, kCallerIdEnabled, kPressAnyKeyOrWait);
  return true;
}

// The port set up from the configuration, then the dialogue.
ModemInitResult initialise(Modem& modem, Configuration& config, Ui& ui, SerialPort& serial) {
  ui.attributes = config.load_configuration(ui.video().mode);

  modem.failure.reset();
  modem.stopped_by_key = false;
  if (const auto error = serial.com_open(config.port_record())) {
    modem.failure = error;
    message_box(ui, kStatusScreenTitle, error->message(), kPressAnyKey);
    beep(ui);
    ui.read_key();
    modem.init_failed = true;
    return ModemInitResult::kFailed;
  }
  serial.com_set_buffer(kReceiveQueueCapacity);
  serial.com_set_control(kModemControlDtrRts);
  serial.com_set_line(config.baud_divisor(), kLineControl7E1);
  serial.com_reset();
  serial.com_enable_receive();

  modem.init_failed = false;
  bool succeeded = false;
  if (config.record.modem_type == kDirectModemType) {
    // The device reports calls by itself; all it needs is the port.
    succeeded = !device_failed(serial);
    if (succeeded) {
      message_box(ui, kStatusScreenTitle, kCallerIdEnabled, kPressAnyKeyOrWait);
    }
  } else {
    succeeded = run_dialogue(modem, config, ui, serial);
  }
  if (succeeded) return ModemInitResult::kReady;
  modem.init_failed = true;
  modem.failure = serial.com_failure();
  modem.stopped_by_key = !modem.failure && ui.key_ready();
  return ModemInitResult::kFailed;
}

}  // namespace

void Modem::set_reply_line(std::string_view line) {
  reply_length_ = std::min(line.size(), reply_.size());
  std::memcpy(reply_.data(), line.data(), reply_length_);
}

ModemInitResult modem_init(Modem& modem, Configuration& config, Ui& ui, SerialPort& serial) {
  // The modem's replies are the dialogue's: no background task may take them.
  const EventLoop::Pause dialogue_owns_port(ui.event_loop());
  try {
    return initialise(modem, config, ui, serial);
  } catch (const PauseGivenUp&) {
    // The copy is being removed: its port goes, and the dialogue with it.
    modem.init_failed = true;
    modem.failure.reset();
    modem.stopped_by_key = false;
    return ModemInitResult::kFailed;
  }
}

int send_command(SerialPort& serial, std::string_view text, int timeout_ticks) {
  for (const char character : text) {
    if (serial.com_send(static_cast<std::uint8_t>(character), timeout_ticks) < 0) {
      break;
    }
  }
  return serial.com_send(kCarriageReturn, timeout_ticks);
}

int send_callerid_command(SerialPort& serial, std::string_view command) {
  std::array<char, kCommandStart.size() + kCallerIdCommandCapacity> text{};
  const std::string_view cut = command.substr(0, kCallerIdCommandCapacity);
  std::size_t length = 0;
  for (const char c : kCommandStart) text[length++] = c;
  for (const char c : cut) text[length++] = c;
  return send_command(serial, std::string_view(text.data(), length));
}

bool read_reply(Modem& modem, Ui& ui, SerialPort& serial) {
  std::array<char, kReplyLineCapacity> collected{};
  std::size_t length = 0;
  for (;;) {
    ui.delay_ms(kReplyByteWaitMs);
    const int byte = serial.com_receive();
    if (byte < 0) {
      return false;
    }
    if (byte == kCarriageReturn && length > 0) {
      modem.set_reply_line({collected.data(), length});
      return true;
    }
    if (byte < kFirstPrintable) {
      continue;
    }
    if (length < collected.size()) {
      collected[length++] = static_cast<char>(byte);
    }
  }
}

bool reply_is_ok(const Modem& modem) {
  return modem.reply_line() == kOk;
}

}  // namespace kestran
