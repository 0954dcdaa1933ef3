// The UUCP lock file of a serial device, the convention dial-out programs, getty
// and modem managers share: a file named `LCK..<device name>` in the lock
// directory holding the owner's PID as ten right-aligned digits and a newline
// (the HDB form). A lock whose process has gone is stale and taken over.
//
// Locking is a courtesy between programs that honour it, not an enforcement:
// it keeps two of them from talking to one modem at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace kestran {

inline constexpr const char* kDefaultLockDirectory = "/var/lock";

// "LCK..ttyS0" for "/dev/ttyS0": the device's last path component.
std::string uucp_lock_name(std::string_view device_path);

// The lock file's text for a PID: "      1234\n".
std::string uucp_lock_text(long pid);

class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of `device_path` in `lock_directory`, releasing any lock this
  // object held. Fails with "<device>: in use by process <pid>" when a live
  // process holds it. A lock directory that does not exist or cannot be written
  // (a system that keeps its lock directory for a group) is no reason to refuse
  // the port: the port is then used unlocked, though a live holder still refuses.
  std::optional<PlatformError> acquire(const std::string& lock_directory,
                                       const std::string& device_path);

  // Removes the lock file, if this object holds one and it still names this
  // process. Harmless when nothing is held.
  void release();

  bool held() const { return !path_.empty(); }

  // After an `acquire` that let the device be used unlocked: why no lock file
  // could be made ("no lock file can be made in /var/lock (Permission denied)").
  // Empty otherwise.
  const std::string& unlocked_reason() const { return unlocked_reason_; }

  // The lock file while held, else empty. While it is held a fatal signal
  // unlinks it (an emergency cleanup of platform/signal_guard.h).
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string unlocked_reason_;
  int emergency_slot_ = -1;
};

}  // namespace kestran
