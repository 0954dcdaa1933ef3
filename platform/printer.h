// The printer ports LPT1 to LPT4 as the program uses them: the PC BIOS printer
// services, each given the port number 0-3, answering with the printer's status
// byte. On Linux a port is a printer device, a FIFO or a file in the program
// directory, or a queue of the system's printing service; the real implementation
// maps what the system reports onto the status bits below.
//
// A report is one job: the bytes between `printer_init` and `printer_end_job` belong
// together (a print queue receives them as one document). Failures are values: a
// port that cannot be used answers `printer_address` with 0, and `printer_failure`
// names the device or queue and the reason the status shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/platform_error.h"

namespace kestran {

inline constexpr int kPrinterPortCount = 4;  // LPT1-LPT4, numbered 0-3

// The status byte's bits that the program tests.
inline constexpr std::uint8_t kPrinterTimeout = 0x01;
inline constexpr std::uint8_t kPrinterIoError = 0x08;
inline constexpr std::uint8_t kPrinterSelected = 0x10;
inline constexpr std::uint8_t kPrinterOutOfPaper = 0x20;
inline constexpr std::uint8_t kPrinterAcknowledge = 0x40;
inline constexpr std::uint8_t kPrinterNotBusy = 0x80;
// What a printer that is on line, has paper and waits for bytes reports.
inline constexpr std::uint8_t kPrinterReady = kPrinterNotBusy | kPrinterSelected;
// A port that takes nothing (or a printing service that answers nothing) for this
// long times the job out.
inline constexpr int kPrinterTimeoutMs = 10000;

// Run now and then while a port waits inside a call it cannot leave (a printing
// service that does not answer): serves the program's other work for a moment.
// False gives the wait up; it may throw, and the port rethrows once the wait ends.
using PrinterWaiting = std::function<bool()>;

// Bytes a port holds because its device or FIFO takes no more for now, and how to
// wait for them: `fd` becomes writable once it can take some, and the port times
// out `wait_ms` from now unless it does. Nothing held: fd is -1.
struct HeldBytes {
  int fd = -1;
  int wait_ms = 0;
  bool any() const { return fd >= 0; }
};

class Printer {
 public:
  virtual ~Printer() = default;
  // Nonzero when the port is there (the PC gives its I/O address); 0: not installed.
  virtual std::uint16_t printer_address(int port) = 0;
  // Gets the printer ready for a report, and its status.
  virtual std::uint8_t printer_init(int port) = 0;
  virtual std::uint8_t printer_status(int port) = 0;
  // Sends one byte; gives the status after it.
  virtual std::uint8_t printer_write(int port, std::uint8_t byte) = 0;
  // Tries the held bytes again without waiting (`all`: also those still gathered
  // for one write, at the job's end) and says what is still held. A port that never
  // holds bytes (it writes or fails at once) keeps this default.
  virtual HeldBytes printer_held_bytes(int /*port*/, bool /*all*/) { return {}; }
  // What to run while a port waits inside a call; empty: nothing (the port still
  // times out). Kept until it is replaced.
  virtual void printer_while_waiting(const PrinterWaiting& /*waiting*/) {}
  // The report has ended (at its end or aborted): what was sent goes out as one job.
  virtual void printer_end_job(int port) = 0;
  // Why the port is not installed or the status shows a fault, in words naming the
  // device or queue; empty when the system gave no reason.
  virtual std::optional<PlatformError> printer_failure(int port) = 0;
};

}  // namespace kestran
