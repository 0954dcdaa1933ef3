// A queue of the system's printing service as a printer port: each report is one
// job, sent as plain text in UTF-8 (converted from code page 437, form feeds and
// line ends kept). Built on libcups when the build found its header, and loaded
// only once a report looks for a queue; otherwise no queue is ever found and the
// reason says why.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"
#include "platform/printer.h"

namespace kestran {

class PrintQueue {
 public:
  virtual ~PrintQueue() = default;
  // The queue's state as a status byte: ready, or not selected when it is stopped
  // or does not accept jobs; a time-out when the service does not answer.
  virtual std::uint8_t status() = 0;
  // Sends code page 437 bytes; the first bytes of a report start its job.
  virtual std::optional<PlatformError> write(std::string_view bytes) = 0;
  // Ends the report's job, if one was started.
  virtual std::optional<PlatformError> finish() = 0;
  // Why the last status was not ready.
  virtual std::optional<PlatformError> failure() const = 0;
  // Run while the service does not answer (see PrinterWaiting).
  virtual void while_waiting(const PrinterWaiting& /*waiting*/) {}
};

// The queue for a port: the user's default destination (as `lp` chooses it) when
// `default_destination`, else the queue called `name`. Empty, with `why` set, when
// there is no printing service or no such queue.
std::unique_ptr<PrintQueue> find_print_queue(const std::string& name, bool default_destination,
                                             PlatformError& why);
// A printer reached directly at an IPP address such as ipp://127.0.0.1:8631/ipp/print.
std::unique_ptr<PrintQueue> print_queue_at_uri(const std::string& name, const std::string& uri,
                                               PlatformError& why);
// Whether this build can reach the printing service at all.
bool print_service_built();

// The printing service's library (libcups), loaded when a report first needs a
// queue; empty, with `why` naming the library and the reason, when it cannot be.
struct CupsLibrary;
std::shared_ptr<const CupsLibrary> load_cups_library(const char* soname, PlatformError& why);

// Code page 437 bytes as UTF-8; control characters (line ends, form feed) kept.
std::string utf8_from_cp437(std::string_view bytes);

}  // namespace kestran
