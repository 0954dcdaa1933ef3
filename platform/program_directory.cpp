// The program directory on Linux: /proc/self/exe, then argv[0]; the environment and
// the executable's directory decide where the files go.
#include "platform/program_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_trust.h"

namespace kestran {
namespace {

// Decides which directory the program keeps its files in, and finds the manual and man page around
// the executable. The path from find_program_directory goes into facts_of_this_process, which does
// the system queries; choose_program_directory then works on those facts alone. Its choice goes to
// prepare_program_directory, which makes a missing data directory. Nothing is kept between calls:
// paths and facts travel as arguments.
constexpr std::string_view kConfigFileName = "kestran.cfg";
constexpr std::string_view kManualFileName = "manual.doc";
constexpr std::string_view kDataDirectoryName = "kestran";
constexpr std::string_view kDefaultDataHome = ".local/share";
constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr std::size_t kPasswordBuffer = 4096;

// Where the build installs the manual: relative to the installed executable, and
// the absolute directory the build was configured for.
#ifndef KESTRAN_DATA_DIR_RELATIVE
#define KESTRAN_DATA_DIR_RELATIVE "../share/kestran"
#endif
#ifndef KESTRAN_DATA_DIR_ABSOLUTE
#define KESTRAN_DATA_DIR_ABSOLUTE "/usr/local/share/kestran"
#endif
#ifndef KESTRAN_MAN_PAGE_RELATIVE
#define KESTRAN_MAN_PAGE_RELATIVE "../share/man/man1/kestran.1"
#endif
constexpr std::string_view kInstalledDataRelative = KESTRAN_DATA_DIR_RELATIVE;
constexpr std::string_view kInstalledManPageRelative = KESTRAN_MAN_PAGE_RELATIVE;
constexpr std::string_view kInstalledDataAbsolute = KESTRAN_DATA_DIR_ABSOLUTE;

// A file directly under the root, such as "/kestran", gives "/".
std::string parent_of(const std::filesystem::path& file) {
  std::string directory = file.parent_path().string();
  return directory.empty() ? std::string("/") : directory;
}

// The home directory the password database gives the user, for a run without HOME
// (a service, `env -i`).
std::optional<std::string> account_home() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswordBuffer);
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null, so
  // both are tested. An entry too large for the buffer counts as no home.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the text is copied out before the buffer goes.
  return std::string(found->pw_dir);
}

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before threads
  // An empty variable counts as unset, which also lets absolute_environment_value look at the
  // first character without a length test.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The XDG rule: a relative value is ignored.
std::optional<std::string> absolute_environment_value(const char* name) {
  std::optional<std::string> value = environment_value(name);
  if (value && value->front() != '/') return std::nullopt;
  return value;
}

bool exists(const std::string& path) {
  struct stat status {};
  // lstat looks at the name itself, so a link whose target is missing still counts as existing.
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::string find_program_directory(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the executable was deleted while running, the kernel appends " (deleted)" to the file name;
  // cutting off the last component still leaves the right directory.
  if (!error && self.is_absolute()) return parent_of(self);
  // A bare command name was found through PATH and says nothing about its directory, so only a
  // name with a slash is used.
  if (argv0 != nullptr && std::string_view(argv0).find('/') != std::string_view::npos) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(argv0, error);
    if (!error) return parent_of(resolved);
  }
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string(".") : current.string();
}

DirectoryFacts facts_of_this_process(const std::string& executable_directory) {
  DirectoryFacts facts;
  facts.executable_directory = executable_directory;
  facts.kestran_home = environment_value("KESTRAN_HOME");
  facts.xdg_data_home = absolute_environment_value("XDG_DATA_HOME");
  facts.home = absolute_environment_value("HOME");
  // The password database is asked only when HOME is unset, empty or relative.
  if (!facts.home) facts.home = account_home();
  facts.executable_directory_holds_config =
      exists(join_path(executable_directory, kConfigFileName));
  facts.executable_directory_writable = ::access(executable_directory.c_str(), W_OK) == 0;
  // From "/usr/bin" the default gives "/usr/bin/../share/kestran"; the system resolves the ".."
  // during the lookup.
  facts.installed = is_directory(join_path(executable_directory, kInstalledDataRelative));
  return facts;
}

ProgramDirectoryChoice choose_program_directory(const DirectoryFacts& facts) {
  // KESTRAN_HOME wins even over an installed copy, and is taken as it stands, relative or not.
  if (facts.kestran_home) return {*facts.kestran_home, DirectoryReason::kFromEnvironment};
  // An installed copy's bin directory is everyone's: whatever one user (root among
  // them) leaves there must not become another user's settings.
  const DirectoryReason data_reason =
      facts.installed ? DirectoryReason::kInstalled : DirectoryReason::kUserData;
  // These two tests must stay behind the installed test: root passes the write test on a shared
  // bin directory and would otherwise leave its files there.
  if (!facts.installed) {
    if (facts.executable_directory_holds_config) {
      return {facts.executable_directory, DirectoryReason::kHoldsConfig};
    }
    if (facts.executable_directory_writable) {
      return {facts.executable_directory, DirectoryReason::kWritable};
    }
  }
  if (facts.xdg_data_home) {
    return {join_path(*facts.xdg_data_home, kDataDirectoryName), data_reason};
  }
  if (facts.home) {
    // With home "/home/user" this gives "/home/user/.local/share/kestran".
    return {join_path(join_path(*facts.home, kDefaultDataHome), kDataDirectoryName), data_reason};
  }
  // The empty path is the signal that prepare_program_directory turns into an error message.
  if (facts.installed) return {"", DirectoryReason::kNoDataDirectory};
  return {facts.executable_directory, DirectoryReason::kNoDataDirectory};
}

std::string_view reason_text(DirectoryReason reason) {
  switch (reason) {
    case DirectoryReason::kFromEnvironment:
      return "set by KESTRAN_HOME";
    case DirectoryReason::kHoldsConfig:
      return "the program's directory holds kestran.cfg";
    case DirectoryReason::kWritable:
      return "the program's directory is writable";
    case DirectoryReason::kUserData:
      return "the program's directory is read-only for you";
    case DirectoryReason::kInstalled:
      return "installed for all: your own data directory";
    case DirectoryReason::kNoDataDirectory:
      return "neither XDG_DATA_HOME nor HOME is known";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new reason lacks its words.
  return "";
}

std::optional<PlatformError> check_program_directory(const std::string& path) {
  // The directory comes first: whoever may write to it could swap the configuration file, whatever
  // that file's own mode.
  if (auto refused = check_trusted_directory(path)) return refused;
  return check_trusted_file(join_path(path, kConfigFileName));
}

std::optional<PlatformError> prepare_program_directory(const ProgramDirectoryChoice& choice) {
  if (choice.path.empty()) {
    return PlatformError{"the program directory",
                         "none is known: set KESTRAN_HOME, XDG_DATA_HOME or HOME"};
  }
  // Only the two data directory choices are created. A kNoDataDirectory choice that kept the
  // executable's directory also ends here, with nothing made.
  if (choice.reason != DirectoryReason::kUserData && choice.reason != DirectoryReason::kInstalled)
    return std::nullopt;
  std::string path;
  std::string_view rest = choice.path;
  while (!rest.empty()) {
    // The search starts at 1 to step over the slash that begins each piece: "/home/user/.local" is
    // taken as "/home", "/user", "/.local", and `path` grows by one piece per round, so each
    // parent exists before its child.
    const std::size_t slash = rest.find('/', 1);
    const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
    path.append(rest.substr(0, end));
    rest.remove_prefix(end);
    // EEXIST is the usual answer for the upper levels; directories already there keep their mode.
    if (::mkdir(path.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
      return error_from_errno(path);
    }
  }
  struct stat status {};
  // EEXIST is also the answer when a plain file has the name, so the end result is looked at once
  // more. stat follows links, so a link to a directory is accepted.
  if (::stat(choice.path.c_str(), &status) != 0) return error_from_errno(choice.path);
  if (!S_ISDIR(status.st_mode)) return PlatformError{choice.path, "not a directory"};
  return std::nullopt;
}

std::string find_manual(const std::string& program_directory,
                        const std::string& executable_directory) {
  std::string own = join_path(program_directory, kManualFileName);
  if (exists(own)) return own;
  // The order decides: the copy beside this executable goes before the configured absolute
  // directory, so a relocated installation shows its own manual.
  for (const std::string& directory : {join_path(executable_directory, kInstalledDataRelative),
                                       std::string(kInstalledDataAbsolute)}) {
    std::string installed = join_path(directory, kManualFileName);
    if (exists(installed)) return installed;
  }
  return own;
}

bool man_page_installed(const std::string& executable_directory) {
  // Looks only relative to the executable; the absolute data directory plays no part here.
  return exists(join_path(executable_directory, kInstalledManPageRelative));
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // A slash is added only where none ends the directory: "/" and "a" give "/a", not "//a". An
  // empty directory also gives "/a", a path from the root and not a relative one.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace kestran
