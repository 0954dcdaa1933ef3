// The serial port as the program uses it: the driver operations of a PC serial
// card (`com_open` ... `com_close`), built on the system's own serial interface.
// Received bytes wait in a receive queue of fixed capacity; a byte that arrives while
// it is full waits in the system's buffer instead of being lost.
//
// Ports are numbered 1 to 4 (COM1-COM4); the UART address and IRQ of the PC only
// select the port. Device failures (no such device, no permission, locked by another
// program, unplugged) are values, never exceptions or crashes.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform_error.h"

namespace kestran {

// What the program hands the driver when it opens a port.
struct PortRecord {
  int port_number = 1;                 // 1-4, from the `com_port` digit
  std::uint16_t uart_address = 0x3FA;  // UART base + 2, as the PC driver is given it
  int irq = 4;
};

inline constexpr int kReceiveQueueCapacity = 230;
inline constexpr int kNoByteWaiting = -1;
// What the program always programs: DTR and RTS raised; 7 data bits, even parity,
// 1 stop bit; and how long one byte may take to go out (99 ticks, about 5.4 s).
inline constexpr int kModemControlDtrRts = 0x03;
inline constexpr int kLineControl7E1 = 0x1A;
inline constexpr int kSendTimeoutTicks = 99;

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens and locks the port's device. An error names the device and the reason.
  virtual std::optional<PlatformError> com_open(const PortRecord& port) = 0;
  // Sets the receive queue's capacity in bytes (the program passes 230).
  virtual void com_set_buffer(int capacity) = 0;
  // Modem control lines: bit 0 DTR, bit 1 RTS (the program passes 3).
  virtual void com_set_control(int modem_control) = 0;
  // Speed as the divisor of 115200, and the PC line-control byte (0x1A: 7E1).
  virtual void com_set_line(int divisor, int line_control) = 0;
  // Drops anything pending in the device, as reading a UART's registers clears it.
  virtual void com_reset() = 0;
  // Starts receiving into the queue.
  virtual void com_enable_receive() = 0;
  // Sends one byte; a negative result when `timeout_ticks` timer ticks pass first.
  virtual int com_send(std::uint8_t byte, int timeout_ticks) = 0;
  // The oldest received byte (0-255), or kNoByteWaiting; never waits.
  virtual int com_receive() = 0;
  // The oldest byte the program's wait has already taken in, or kNoByteWaiting;
  // never reads the device. For a reader in the event loop, whose wait reads the
  // device when it has something: asking it again after each wake would only be
  // told there is nothing.
  virtual int com_receive_queued() { return com_receive(); }
  // True while com_receive_queued has a byte to give; looks at memory only.
  virtual bool com_has_queued() = 0;
  // Closes the port, drops DTR and RTS, releases the lock. Harmless when closed.
  virtual void com_close() = 0;
  // The failure that ended an open port (device gone, I/O error), if any.
  virtual std::optional<PlatformError> com_failure() = 0;
  // What the user should know about the port opened last although it works, such as
  // that it could not be locked against other programs; kept until the next open.
  virtual std::optional<PlatformError> com_warning() { return std::nullopt; }
};

}  // namespace kestran
