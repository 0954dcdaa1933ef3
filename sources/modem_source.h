// The modem on the serial port as the receiver's source: the bytes its driver has
// queued, handed over one at a time, and the port's failure when the modem has
// gone. Its initialisation dialogue is the run mode's, before the receiver runs.
#pragma once

#include <optional>
#include <string>

#include "platform/serial.h"
#include "sources/call_source.h"

namespace kestran {

class ModemSource final : public CallSource {
 public:
  explicit ModemSource(SerialPort& serial) : serial_(serial) {}

  void start_receiving() override { serial_.com_enable_receive(); }
  std::optional<SourceReport> next_report() override;
  bool has_report() override { return serial_.com_has_queued(); }
  std::optional<PlatformError> failure() override { return serial_.com_failure(); }
  // "NOT LOCKED: <device>" when the port could not be locked: the modem may be
  // shared with another program unawares.
  std::optional<std::string> waiting_reason() override;
  std::string description() const override { return "the modem"; }

 private:
  SerialPort& serial_;
};

}  // namespace kestran
