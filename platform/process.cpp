// Child processes through posix_spawn and a non-blocking waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace kestran {
namespace {

constexpr const char* kNullDevice = "/dev/null";
constexpr int kFirstInheritedDescriptor = 3;
constexpr const char* kProcesses = "/proc";
constexpr char kZombie = 'Z';

// The environment block: the parent's, minus the names being set, plus them.
std::vector<std::string> child_environment(const EnvironmentVariables& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' counts as a name in its entirety, since find then gives npos.
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& variable : added) replaced = replaced || variable.first == name;
    if (!replaced) entries.emplace_back(text);
  }
  // The += appends to the temporary made by name + '=', so the pair A and 1 gives "A=1". A name
  // listed twice in added is appended twice.
  for (const auto& [name, value] : added) entries.push_back(name + '=' += value);
  return entries;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0, or the errno of the step that failed.
  int prepare() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int error = posix_spawn_file_actions_addopen(&actions, fd, kNullDevice, flags, 0))
        return error;
    }
    // File actions run in the order they were added, so the three standard descriptors are already
    // open when everything from 3 upwards is closed.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, kFirstInheritedDescriptor))
      return error;
    sigset_t signals;
    sigemptyset(&signals);
    if (int error = posix_spawnattr_setsigmask(&attributes, &signals)) return error;
    // Handlers are reset by exec anyway, but an ignored signal would stay ignored in the child;
    // listing every signal here restores the default action.
    sigfillset(&signals);
    if (int error = posix_spawnattr_setsigdefault(&attributes, &signals)) return error;
    // Group 0 means a new group whose id is the child's own pid; terminate and kill rely on this
    // when they signal -pid_.
    if (int error = posix_spawnattr_setpgroup(&attributes, 0)) return error;
    // The mask, defaults and group set above take effect only when their flags are set too.
    return posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
};

struct ProcessState {
  char state = 0;
  pid_t group = 0;
};

// The state and process group of /proc/PID/stat: "PID (NAME) STATE PPID PGRP ...",
// the name being any bytes up to the last ")".
std::optional<ProcessState> process_state(const std::filesystem::path& stat_path) {
  std::ifstream file(stat_path);
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(name_end + 1));
  ProcessState state;
  long parent = 0;
  long group = 0;
  if (!(rest >> state.state >> parent >> group)) return std::nullopt;
  state.group = static_cast<pid_t>(group);
  return state;
}

}  // namespace

std::string ChildEnd::description() const {
  if (exited) return "exited with status " + std::to_string(exit_code);
  return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::optional<ChildEnd> ChildProcess::try_wait() {
  // A child can be reaped only once, so later calls must answer from the stored end and not ask
  // waitpid again.
  if (end_) return end_;
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child exists but has not ended.
  if (result == 0) return std::nullopt;
  if (result < 0) {
    // Reaped elsewhere (SIGCHLD ignored): it has ended, and how is not known, so
    // it is not called a failure.
    end_ = ChildEnd{true, 0, 0};
  } else if (WIFEXITED(status)) {
    end_ = ChildEnd{true, WEXITSTATUS(status), 0};
  } else {
    end_ = ChildEnd{false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
  return end_;
}

// While the child is not reaped its group's number cannot be taken by another;
// after that only a group with members left keeps it, so an empty one is left alone.
void ChildProcess::terminate() const {
  if (!end_ || group_has_members()) ::kill(-pid_, SIGTERM);
}

void ChildProcess::kill() const {
  if (!end_ || group_has_members()) ::kill(-pid_, SIGKILL);
}

bool ChildProcess::group_has_members() const {
  if (::kill(-pid_, 0) != 0 && errno != EPERM) return false;
  // A member that has ended and waits for a parent to reap it (one that never
  // does, where nothing adopts orphans) runs no more: only live ones count.
  std::error_code error;
  bool looked = false;
  for (const auto& entry : std::filesystem::directory_iterator(kProcesses, error)) {
    looked = true;
    if (const std::optional<ProcessState> state = process_state(entry.path() / "stat")) {
      if (state->group == pid_ && state->state != kZombie) return true;
    }
  }
  return !looked;  // without /proc, whatever the signal found counts
}

std::optional<PlatformError> check_runnable(const std::string& program) {
  struct stat status {};
  if (::stat(program.c_str(), &status) != 0) return error_from_errno(program);
  if (!S_ISREG(status.st_mode)) return PlatformError{program, "not a regular file"};
  if (::access(program.c_str(), X_OK) != 0) {
    return PlatformError{program, "not executable (" + std::string(std::strerror(errno)) + ")"};
  }
  return std::nullopt;
}

std::variant<ChildProcess, PlatformError> spawn_process(const std::string& program,
                                                        const EnvironmentVariables& added) {
  SpawnSetup setup;
  if (int error = setup.prepare()) return PlatformError{program, std::strerror(error)};
  std::vector<std::string> environment = child_environment(added);
  std::vector<char*> environment_block;
  environment_block.reserve(environment.size() + 1);
  // The block points into the strings of environment, which must stay unchanged until posix_spawn
  // returns.
  for (std::string& entry : environment) environment_block.push_back(entry.data());
  environment_block.push_back(nullptr);
  std::string name = program;
  std::array<char*, 2> arguments{name.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn reports a program that cannot be executed (missing, not executable)
  // as its own error, so the caller learns of it now rather than as an exit status.
  const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                arguments.data(), environment_block.data());
  if (error != 0) return PlatformError{program, std::strerror(error)};
  return ChildProcess(pid);
}

}  // namespace kestran
