// The serial port on a Linux terminal device (termios). Port n is the device
// behind a file or link named `COMn` in the program directory (a USB modem is
// `ln -s /dev/ttyUSB0 COM1`), else /dev/ttyS{n-1}. The device is held under its
// UUCP lock and an flock(2) of its own while open, and its settings are put back
// as they were on close. A device another program holds with flock is refused
// ("in use"); one whose UUCP lock cannot be made (the lock directory missing or not
// writable) is used, and `com_warning` says so.
//
// A reader thread, started by `com_enable_receive`, moves bytes from the kernel
// into the receive queue, and only while the queue has room: excess bytes wait in
// the kernel's buffer instead of being lost. It signals `wake_fd` when bytes
// arrive, so the main loop's wait can end at once. A device that goes away while
// open (a USB modem unplugged, a pseudo-terminal's master closed) stops the
// reader; from then on `com_failure` says which device and why, `com_receive`
// gives kNoByteWaiting and `com_send` fails at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform_error.h"
#include "platform/serial.h"
#include "platform/serial/uucp_lock.h"

namespace kestran {

class TtySerialPort final : public SerialPort {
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
  void com_close() override;
  std::optional<PlatformError> com_failure() override;
  // "<device>: not locked: ..." when the device is used without its UUCP lock.
  std::optional<PlatformError> com_warning() override;

  // An eventfd that becomes readable when bytes arrive or the device fails, for the
  // main loop's poll. The same descriptor for the object's whole life. A waiter
  // reads its 8-byte counter to re-arm it; `com_receive` also clears it when it
  // finds the queue empty.
  int wake_fd() const;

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
