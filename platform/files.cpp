// File facts on POSIX.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestran {

bool opens_for_reading_and_writing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace kestran
