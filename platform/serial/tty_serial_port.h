// The serial port on a Linux terminal device (termios). Port n is the device
// behind a file or link named `COMn` in the program directory (a USB modem is
// `ln -s /dev/ttyUSB0 COM1`), else /dev/ttyS{n-1}. The device is held under its
// UUCP lock and an flock(2) of its own while open, and its settings are put back
// as they were on close. A device another program holds with flock is refused
// ("in use"); one whose UUCP lock cannot be made (the lock directory missing or not
// writable) is used, and `com_warning` says so.
//
// Once `com_enable_receive` has run, the port is an input source of the program's
// wait: the wait polls the device itself and reads what has arrived into the
// receive queue, and `com_receive` reads the device when the queue is empty. Bytes
// move only while the queue has room: excess bytes wait in the kernel's buffer
// instead of being lost. A device that goes away while open (a USB modem
// unplugged, a pseudo-terminal's master closed) ends the wait it is heard in; from
// then on `com_failure` says which device and why, `com_receive` gives
// kNoByteWaiting and `com_send` fails at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/input_source.h"
#include "platform/platform_error.h"
#include "platform/serial.h"
#include "platform/serial/uucp_lock.h"

namespace kestran {

class TtySerialPort final : public SerialPort, public InputSource {
 public:
  explicit TtySerialPort(std::string program_directory,
                         std::string lock_directory = kDefaultLockDirectory);
  ~TtySerialPort() override;
  TtySerialPort(const TtySerialPort&) = delete;
  TtySerialPort& operator=(const TtySerialPort&) = delete;

  std::optional<PlatformError> com_open(const PortRecord& port) override;
  void com_set_buffer(int capacity) override;
  void com_set_control(int modem_control) override;
  void com_set_line(int divisor, int line_control) override;
  void com_reset() override;
  void com_enable_receive() override;
  // 0 when the device took the byte; -1 when it had no room for it within the
  // ticks; -2 when the port is closed or the device has failed.
  int com_send(std::uint8_t byte, int timeout_ticks) override;
  int com_receive() override;
  int com_receive_queued() override;
  bool com_has_queued() override;
  void com_close() override;
  std::optional<PlatformError> com_failure() override;
  // "<device>: not locked: ..." when the device is used without its UUCP lock.
  std::optional<PlatformError> com_warning() override;

  // The device while receiving, for the program's wait (platform/input_source.h).
  PollRequest poll_request() override;
  void take_ready(short revents) override;

  // The device that port `port_number` (1-4) stands for: the `COMn` entry of the
  // program directory with its links resolved, else /dev/ttyS{n-1}.
  std::string device_for_port(int port_number) const;

  // The open device, empty while closed.
  const std::string& device_path() const;

  // The UUCP lock file held while open (empty when closed, or when the lock
  // directory cannot hold locks).
  const std::string& lock_path() const;

  struct State;  // the implementation's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestran
