// The second user: found or created, switched to in a child process.
#include "tests/support/second_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace kestran {
namespace {

// Finds or creates a second account for tests and gives them ways to act as it. second_user()
// looks the account up and has run_command() start useradd while it is missing; the SecondUser it
// returns carries the uid and gid the other methods use. command() only builds an argument list
// that goes through setpriv, whereas run() forks and changes identity in the child, so the test
// process keeps its own.
constexpr const char* kUserAdd = "/usr/sbin/useradd";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr int kStepFailed = 1;
constexpr int kCannotExec = 127;
constexpr std::size_t kReadChunk = 4096;
constexpr int kUserAddAttempts = 20;
constexpr std::chrono::milliseconds kUserAddPause{100};

std::optional<SecondUser> find_user() {
  const passwd* entry = ::getpwnam(kSecondUserName);
  if (entry == nullptr) return std::nullopt;
  return SecondUser{entry->pw_uid, entry->pw_gid, entry->pw_dir != nullptr ? entry->pw_dir : ""};
}

}  // namespace

std::vector<std::string> SecondUser::command(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{kSetpriv, "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid), "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

bool SecondUser::run(const std::function<void()>& step) const {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The order matters: setgroups and setgid need the privilege that setuid gives up, so the uid
    // changes last.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      ::_exit(kStepFailed);
    }
    // The child must leave through _exit on every path; returning or letting an exception out
    // would run the rest of the test a second time.
    try {
      step();
    } catch (...) {
      ::_exit(kStepFailed);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SecondUser::take_over(const std::string& path) const {
  return ::lchown(path.c_str(), uid, gid) == 0;
}

std::variant<SecondUser, std::string> second_user() {
  if (::geteuid() != 0) {
    return std::string("needs root to create the user ") + kSecondUserName +
           " and to act as that user";
  }
  if (!std::filesystem::exists(kSetpriv)) return std::string("needs ") + kSetpriv;
  // Another test may be adding it at the same moment (useradd then finds the user
  // database locked, or the name taken): it is looked for again, a few times.
  CommandRun added;
  // A successful useradd is confirmed by the lookup of the next round, or by the one after the
  // loop for the last round. With 20 attempts and 100 ms each, the pauses add up to about 2
  // seconds.
  for (int attempt = 0; attempt < kUserAddAttempts; ++attempt) {
    if (auto user = find_user()) return *user;
    added = run_command({kUserAdd, "--system", "--no-create-home", "--home-dir", "/nonexistent",
                         "--shell", "/usr/sbin/nologin", kSecondUserName});
    if (added.status != 0) std::this_thread::sleep_for(kUserAddPause);
  }
  if (auto user = find_user()) return *user;
  return std::string("cannot create the user ") + kSecondUserName + " with " + kUserAdd + ": " +
         added.output;
}

CommandRun run_command(const std::vector<std::string>& command,
                       const std::vector<std::string>& environment) {
  std::vector<std::string> strings = command;
  // These pointers lead into `strings`, which must stay unchanged until execve has used them.
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::array<int, 2> pipe_ends{};
  // Close-on-exec drops both pipe ends in the new program, while the dup2 copies on descriptors 1
  // and 2 stay open.
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(kCannotExec);
  }
  ::close(pipe_ends[1]);
  CommandRun run;
  std::array<char, kReadChunk> buffer{};
  ssize_t count = 0;
  // Read to the end before waiting, since a child blocked on a full pipe would never exit. The end
  // comes only once every write end is closed, the parent's included.
  while ((count = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0) {
    run.output.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  // The check on `pid` keeps a failed fork's -1 from making waitpid take any child. A command
  // ended by a signal leaves the status at -1; one that execve cannot start gives 127.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace kestran
