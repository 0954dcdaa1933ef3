// Scratch file, fsync, rename, fsync of the directory.
#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace kestran {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPermissionBits = 07777;

void sync_directory_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string directory = parent.empty() ? std::string(".") : parent.string();
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename is done; a directory we cannot sync is not a failure of it
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ReplacementFile::ReplacementFile(std::string scratch_path, ReplacementFault fault)
    : scratch_path_(std::move(scratch_path)), fault_(fault) {
  if (fault_ == ReplacementFault::kCreate) {
    fail(EACCES, scratch_path_);
    return;
  }
  fd_ = ::open(scratch_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd_ < 0) error_ = error_from_errno(scratch_path_);
  buffer_.reserve(kBufferSize);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(scratch_path_.c_str());
}

void ReplacementFile::fail(int error_number, const std::string& what) {
  errno = error_number;
  error_ = error_from_errno(what);
}

void ReplacementFile::write(std::string_view bytes) {
  if (error_) return;
  if (buffer_.size() + bytes.size() < kBufferSize) {
    buffer_.append(bytes);
    return;
  }
  // A large block goes straight to the file instead of through the buffer.
  flush_buffer();
  write_all(bytes);
}

void ReplacementFile::flush_buffer() {
  write_all(buffer_);
  buffer_.clear();
}

void ReplacementFile::write_all(std::string_view bytes) {
  if (!error_ && !bytes.empty() && fault_ == ReplacementFault::kWrite) fail(ENOSPC, scratch_path_);
  std::size_t done = 0;
  while (!error_ && done < bytes.size()) {
    const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = error_from_errno(scratch_path_);
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
}

std::optional<PlatformError> ReplacementFile::commit(const std::string& target_path) {
  if (!error_) flush_buffer();
  struct stat scratch {};
  if (!error_ && ::fstat(fd_, &scratch) != 0) error_ = error_from_errno(scratch_path_);
  if (!error_ && !S_ISREG(scratch.st_mode))
    error_ = PlatformError{scratch_path_, "not a regular file"};
  // The replacement keeps the old file's permissions (a log kept private stays so).
  struct stat target {};
  if (!error_ && ::stat(target_path.c_str(), &target) == 0) {
    ::fchmod(fd_, target.st_mode & kPermissionBits);
  }
  if (!error_ && fault_ == ReplacementFault::kSync) fail(EIO, scratch_path_);
  if (!error_ && ::fsync(fd_) != 0) error_ = error_from_errno(scratch_path_);
  if (fd_ >= 0 && ::close(fd_) != 0 && !error_) error_ = error_from_errno(scratch_path_);
  fd_ = -1;
  if (error_) return error_;
  if (fault_ == ReplacementFault::kRename) {
    fail(EPERM, target_path);
    return error_;
  }
  if (::rename(scratch_path_.c_str(), target_path.c_str()) != 0) {
    error_ = error_from_errno(target_path);
    return error_;
  }
  committed_ = true;
  sync_directory_of(target_path);
  return std::nullopt;
}

}  // namespace kestran
