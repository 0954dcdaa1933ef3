// The simulated printer: scripted status answers and the bytes received.
#include "platform/sim/simulated_printer.h"

namespace kestran {

namespace {

// The address the PC's BIOS data area gives LPT1 on most machines.
constexpr std::uint16_t kSimulatedPortAddress = 0x378;

}  // namespace

std::uint8_t SimulatedPrinter::next_status() {
  if (!script_.empty() && printed_.size() >= script_.front().after_bytes) {
    const std::uint8_t status = script_.front().status;
    script_.pop_front();
    return status;
  }
  return kPrinterReady;
}

std::uint16_t SimulatedPrinter::printer_address(int port) {
  last_port_ = port;
  return port == installed_port_ ? kSimulatedPortAddress : 0;
}

std::uint8_t SimulatedPrinter::printer_init(int port) {
  last_port_ = port;
  ++init_count_;
  return next_status();
}

std::uint8_t SimulatedPrinter::printer_status(int port) {
  last_port_ = port;
  ++status_count_;
  return next_status();
}

std::uint8_t SimulatedPrinter::printer_write(int port, std::uint8_t byte) {
  last_port_ = port;
  printed_.push_back(static_cast<char>(byte));
  return kPrinterReady;
}

void SimulatedPrinter::printer_end_job(int port) {
  last_port_ = port;
  ++jobs_ended_;
  if (failure_at_end_) failure_ = failure_at_end_;
}

std::optional<PlatformError> SimulatedPrinter::printer_failure(int port) {
  last_port_ = port;
  return failure_;
}

}  // namespace kestran
