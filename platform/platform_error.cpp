// errno to words.
#include "platform/platform_error.h"

#include <cerrno>
#include <cstring>

namespace kestran {

PlatformError error_from_errno(const std::string& what) {
  return {what, std::strerror(errno)};
}

}  // namespace kestran
