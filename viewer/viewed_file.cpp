// The viewed file on POSIX: open, pread, fstat, unlink.
#include "viewer/viewed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestran {

bool ViewedFile::open(const std::string& path, FileAccess access, OpenFault fault) {
  close();
  open_error_ = 0;
  if (access == FileAccess::kReadWrite && fault != OpenFault::kNone) {
    open_error_ = fault == OpenFault::kWriteDenied ? EACCES : EROFS;
    return false;
  }
  const int flags = (access == FileAccess::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) open_error_ = errno;
  return fd_ >= 0;
}

void ViewedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t ViewedFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) {
      bytes_read_ += static_cast<std::uint64_t>(count);
      return count;
    }
    if (errno != EINTR) return -1;
  }
}

bool ViewedFile::is_same_file(const std::string& path) const {
  struct stat mine {};
  struct stat other {};
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

bool delete_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

}  // namespace kestran
