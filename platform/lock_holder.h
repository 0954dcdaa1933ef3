// Who holds a file's whole-file lock (flock), for the words to a user whose call
// log another program keeps locked. The kernel lists every lock in /proc/locks,
// one a line, with the holder's process id and the file as device and inode:
//
//   3: FLOCK  ADVISORY  WRITE 4711 08:02:1311277 0 EOF
//   3: -> FLOCK  ADVISORY  WRITE 4712 08:02:1311277 0 EOF   (a waiter, not a holder)
//
// The device is its major and minor number in hexadecimal. A holder in another
// PID namespace is listed as 0, and is not found.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_io.h"

namespace kestran {

// The process id of the flock holder of the file `identity` names, in the text of
// /proc/locks; nothing when no holder of that file is listed.
std::optional<long> flock_holder_in(std::string_view proc_locks, const FileIdentity& identity);

// The same, read from this system's /proc/locks.
std::optional<long> flock_holder(const FileIdentity& identity);

}  // namespace kestran
