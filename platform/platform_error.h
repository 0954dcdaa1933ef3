// A platform failure as a value: what failed (device or file), and why (the
// system's words for errno). Operations that can fail this way return
// `std::optional<PlatformError>`: empty means success.
#pragma once

#include <string>

namespace kestran {

struct PlatformError {
  std::string what;    // the device or file, e.g. "/dev/ttyS0"
  std::string reason;  // e.g. "Permission denied"
  std::string message() const { return what + ": " + reason; }
};

// The PlatformError for the current errno.
PlatformError error_from_errno(const std::string& what);
// The same for an errno value kept from earlier.
PlatformError error_from_code(const std::string& what, int code);

}  // namespace kestran
