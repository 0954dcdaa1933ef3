// The ownership and mode checks on the entries the program trusts and writes.
#include "platform/file_trust.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace kestran {
namespace {

// Judges files by owner and permission bits and words the refusals. The checks on entries, link
// targets and directories fetch a status with lstat or stat and pass it to one shared rule. Files
// to be written take another path: one function picks the open flag, one explains an open stopped
// by a link, and one checks the descriptor once it is open. Nothing is kept between calls, so an
// answer describes the file only at the moment of its stat call.
constexpr uid_t kRoot = 0;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kShownModeBits = 07777;
constexpr std::size_t kPasswordBuffer = 4096;

// The user's name, or the number for a uid without one.
std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswordBuffer);
  // A uid without an entry gives 0 with `found` null, so both are tested. An entry too big for the
  // buffer (ERANGE) also ends in the number.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(static_cast<unsigned long>(uid));
}

// "kestran-other (uid 1001)".
std::string owner_text(uid_t uid) {
  return user_name(uid) + " (uid " + std::to_string(static_cast<unsigned long>(uid)) + ")";
}

std::string mode_text(mode_t mode) {
  std::array<char, 8> digits{};
  // The mask drops the file type bits: 0100666 is shown as "0666".
  std::snprintf(digits.data(), digits.size(), "%04o", static_cast<unsigned>(mode & kShownModeBits));
  return digits.data();
}

// The owner and mode as the refusal names them: "owner kestran-other (uid 1001), mode 0666".
std::string facts(const struct stat& status) {
  return "owner " + owner_text(status.st_uid) + ", mode " + mode_text(status.st_mode);
}

std::optional<PlatformError> check_status(const std::string& path, const struct stat& status,
                                          bool is_link) {
  const uid_t self = ::geteuid();
  // For root both comparisons are the same, so only root's own files pass.
  if (status.st_uid != self && status.st_uid != kRoot) {
    const std::string trusted = self == kRoot ? "root" : "you (" + owner_text(self) + ") or root";
    return PlatformError{path, facts(status) + ": it belongs to another user, not to " + trusted +
                                   "; refused (remove it, or chown " + user_name(self) + " " +
                                   path + ")"};
  }
  // Linux reports links as 0777, so testing their bits would refuse every link. Otherwise 0664 is
  // refused for its group bit (020), and 0644 passes.
  if (!is_link && (status.st_mode & kWritableByOthers) != 0) {
    return PlatformError{
        path,
        facts(status) + ": others than its owner may write it; refused (chmod go-w " + path + ")"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlatformError> check_trusted_entry(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return error_from_errno(path);
  }
  return check_status(path, status, S_ISLNK(status.st_mode));
}

std::optional<PlatformError> check_trusted_file(const std::string& path) {
  if (auto refused = check_trusted_entry(path)) return refused;
  struct stat status {};
  // The entry check passes a missing name as well as a good one and keeps its status to itself, so
  // the entry is looked at again to find out whether it is a link.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  // A link the user made to a file that others may change is as good as that file.
  // A dangling link opens as missing; a device or pipe is no file of settings.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return check_status(path + " (where the link leads)", status, false);
}

std::optional<PlatformError> check_trusted_directory(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return error_from_errno(path);
  if (!S_ISDIR(status.st_mode)) return PlatformError{path, "not a directory"};
  return check_status(path, status, false);
}

int no_follow_unless_own_link(const std::string& path) {
  struct stat status {};
  // Stricter than the shared rule: even a link owned by root is not followed for another user.
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
      status.st_uid == ::geteuid()) {
    return 0;
  }
  return O_NOFOLLOW;
}

PlatformError refused_link(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    return error_from_errno(path);
  }
  return PlatformError{path, facts(status) +
                                 ": a link that another user made is not followed for writing; "
                                 "refused (remove it)"};
}

std::optional<PlatformError> check_written_file(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return error_from_errno(path);
  // fstat describes the file really opened, whatever the name leads to now. Root's files get no
  // exception here, and the permission bits play no part.
  if (!S_ISREG(status.st_mode) || status.st_uid == ::geteuid()) return std::nullopt;
  return PlatformError{path, facts(status) +
                                 ": the file belongs to another user and is not written to; "
                                 "refused (remove it, and the program makes its own)"};
}

}  // namespace kestran
