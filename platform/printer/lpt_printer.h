// The printer ports of this machine. LPT1 to LPT4 are, in this order:
//   - an entry of that name in the program directory: a printer device (usually a
//     link to /dev/usb/lp0 or /dev/lp0), a FIFO or a regular file, which receives
//     the report's bytes as they are (code page 437); a file is appended to;
//   - a queue of the system's printing service (when built with libcups): LPT1 is
//     the user's default destination, LPT2 to LPT4 the queues of those names;
//   - otherwise not installed.
// The choice is made afresh for every report, when the program asks for the port's
// address; the device or file is open from then until the job ends.
//
// A device or FIFO is written without waiting: what it does not take is held, and
// the report waits for it through the program's wait (`printer_held_bytes`), so
// calls are logged meanwhile. A port that takes no byte for 10 seconds times out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/printer.h"
#include "platform/printer/print_queue.h"
#include "platform/unique_fd.h"

namespace kestran {

// A Linux printer driver's LPGETSTATUS answer as the status byte: selected and out
// of paper as the printer reports them. Busy is left to the driver, which waits
// for the printer itself (a USB printer does not report it), and so is the error
// line, which the program does not test.
std::uint8_t status_from_lp_status(int lp_status);

// Finds the print queue of a port (0-3), or gives the reason there is none.
using PrintQueueFinder = std::function<std::unique_ptr<PrintQueue>(int port, PlatformError& why)>;

class LptPrinter final : public Printer {
 public:
  // Queues are found as `lp` finds them, unless a test hands in its own finder.
  LptPrinter(std::string program_directory, Clock& clock, PrintQueueFinder find_queue = {});
  ~LptPrinter() override;
  LptPrinter(const LptPrinter&) = delete;
  LptPrinter& operator=(const LptPrinter&) = delete;

  std::uint16_t printer_address(int port) override;
  std::uint8_t printer_init(int port) override;
  std::uint8_t printer_status(int port) override;
  std::uint8_t printer_write(int port, std::uint8_t byte) override;
  HeldBytes printer_held_bytes(int port, bool all) override;
  void printer_while_waiting(const PrinterWaiting& waiting) override;
  void printer_end_job(int port) override;
  std::optional<PlatformError> printer_failure(int port) override;

  // The name of a port in the program directory and for the printing service.
  static std::string port_name(int port);

 private:
  enum class Kind : std::uint8_t { kNone, kDevice, kStream, kQueue };
  struct Port {
    Kind kind = Kind::kNone;
    UniqueFd fd;
    std::string what;  // the device or file, as the user should read it
    std::vector<std::uint8_t> pending;
    bool timed_out = false;
    // Since when the device or FIFO has taken none of the pending bytes.
    std::optional<std::int64_t> held_since_ms;
    std::optional<PlatformError> failure;
    std::unique_ptr<PrintQueue> queue;
  };

  Port* port_at(int port);
  void close_port(Port& port);
  bool open_entry(Port& port, const std::string& path, const std::string& name);
  void open_queue(Port& port, int number);
  std::uint8_t device_status(Port& port);
  void flush(Port& port);

  std::string program_directory_;
  Clock& clock_;
  PrintQueueFinder find_queue_;
  PrinterWaiting waiting_;
  std::vector<Port> ports_;
};

}  // namespace kestran
