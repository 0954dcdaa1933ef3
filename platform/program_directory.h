// Where the program's files live: one directory holding kestran.cfg, names.dat, the
// call log, temp.dat and the COMn and LPTn links. It is KESTRAN_HOME when that is
// set; else, for an installed copy (its executable beside a share/kestran of the
// same prefix), always the user's data directory
// (${XDG_DATA_HOME:-~/.local/share}/kestran), so that a copy installed for everyone
// keeps each user's files apart, even root's; else the executable's own directory,
// when it holds a kestran.cfg or the user may write it (a copy in a folder of its
// own, or the build's bin folder); else the user's data directory. The directory
// and kestran.cfg must then be the user's or root's alone (file_trust.h). Also
// where the manual is read from, and path joining.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace kestran {

// The executable's directory (the kernel's link to the running program), without
// a trailing "/". Falls back to the directory of `argv0` when the link cannot be
// read, and to the current directory when neither names one.
std::string find_program_directory(const char* argv0);

enum class DirectoryReason {
  kFromEnvironment,  // KESTRAN_HOME
  kHoldsConfig,      // the executable's directory holds a kestran.cfg
  kWritable,         // the user may write the executable's directory
  kUserData,         // neither: the user's data directory
  kInstalled,        // an installed copy: the user's data directory
  kNoDataDirectory,  // no data directory is known (no HOME): the executable's own
};

// What the choice is made from, read from the system by `facts_of_this_process`.
struct DirectoryFacts {
  std::string executable_directory;
  std::optional<std::string> kestran_home;   // KESTRAN_HOME, when set and not empty
  std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME, when set and absolute
  // HOME, when set and absolute; else the user's home in the password database.
  std::optional<std::string> home;
  bool executable_directory_holds_config = false;
  bool executable_directory_writable = false;
  // The executable lies in an installation: a share/kestran beside its bin directory.
  bool installed = false;
};

struct ProgramDirectoryChoice {
  std::string path;
  DirectoryReason reason = DirectoryReason::kWritable;
};

DirectoryFacts facts_of_this_process(const std::string& executable_directory);

// The choice itself (pure). Without a data directory to go to (no HOME, no entry
// in the password database) the executable's directory is kept, except for an
// installed copy, whose choice is then an empty path.
ProgramDirectoryChoice choose_program_directory(const DirectoryFacts& facts);

// The reason in words, for --help and the information screen.
std::string_view reason_text(DirectoryReason reason);

// Nothing when the program directory and its kestran.cfg (when there is one) may be
// trusted (file_trust.h); else the refusal, naming the file, its owner and mode.
std::optional<PlatformError> check_program_directory(const std::string& path);

// Makes the user's data directory, and its parents, when it does not exist yet;
// a directory made here is private to the user (0700). Nothing to do for the other
// choices, whose directory the user has named or the executable lies in.
std::optional<PlatformError> prepare_program_directory(const ProgramDirectoryChoice& choice);

// manual.doc: the program directory's own, else the one installed with the
// executable (share/kestran beside its bin directory), else the one in the data
// directory the build was configured to install into. The program directory's
// path when none exists, so that the viewer names the file it looked for.
std::string find_manual(const std::string& program_directory,
                        const std::string& executable_directory);

// Whether the man page was installed with the executable (`man kestran` then
// finds it); a copy in a build or a home directory has none.
bool man_page_installed(const std::string& executable_directory);

// directory + "/" + name.
std::string join_path(std::string_view directory, std::string_view name);

}  // namespace kestran
