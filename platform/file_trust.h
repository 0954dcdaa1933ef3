// Whom the program's files are trusted from. KESTRAN runs the hook, writes the call
// log and reports, and takes its settings and device links from the program
// directory, so everything it takes settings, paths or programs from must be owned
// by the running user or root and writable by nobody else (the rule a careful
// server keeps for its keys and configuration): otherwise another user could make
// it run a program or write a file as whoever runs it. A sticky directory does not
// count as private: others can still add names to it.
//
// Files the program writes (the call log, a report file) are never followed through
// a link someone else made, and an existing file of another owner is refused
// rather than appended to.
#pragma once

#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace kestran {

// Nothing when the entry at `path` itself (a link's own entry, not what it leads
// to) is the running user's or root's and, unless it is a link, writable by no one
// else; nothing also when nothing is there. Otherwise the refusal, naming the file,
// its owner and its mode, and what to do about it.
std::optional<PlatformError> check_trusted_entry(const std::string& path);

// The same for the entry and, when it is a link, for what it leads to.
std::optional<PlatformError> check_trusted_file(const std::string& path);

// The same for a directory (a link to it followed); a missing one is refused.
std::optional<PlatformError> check_trusted_directory(const std::string& path);

// The open flag for a file the program writes: O_NOFOLLOW, unless the name is a
// link the running user made (a log or printer file the user pointed elsewhere).
int no_follow_unless_own_link(const std::string& path);

// Why a written file's name was not opened when the open met a link (ELOOP after
// O_NOFOLLOW): the link, its owner, and what to do.
PlatformError refused_link(const std::string& path);

// Nothing when the open file `fd` may be written to: anything but a regular file
// (a device, a pipe), or a regular file of the running user. A file of another
// owner is refused, so that a file planted under the name never receives a line.
std::optional<PlatformError> check_written_file(int fd, const std::string& path);

}  // namespace kestran
