// The UUCP lock. A lock is written completely under a scratch name and then
// linked into place: link() fails for everyone but the first, and no program
// ever reads a half-written lock. Releasing removes only a lock that still names
// this process, so a lock that another program has taken over is left alone.
#include "platform/serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/program_directory.h"
#include "platform/signal_guard.h"
#include "platform/unique_fd.h"

namespace kestran {
namespace {

constexpr int kPidWidth = 10;
// A stale lock is removed and the link tried again; a lock that keeps coming
// back is another program racing for the same device.
constexpr int kTakeOverAttempts = 3;
// Anything longer than this is no HDB lock.
constexpr std::size_t kLongestLockText = 64;
constexpr mode_t kLockFileMode = 0644;
constexpr const char* kScratchPattern = "LTMP.XXXXXX";

std::string errno_text() {
  return std::strerror(errno);
}

// The lock under its scratch name, removed again when it goes out of scope.
class ScratchLock {
 public:
  ScratchLock(const std::string& lock_directory, const std::string& text) {
    std::string name = join_path(lock_directory, kScratchPattern);
    UniqueFd fd(mkstemp(name.data()));
    if (!fd.valid()) {
      error_ = errno;
      return;
    }
    const bool written =
        fchmod(fd.get(), kLockFileMode) == 0 &&
        write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd.close() == 0 && written) {
      path_ = name;
    } else {
      error_ = errno;
      unlink(name.c_str());
    }
  }
  ~ScratchLock() { give_up(); }
  ScratchLock(const ScratchLock&) = delete;
  ScratchLock& operator=(const ScratchLock&) = delete;

  // False when the lock directory cannot hold a lock of ours.
  bool ready() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Why the lock cannot be written (errno), once not ready().
  int error() const { return error_; }
  // Gives up after `error`: the lock cannot be placed.
  void fail(int error) {
    error_ = error;
    give_up();
  }
  void give_up() {
    if (!path_.empty()) {
      unlink(path_.c_str());
    }
    path_.clear();
  }

 private:
  std::string path_;
  int error_ = 0;
};

struct LockOwner {
  enum class State { kNoLock, kUnreadable, kInvalid, kProcess };
  State state = State::kNoLock;
  long pid = 0;
  int error = 0;  // errno, for kUnreadable
};

// Blanks, the decimal PID, blanks or a newline: the HDB text. Anything else is a
// lock no live program would write, so it counts as stale.
LockOwner parse_lock_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {LockOwner::State::kInvalid, 0};
  }
  long pid = 0;
  const char* begin = text.data() + first;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(begin, end, pid);
  if (error != std::errc() || rest == begin || pid <= 0) {
    return {LockOwner::State::kInvalid, 0};
  }
  if (std::string_view(rest, static_cast<std::size_t>(end - rest)).find_first_not_of(" \n") !=
      std::string_view::npos) {
    return {LockOwner::State::kInvalid, 0};
  }
  return {LockOwner::State::kProcess, pid};
}

LockOwner read_lock_owner(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    return {errno == ENOENT ? LockOwner::State::kNoLock : LockOwner::State::kUnreadable, 0, errno};
  }
  std::array<char, kLongestLockText + 1> buffer{};
  const ssize_t length = read(fd.get(), buffer.data(), buffer.size());
  const int read_error = errno;
  if (length < 0) {
    return {LockOwner::State::kUnreadable, 0, read_error};
  }
  if (static_cast<std::size_t>(length) > kLongestLockText) {
    return {LockOwner::State::kInvalid, 0};
  }
  return parse_lock_text(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

std::string no_lock_file_reason(const std::string& lock_directory, int error) {
  return "no lock file can be made in " + lock_directory + " (" +
         std::strerror(error != 0 ? error : EACCES) + ")";
}

// EPERM means the process exists but belongs to someone else: still alive.
bool process_alive(long pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string uucp_lock_name(std::string_view device_path) {
  const std::size_t slash = device_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? device_path : device_path.substr(slash + 1);
  std::string lock_name = "LCK..";
  lock_name.append(name);
  return lock_name;
}

std::string uucp_lock_text(long pid) {
  std::array<char, kPidWidth + 2 + 1> text{};
  std::snprintf(text.data(), text.size(), "%*ld\n", kPidWidth, pid);
  return text.data();
}

std::optional<PlatformError> UucpLock::acquire(const std::string& lock_directory,
                                               const std::string& device_path) {
  release();
  unlocked_reason_.clear();
  const std::string lock_path = join_path(lock_directory, uucp_lock_name(device_path));
  const long own_pid = getpid();
  ScratchLock scratch(lock_directory, uucp_lock_text(own_pid));

  for (int attempt = 0; attempt < kTakeOverAttempts; ++attempt) {
    if (scratch.ready()) {
      if (link(scratch.path().c_str(), lock_path.c_str()) == 0) {
        path_ = lock_path;
        // A fatal signal must not leave the lock behind for other programs.
        emergency_slot_ = add_emergency_unlink(path_);
        return std::nullopt;
      }
      // A file system without hard links cannot hold the lock at all.
      if (errno != EEXIST) {
        scratch.fail(errno);
      }
    }

    const LockOwner owner = read_lock_owner(lock_path);
    switch (owner.state) {
      case LockOwner::State::kNoLock:
        if (!scratch.ready()) {
          unlocked_reason_ = no_lock_file_reason(lock_directory, scratch.error());
          return std::nullopt;  // unlocked: nobody holds it, we cannot
        }
        continue;  // gone meanwhile: try again
      case LockOwner::State::kUnreadable:
        return PlatformError{device_path, "locked (the lock file " + lock_path +
                                              " cannot be read: " + std::strerror(owner.error) +
                                              ")"};
      case LockOwner::State::kProcess:
        // Our own PID is a lock left by an earlier run that had the same PID (a
        // container restarts its processes with the same small numbers).
        if (owner.pid != own_pid && process_alive(owner.pid)) {
          return PlatformError{device_path, "in use by process " + std::to_string(owner.pid)};
        }
        break;
      case LockOwner::State::kInvalid:
        break;
    }

    // A stale lock.
    if (!scratch.ready()) {
      unlocked_reason_ = no_lock_file_reason(lock_directory, scratch.error());
      return std::nullopt;
    }
    if (unlink(lock_path.c_str()) != 0 && errno != ENOENT) {
      return PlatformError{device_path, "locked by the stale lock file " + lock_path +
                                            ", which cannot be removed: " + errno_text()};
    }
  }
  return PlatformError{device_path,
                       "locked (another program keeps taking the lock file " + lock_path + ")"};
}

void UucpLock::release() {
  if (path_.empty()) {
    return;
  }
  remove_emergency_cleanup(emergency_slot_);
  emergency_slot_ = -1;
  const LockOwner owner = read_lock_owner(path_);
  if (owner.state == LockOwner::State::kProcess && owner.pid == getpid()) {
    unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace kestran
