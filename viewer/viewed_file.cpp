// The viewed file over the platform's file module.
#include "viewer/viewed_file.h"

#include <cerrno>

#include "platform/file_io.h"
#include "platform/lock_holder.h"

namespace kestran {

bool ViewedFile::open(const std::string& path, FileAccess access, OpenFault fault) {
  // Also lets an object be opened again, as the viewer does after each other screen; bytes_read_
  // runs on across opens.
  close();
  open_error_ = 0;
  if (access == FileAccess::kReadWrite && fault != OpenFault::kNone) {
    open_error_ = fault == OpenFault::kWriteDenied ? EACCES : EROFS;
    return false;
  }
  const OpenFor purpose =
      access == FileAccess::kReadWrite ? OpenFor::kReadingAndWriting : OpenFor::kReading;
  if (file_.open(path, purpose)) {
    open_error_ = file_.open_error_number();
    return false;
  }
  return true;
}

void ViewedFile::close() {
  file_.close();
}

std::int64_t ViewedFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  if (!file_.is_open()) return -1;
  const ReadCount got = file_.read_at(offset, buffer, size);
  // An error after some bytes still delivers them: with 100 of 4096 read the answer is 100, and a
  // caller that goes on from offset + 100 gets -1 there if the failure lasts.
  if (got.error && got.count == 0) return -1;
  bytes_read_ += got.count;
  return static_cast<std::int64_t>(got.count);
}

bool ViewedFile::is_same_file(const std::string& path) const {
  return file_.is_same_file(path);
}

std::optional<std::uint64_t> ViewedFile::size() const {
  std::uint64_t bytes = 0;
  if (!file_.is_open() || file_.size(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> ViewedFile::complete_size() {
  if (!file_.is_open()) return std::nullopt;
  bool taken = false;
  // Without the lock (a file that cannot be locked), the size as it stands.
  if (file_.try_lock_exclusive(taken)) return size();
  if (!taken) return std::nullopt;
  // Asked before the unlock, since an append could be under way once the lock is free.
  const std::optional<std::uint64_t> bytes = size();
  file_.unlock();
  return bytes;
}

std::optional<PlatformError> ViewedFile::lock(const LockWait& wait, bool& given_up) {
  given_up = false;
  for (;;) {
    bool taken = false;
    // An error ends the tries at once with given_up false, so callers must check both: an empty
    // result alone does not mean the lock is held.
    if (auto error = file_.try_lock_exclusive(taken)) return error;
    if (taken) return std::nullopt;
    // With an empty `wait`, one failed try counts as giving up.
    if (!wait || !wait(*this)) {
      given_up = true;
      return std::nullopt;
    }
  }
}

std::optional<long> ViewedFile::lock_holder() const {
  FileIdentity identity;
  if (!file_.is_open() || file_.identity(identity)) return std::nullopt;
  return flock_holder(identity);
}

// The rewrite and the delete call this on every path, even when their lock was never taken.
void ViewedFile::unlock() {
  file_.unlock();
}

bool delete_file(const std::string& path) {
  return !remove_file(path);
}

}  // namespace kestran
