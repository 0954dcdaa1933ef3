// Starting, waiting for and ending the test's background programs.
#include "tests/e2e/background_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/eventually.h"

namespace kestran::e2e {
namespace {

constexpr std::chrono::milliseconds kStopLimit{5000};
constexpr std::chrono::milliseconds kPollStep{20};
// The child exits with this when chdir or execve fails, so a program that cannot start shows up as
// exit code 127 from wait_for_exit, not as an exception from the constructor.
constexpr int kCannotStart = 127;

ProcessEnd process_end(int status) {
  // The exit code and the signal number each mean something only under their own test, so the
  // other stays 0: exit(3) gives {true, 3, 0}, death by SIGKILL {false, 0, 9}.
  return ProcessEnd{WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, const std::string& output_path,
                                     OutputFile output, const std::string& working_directory) {
  // O_CLOEXEC drops this descriptor at execve; the copies that dup2 puts on standard output and
  // error do not inherit the flag and stay open.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (output == OutputFile::kFresh ? O_TRUNC : O_APPEND);
  const int out = ::open(output_path.c_str(), flags, 0600);
  if (out < 0) throw std::runtime_error("cannot open " + output_path);
  start(argv, out, working_directory);
  ::close(out);
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, int output,
                                     const std::string& working_directory) {
  start(argv, output, working_directory);
}

void BackgroundProcess::start(std::vector<std::string>& argv, int out,
                              const std::string& working_directory) {
  // Filled before the fork so that the child allocates nothing before execve. The pointers borrow
  // the strings of argv, and execve needs the closing null.
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork for " + argv.front());
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // A relative argv[0] is looked up from the new directory. _exit keeps the child from running
    // the test's exit handlers and flushing its copied buffers.
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0)
      ::_exit(kCannotStart);
    ::execve(pointers[0], pointers.data(), environ);
    ::_exit(kCannotStart);
  }
}

void BackgroundProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // On success the child is already reaped and pid_ is -1. SIGKILL cannot be caught or ignored,
  // hence the wait without a limit.
  if (!wait_for_exit(kStopLimit)) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void BackgroundProcess::wait() {
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  // A reaped pid may be given to another process; -1 turns later stop and signal calls into
  // no-ops.
  pid_ = -1;
}

std::optional<ProcessEnd> BackgroundProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // WNOHANG returns 0 while the child runs. After a timeout pid_ is kept, so the caller can wait
  // again or stop it.
  if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit, kPollStep))
    return std::nullopt;
  pid_ = -1;
  return process_end(status);
}

void BackgroundProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which makes bind pick a free one; getsockname then writes it back here.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  ::close(fd);
  if (!bound) throw std::runtime_error("no free port on the loopback interface");
  return ntohs(address.sin_port);
}

int connect_to_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kRetryInterval{20};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = -1;
  eventually(
      [&] {
        // Each try takes a new socket, as one whose connect failed cannot portably be reused.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          // The socket stays open and belongs to the caller, who must close it.
          connected = fd;
          return true;
        }
        ::close(fd);
        return false;
      },
      limit, kRetryInterval);
  return connected;
}

}  // namespace kestran::e2e
