// The simulated printer of the tests: one port that is installed or not, status
// bytes a test scripts (each answers one `printer_init` or `printer_status`, once
// enough bytes have been printed), and a record of every byte and job it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/printer.h"

namespace kestran {

class SimulatedPrinter final : public Printer {
 public:
  // Script: which port is installed (-1: none); LPT1 by default.
  void install_port(int port) { installed_port_ = port; }
  // Script: `status` answers the next status request made once at least
  // `after_bytes` bytes have been printed; scripted answers are used in order, and
  // without one the printer is ready.
  void script_status(std::uint8_t status, std::size_t after_bytes = 0) {
    script_.push_back({after_bytes, status});
  }
  // Script: the reason printer_failure gives.
  void fail_with(PlatformError error) { failure_ = std::move(error); }
  // Script: the job's last bytes fail when it ends; printer_failure gives why.
  void fail_when_job_ends(PlatformError error) { failure_at_end_ = std::move(error); }

  // What the program did.
  const std::string& printed() const { return printed_; }
  int init_count() const { return init_count_; }
  int status_count() const { return status_count_; }
  int jobs_ended() const { return jobs_ended_; }
  // The port of the last operation.
  int last_port() const { return last_port_; }
  std::size_t statuses_left() const { return script_.size(); }

  std::uint16_t printer_address(int port) override;
  std::uint8_t printer_init(int port) override;
  std::uint8_t printer_status(int port) override;
  std::uint8_t printer_write(int port, std::uint8_t byte) override;
  void printer_end_job(int port) override;
  std::optional<PlatformError> printer_failure(int port) override;

 private:
  struct ScriptedStatus {
    std::size_t after_bytes;
    std::uint8_t status;
  };
  std::uint8_t next_status();

  int installed_port_ = 0;
  std::deque<ScriptedStatus> script_;
  std::optional<PlatformError> failure_;
  std::optional<PlatformError> failure_at_end_;
  std::string printed_;
  int init_count_ = 0;
  int status_count_ = 0;
  int jobs_ended_ = 0;
  int last_port_ = -1;
};

}  // namespace kestran
