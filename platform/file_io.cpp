// Files on POSIX: open, pread, read, write, fsync, flock, rename, with EINTR repeated.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/file_trust.h"

namespace kestran {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// O_NONBLOCK keeps the open of a FIFO from waiting for its other end. It stays set on the
// descriptor, so a later read or write on a FIFO or device may fail with EAGAIN instead of
// blocking.
constexpr int kNoBlockFlags = O_NONBLOCK | O_CLOEXEC;
// With O_CREAT and O_EXCL, any existing name fails with EEXIST, a dangling symbolic link included,
// so a descriptor made with these flags is for a file that this call created.
constexpr int kCreateNewFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kPermissionBits = 07777;
constexpr const char* kNotARegularFile = "not a regular file";

int open_flags(OpenFor purpose) {
  switch (purpose) {
    case OpenFor::kReading:
      return O_RDONLY | kNoBlockFlags;
    case OpenFor::kReadingAndWriting:
      return O_RDWR | kNoBlockFlags;
    case OpenFor::kAppending:
      return O_WRONLY | O_APPEND | kNoBlockFlags;
  }
  return O_RDONLY | kNoBlockFlags;
}

// The mode matters only with O_CREAT. On failure errno is still the one open left, and the callers
// branch on it (ENOENT, EEXIST, ELOOP), so nothing may come in between that could change it.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates a new private file; -1 with errno EEXIST when the name is taken.
int create_private(const std::string& path, int flags) {
  const int fd = open_retrying(path.c_str(), flags, kPrivateFileMode);
  // The umask may only have taken bits away; the mode is set exactly all the same.
  if (fd >= 0) ::fchmod(fd, kPrivateFileMode);
  return fd;
}

// The effective group is compared on its own because getgroups need not list it.
bool in_group(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // If the list grew since it was counted, this returns -1, the loop doesn't run and the answer is
  // false.
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// The write bit of the class the caller falls in: owner, group or others.
bool write_bit_allows(const struct stat& status) {
  // The first class that matches decides alone, as in the kernel's own check: an owner of a file
  // with mode 0466 gets false here, although group and others may write. Root gets no exception.
  if (status.st_uid == ::geteuid()) return (status.st_mode & S_IWUSR) != 0;
  if (in_group(status.st_gid)) return (status.st_mode & S_IWGRP) != 0;
  return (status.st_mode & S_IWOTH) != 0;
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const struct timespec& time) {
  // The seconds are widened before the multiplication; 2 s and 5 ns become 2'000'000'005.
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

FileIdentity identity_of(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  identity.modified_ns = nanoseconds(status.st_mtim);
  identity.changed_ns = nanoseconds(status.st_ctim);
  identity.regular = S_ISREG(status.st_mode);
  return identity;
}

// error_from_errno takes its reason from errno, so a reason chosen by the program is put there
// first.
std::optional<PlatformError> error_for(int error_number, const std::string& what) {
  errno = error_number;
  return error_from_errno(what);
}

}  // namespace

// Every open starts by dropping the previous descriptor and its results, so one File can be
// reused. For appending, the order is: link rule, open, creation if missing, then the check of the
// opened file. The other purposes never create anything.
std::optional<PlatformError> File::open(const std::string& path, OpenFor purpose) {
  close();
  path_ = path;
  missing_ = false;
  open_errno_ = 0;
  int flags = open_flags(purpose);
  // A file written to is reached through a link only when the user made the link:
  // one planted by someone else would send the lines into a file of theirs choosing.
  if (purpose == OpenFor::kAppending) flags |= no_follow_unless_own_link(path_);
  fd_.reset(open_retrying(path_.c_str(), flags));
  // A log that is not there yet is made private; the file usually exists, so it is
  // opened first. Made meanwhile by another writer, it is opened after all.
  if (!fd_.valid() && errno == ENOENT && purpose == OpenFor::kAppending) {
    fd_.reset(create_private(path_, flags | O_CREAT | O_EXCL));
    if (!fd_.valid() && errno == EEXIST) fd_.reset(open_retrying(path_.c_str(), flags));
  }
  // ELOOP counts as a refused link only when O_NOFOLLOW was asked for; otherwise, as with a circle
  // of links, it is reported by failed_open like any other reason.
  if (!fd_.valid() && errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
    open_errno_ = ELOOP;
    return refused_link(path_);
  }
  if (!fd_.valid()) return failed_open();
  if (purpose == OpenFor::kAppending) {
    // The check gets the open descriptor, so it can judge the very file the lines will go to, even
    // if the name is moved to another file meanwhile.
    if (auto refused = check_written_file(fd_.get(), path_)) {
      close();
      open_errno_ = EACCES;
      return refused;
    }
  }
  return std::nullopt;
}

// Must run straight after the failed open, while errno is still its own. The missing_ flag is what
// lets read_whole_file and read_file_start take an absent file as an empty one.
std::optional<PlatformError> File::failed_open() {
  missing_ = errno == ENOENT;
  open_errno_ = errno;
  return failure();
}

std::optional<PlatformError> File::create_new(const std::string& path) {
  close();
  path_ = path;
  fd_.reset(create_private(path_, kCreateNewFlags));
  if (!fd_.valid() && errno == EEXIST) {
    // A leftover of an earlier run, or a name planted there: it goes, whatever it is.
    if (::unlink(path_.c_str()) != 0) return failure();
    // Tried once more only: if the name is taken again in between, the caller gets the EEXIST
    // failure.
    fd_.reset(create_private(path_, kCreateNewFlags));
  }
  if (!fd_.valid()) return failure();
  return std::nullopt;
}

void File::close() {
  fd_.reset();
}

// Some file systems report a failed write only at close, and close() drops that result, so a
// writer who needs to know ends with this one. Without an open descriptor it does nothing and
// succeeds.
std::optional<PlatformError> File::close_after_writing() {
  if (!fd_.valid()) return std::nullopt;
  const int result = fd_.close();
  // After EINTR the descriptor is gone all the same on Linux; the bytes may not be.
  if (result != 0) return failure();
  return std::nullopt;
}

std::optional<PlatformError> File::require_regular_file() const {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return failure();
  if (!S_ISREG(status.st_mode)) return PlatformError{path_, kNotARegularFile};
  return std::nullopt;
}

std::optional<PlatformError> File::size(std::uint64_t& bytes) const {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return failure();
  bytes = static_cast<std::uint64_t>(status.st_size);
  return std::nullopt;
}

std::optional<PlatformError> File::identity(FileIdentity& identity) const {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return failure();
  identity = identity_of(status);
  return std::nullopt;
}

// The link count falls to zero when the last name is removed while the descriptor is still open. A
// file that was renamed, or has another hard link, doesn't count as unlinked.
bool File::is_unlinked() const {
  struct stat status {};
  return fd_.valid() && ::fstat(fd_.get(), &status) == 0 && status.st_nlink == 0;
}

// Device and inode together identify a file. stat follows links, so a link to this file counts as
// the same; a path that cannot be looked at gives false.
bool File::is_same_file(const std::string& other_path) const {
  struct stat mine {};
  struct stat other {};
  if (!fd_.valid() || ::fstat(fd_.get(), &mine) != 0 || ::stat(other_path.c_str(), &other) != 0)
    return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

// pread leaves the file's own position alone, so this doesn't disturb read_some. A count below
// `size` without an error means the end was reached: 100 bytes asked at offset 50 of a 120-byte
// file give 70. After an error, the count still tells how many bytes came before it.
ReadCount File::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  ReadCount result;
  while (result.count < size) {
    const ssize_t got = ::pread(fd_.get(), buffer + result.count, size - result.count,
                                static_cast<off_t>(offset + result.count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = failure();
      break;
    }
    if (got == 0) break;
    result.count += static_cast<std::size_t>(got);
  }
  return result;
}

// One read, which may return less than asked; a count of zero without an error is the end of the
// file.
ReadCount File::read_some(char* buffer, std::size_t size) {
  ReadCount result;
  ssize_t got = 0;
  do {
    got = ::read(fd_.get(), buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    result.error = failure();
  } else {
    result.count = static_cast<std::size_t>(got);
  }
  return result;
}

// Reads from the current position and appends to what `contents` already holds. On an error the
// part read so far stays there, so read_whole_file clears it.
std::optional<PlatformError> File::read_rest(std::string& contents) {
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ReadCount got = read_some(chunk.data(), chunk.size());
    if (got.error) return got.error;
    if (got.count == 0) return std::nullopt;
    contents.append(chunk.data(), got.count);
  }
}

// write may take only part of the bytes, so the rest is offered again. A failure can therefore
// leave a first part in the file, which append_once takes back.
std::optional<PlatformError> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    // Nothing taken and no reason given: the device is full.
    if (wrote == 0) return error_for(ENOSPC, path_);
    if (wrote < 0) return failure();
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return std::nullopt;
}

std::optional<PlatformError> File::append_once(std::string_view bytes) {
  struct stat before {};
  const bool regular = ::fstat(fd_.get(), &before) == 0 && S_ISREG(before.st_mode);
  // Only a regular file can be cut back to its old length; anything else, such as a device or a
  // pipe, is simply written to.
  if (regular) return append_once(bytes, static_cast<std::uint64_t>(before.st_size));
  return write_all(bytes);
}

// Whole or not at all: if 25 of 40 bytes reach a 300-byte file before the device fills up, it is
// cut from 325 back to 300. `length_before` must be the length right before this write, with no
// other writer in between, or the cut would take that writer's bytes too. The write's error is
// built before ftruncate can change errno.
std::optional<PlatformError> File::append_once(std::string_view bytes,
                                               std::uint64_t length_before) {
  std::optional<PlatformError> error = write_all(bytes);
  if (error) {
    while (::ftruncate(fd_.get(), static_cast<off_t>(length_before)) != 0 && errno == EINTR) {
    }
  }
  return error;
}

std::optional<PlatformError> File::sync() {
  if (::fsync(fd_.get()) != 0) return failure();
  return std::nullopt;
}

std::optional<PlatformError> File::sync_data() {
  // fdatasync may leave out metadata such as the modification time, but writes what is needed to
  // read the data back, a new length included.
  if (::fdatasync(fd_.get()) != 0) return failure();
  return std::nullopt;
}

// Waits as long as another holder keeps the lock, going on after signals. An flock lock belongs to
// the open file, so two File objects that each opened the same path exclude each other even within
// one process.
std::optional<PlatformError> File::lock_exclusive() {
  int result = 0;
  do {
    result = ::flock(fd_.get(), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failure();
  return std::nullopt;
}

// A lock held elsewhere is not an error: `taken` is false and nothing is returned. Callers have to
// look at both.
std::optional<PlatformError> File::try_lock_exclusive(bool& taken) {
  int result = 0;
  do {
    result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  taken = result == 0;
  if (result != 0 && errno != EWOULDBLOCK) return failure();
  return std::nullopt;
}

void File::unlock() {
  if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

std::optional<PlatformError> File::set_mode(unsigned mode) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode) & kPermissionBits) != 0) return failure();
  return std::nullopt;
}

std::optional<PlatformError> read_whole_file(const std::string& path, std::string& contents,
                                             MissingFile missing) {
  contents.clear();
  File file;
  if (auto error = file.open(path, OpenFor::kReading)) {
    if (file.was_missing() && missing == MissingFile::kIsEmpty) return std::nullopt;
    return error;
  }
  if (auto error = file.read_rest(contents)) {
    contents.clear();
    return error;
  }
  return std::nullopt;
}

// Reads at most `limit` bytes and tells whether there was more. With a limit of 100, a 250-byte
// file gives 101 bytes read, `cut` true, 100 bytes kept and a size of 250; a file of exactly 100
// bytes gives `cut` false.
std::optional<PlatformError> read_file_start(const std::string& path, std::size_t limit,
                                             std::string& contents, FileStart& start,
                                             MissingFile missing) {
  contents.clear();
  start = FileStart{};
  File file;
  if (auto error = file.open(path, OpenFor::kReading)) {
    if (file.was_missing() && missing == MissingFile::kIsEmpty) return std::nullopt;
    return error;
  }
  FileIdentity identity{};
  if (auto error = file.identity(identity)) return error;
  // One byte past the limit tells a file that holds more from one that ends there.
  contents.resize(limit + 1);
  std::size_t count = 0;
  while (count < contents.size()) {
    const ReadCount got = file.read_some(contents.data() + count, contents.size() - count);
    if (got.error) {
      contents.clear();
      return got.error;
    }
    if (got.count == 0) break;
    count += got.count;
  }
  start.cut = count > limit;
  contents.resize(std::min(count, limit));
  // A regular file may have grown since its identity was taken, so the larger figure wins. For
  // anything else st_size says nothing useful, and the bytes read are counted instead.
  start.size = identity.regular ? std::max<std::uint64_t>(identity.size, count) : count;
  return std::nullopt;
}

std::optional<PlatformError> file_identity(const std::string& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return error_from_errno(path);
  identity = identity_of(status);
  return std::nullopt;
}

// A name that exists already is success and stays untouched, whatever it is.
std::optional<PlatformError> create_file_if_missing(const std::string& path) {
  UniqueFd fd(create_private(path, kCreateNewFlags));
  if (!fd.valid()) {
    if (errno == EEXIST) return std::nullopt;
    return error_from_errno(path);
  }
  if (fd.close() != 0) return error_from_errno(path);
  return std::nullopt;
}

// rename needs write permission only in the directory and would replace even a read-only file, so
// the file's own permission is asked here first. lstat looks at the name itself, so a symbolic
// link is refused as not regular; a missing file may be created.
std::optional<PlatformError> check_replaceable(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return error_from_errno(path);
  }
  if (!S_ISREG(status.st_mode)) return PlatformError{path, kNotARegularFile};
  // Both tests are needed: faccessat lets root through where the mode bits forbid writing, while
  // the mode bits don't show a read-only file system.
  if (!write_bit_allows(status) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return error_for(EACCES, path);
  return std::nullopt;
}

std::optional<PlatformError> file_mode(const std::string& path, unsigned& mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return error_from_errno(path);
  // st_mode also holds the file type; 0100644 becomes 0644.
  mode = status.st_mode & kPermissionBits;
  return std::nullopt;
}

std::optional<PlatformError> rename_file(const std::string& from, const std::string& to) {
  // The new file takes the name in one step, so a reader opening `to` finds either the old file or
  // the new one. An error names the destination.
  if (::rename(from.c_str(), to.c_str()) != 0) return error_from_errno(to);
  return std::nullopt;
}

std::optional<PlatformError> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return error_from_errno(path);
  return std::nullopt;
}

std::optional<PlatformError> remove_file_if_present(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return error_from_errno(path);
  return std::nullopt;
}

// A new or renamed entry is part of the directory, so syncing the file alone need not make its
// name survive a crash. This is best effort: failures are not reported. A bare file name means the
// current directory.
void sync_directory_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string directory = parent.empty() ? std::string(".") : parent.string();
  const UniqueFd fd(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace kestran
