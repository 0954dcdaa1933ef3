// Starting and stopping the modem simulator.
#include "tests/e2e/modem_simulator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/serial/uucp_lock.h"
#include "tests/support/eventually.h"

namespace kestran::e2e {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kStartLimit{5000};
constexpr milliseconds kStopLimit{2000};
constexpr milliseconds kPollStep{10};

// lstat looks at the link itself, so a link whose target is missing still counts as present.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A monitor ended by SIGKILL leaves its lock on the device. Pseudo-terminal numbers
// are reused, and a later test running as another user could not remove a stale
// lock that root's run left in the sticky lock directory: the device's owner clears
// it when the device goes.
void remove_stale_lock(const std::string& lock_path) {
  std::ifstream lock(lock_path);
  long pid = 0;
  // A missing lock or one without a number is left alone. Zero or a negative number would make
  // kill address a process group instead of one process.
  if (!(lock >> pid) || pid <= 0) return;
  // Signal 0 delivers nothing and only tests for the process. EPERM means it lives under another
  // user, so only ESRCH lets the lock go.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(lock_path.c_str());
}

}  // namespace

ModemSimulator::ModemSimulator(const std::string& program_directory,
                               const std::vector<std::string>& options) {
  const std::string link = program_directory + "/COM1";
  std::vector<std::string> arguments = {KESTRAN_MODEM_SIM, "--link", link};
  arguments.insert(arguments.end(), options.begin(), options.end());

  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe for the modem simulator");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork for the modem simulator");
  if (pid_ == 0) {
    ::dup2(pipe_ends[0], STDIN_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // The pointers lead into the strings of arguments, which must stay unchanged until execv.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[0]);
  input_ = pipe_ends[1];
  if (!eventually([&] { return exists(link); }, kStartLimit, kPollStep)) {
    // The destructor does not run when a constructor throws, so the child and the pipe are ended
    // here.
    stop();
    throw std::runtime_error("the modem simulator made no link " + link);
  }
  std::error_code unreadable;
  const std::string device = std::filesystem::read_symlink(link, unreadable).string();
  // Worked out while the link exists, for use in stop(). If the link cannot be read, the path
  // stays empty and stop() removes no lock.
  if (!unreadable) lock_path_ = std::string(kDefaultLockDirectory) + "/" + uucp_lock_name(device);
}

ModemSimulator::~ModemSimulator() {
  stop();
}

void ModemSimulator::command(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // After stop() the descriptor is -1 and the command is dropped.
  if (input_ >= 0) [[maybe_unused]]
    const ssize_t written = ::write(input_, text.data(), text.size());
}

void ModemSimulator::stop() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // With WNOHANG, waitpid gives 0 while the child runs; its pid or an error ends the wait.
  if (!eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; }, kStopLimit, kPollStep)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Makes running() false and keeps a second stop(), such as the destructor's, from signalling a
  // reused pid.
  pid_ = -1;
  if (!lock_path_.empty()) remove_stale_lock(lock_path_);
}

}  // namespace kestran::e2e
