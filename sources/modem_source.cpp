// The serial port's bytes and state, as the receiver's source reads them.
#include "sources/modem_source.h"

#include <cstdint>
#include <string_view>

namespace kestran {
namespace {

constexpr std::string_view kNotLockedText = "NOT LOCKED: ";

}  // namespace

std::optional<SourceReport> ModemSource::next_report() {
  // The receiver runs from the event loop, whose wait reads the port.
  const int byte = serial_.com_receive_queued();
  if (byte < 0) return std::nullopt;
  return ModemByte{static_cast<std::uint8_t>(byte)};
}

std::optional<std::string> ModemSource::waiting_reason() {
  const auto warning = serial_.com_warning();
  if (!warning) return std::nullopt;
  return std::string(kNotLockedText) + warning->what;
}

}  // namespace kestran
