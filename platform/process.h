// Child processes: a program started without a shell, with variables added to the
// environment, and watched without ever waiting for it. A child starts in a process
// group of its own with standard input, output and error on /dev/null (the
// terminal belongs to the screen), none of the parent's other descriptors, and
// the signal dispositions and mask of a fresh process; signals go to its whole
// group, so what a script starts ends with it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform_error.h"

namespace kestran {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// How a child ended.
struct ChildEnd {
  bool exited = false;  // else ended by `signal`
  int exit_code = 0;
  int signal = 0;
  bool success() const { return exited && exit_code == 0; }
  // "exited with status 3", "ended by signal 15 (Terminated)".
  std::string description() const;
};

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // How it ended, once it has (and then it is reaped); empty while it runs.
  std::optional<ChildEnd> try_wait();
  // Asks the child's group to end (SIGTERM), or ends it (SIGKILL): the child and
  // whatever it started, also once the child itself has ended.
  void terminate() const;
  void kill() const;
  // Whether anything is left in the child's group once the child has been reaped
  // (a background process it started). A member that has ended but is not yet
  // reaped by its parent still counts.
  bool group_has_members() const;

 private:
  pid_t pid_;
  std::optional<ChildEnd> end_;
};

// Why `program` cannot be started now (missing, not a regular file, not
// executable), or nothing: the check spawn_process would fail, made beforehand so
// that a user hears of it before the first call.
std::optional<PlatformError> check_runnable(const std::string& program);

// Starts `program` (an absolute path, no search of PATH) with no arguments but its
// own name, in the parent's environment with `added` set (replacing variables of
// the same name).
std::variant<ChildProcess, PlatformError> spawn_process(const std::string& program,
                                                        const EnvironmentVariables& added);

}  // namespace kestran
