// The benchmarks' modem line on a pseudo-terminal.
#include "bench/modem_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "tests/support/system_failure.h"

namespace kestran::bench {
namespace {

// Plays the modem end of a serial line: the constructor opens a pseudo-terminal and links its
// slave under the given path, send() writes to the master, and wait_for_sent() and drain() read
// from it. Both readers take from the same master, so bytes that were drained can no longer be
// waited for. The master is non-blocking, so any waiting happens in poll().
constexpr std::size_t kNameCapacity = 256;
constexpr std::size_t kDrainChunk = 4096;

}  // namespace

ModemLine::ModemLine(std::string link) : link_(std::move(link)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::array<char, kNameCapacity> name{};
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name.data(), name.size()) != 0) {
    fail_with_errno("pseudo-terminal");
  }
  slave_keeper_ = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave_keeper_ < 0 || ::tcgetattr(slave_keeper_, &raw) != 0) fail_with_errno(name.data());
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave_keeper_, TCSANOW, &raw) != 0) fail_with_errno(name.data());
  // symlink() does not replace an existing name, so the path must be free.
  if (::symlink(name.data(), link_.c_str()) != 0) fail_with_errno(link_);
}

ModemLine::~ModemLine() {
  ::unlink(link_.c_str());
  ::close(slave_keeper_);
  ::close(master_);
}

void ModemLine::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(master_, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      fail_with_errno("write to the modem line");
    } else {
      // The line's buffer is full (EAGAIN) or a signal came; sleep without a time limit until the
      // program has read some.
      pollfd room{master_, POLLOUT, 0};
      ::poll(&room, 1, -1);
    }
  }
}

std::optional<std::chrono::steady_clock::time_point> ModemLine::wait_for_sent(std::string_view text,
                                                                              int limit_ms) {
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point limit = SteadyClock::now() + std::chrono::milliseconds(limit_ms);
  std::array<char, kDrainChunk> buffer{};
  for (;;) {
    const std::size_t found = sent_.find(text);
    if (found != std::string::npos) {
      const SteadyClock::time_point at = SteadyClock::now();
      // Drops the match and all before it: with "ATH1\rATH0\r" held, a wait for "ATH1\r" leaves
      // "ATH0\r", which the next wait finds without reading.
      sent_.erase(0, found + text.size());
      return at;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - SteadyClock::now()).count();
    // Whole milliseconds only, so less than 1 ms left already counts as the limit.
    if (left <= 0) return std::nullopt;
    pollfd input{master_, POLLIN, 0};
    if (::poll(&input, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n > 0) sent_.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::size_t ModemLine::drain() {
  std::array<char, kDrainChunk> buffer{};
  std::size_t total = 0;
  // An empty line ends the loop with EAGAIN instead of blocking; sent_ is left as it was.
  for (ssize_t n = 0; (n = ::read(master_, buffer.data(), buffer.size())) > 0;) {
    total += static_cast<std::size_t>(n);
  }
  return total;
}

}  // namespace kestran::bench
