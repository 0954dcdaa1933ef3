// errno to words.
#include "platform/platform_error.h"

#include <cerrno>
#include <cstring>

namespace kestran {

PlatformError error_from_errno(const std::string& what) {
  // Call this before any cleanup that could overwrite errno.
  return error_from_code(what, errno);
}

PlatformError error_from_code(const std::string& what, int code) {
  // The text is copied at once; a later strerror call may overwrite it.
  return {what, std::strerror(code)};
}

}  // namespace kestran
