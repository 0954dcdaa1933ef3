// The process's signal handlers and what they need.
//
// A signal handler receives no argument but the signal number, so what it works
// with has to be reachable from it: `g_emergency` below is the one mutable global of
// the platform, and it exists for that reason only. It is filled before the
// handlers are installed and changed afterwards only through atomics, which the
// handlers read without locks.
#include "platform/signal_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestran {
namespace {

// Position matters here: the entry at index i shares its index with `previous_ending`, which is
// how the destructor gives each signal back the disposition it had before.
constexpr std::array<int, 9> kEndingSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                               SIGBUS,  SIGFPE, SIGILL, SIGABRT};
// CAN makes a terminal drop an escape sequence it has only partly received. Output can be cut off
// anywhere by a signal, and without this byte the first restore bytes could be taken as the rest
// of that sequence.
constexpr char kCancelSequence = '\x18';  // CAN

// `in_use` claims the slot for its owner, while `cleanup` alone decides whether the ending handler
// acts on it. A slot can therefore be claimed and still be skipped while it is being filled.
struct CleanupSlot {
  std::atomic<bool> in_use{false};
  std::atomic<void*> context{nullptr};
  std::atomic<EmergencyCleanup> cleanup{nullptr};
  // The path is stored in the slot itself, so the handler needs neither an allocation nor the
  // caller's string.
  std::array<char, PATH_MAX> path{};  // for add_emergency_unlink
};

void unlink_slot_path(void* path) {
  ::unlink(static_cast<const char*>(path));
}

struct EmergencyState {
  std::atomic<int> tty_fd{-1};
  termios saved_termios{};
  std::array<char, SignalGuard::kRestoreCapacity> restore{};
  std::atomic<std::size_t> restore_length{0};
  std::atomic<int> speaker_fd{-1};
  std::atomic<int> resize_write_fd{-1};
  // Set before the pipe is written, so that a wait with no resize reads nothing.
  std::atomic<bool> resize_pending{false};
  // Set by the first ending signal. A second one arriving later skips the restoration and goes
  // straight to being raised again.
  std::atomic_flag restoring = ATOMIC_FLAG_INIT;
  std::array<CleanupSlot, kEmergencyCleanupSlots> cleanups{};
  std::array<struct sigaction, kEndingSignals.size()> previous_ending{};
  struct sigaction previous_resize {};
  std::atomic<bool> installed{false};
};

// See the file's opening comment: the signal handlers' only way to their data.
EmergencyState g_emergency;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<EmergencyCleanup>::is_always_lock_free);

// Continues after a short write and retries one that was interrupted. Any other failure ends it
// silently, since the handler has nobody to report to.
void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

extern "C" void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  if (!g_emergency.restoring.test_and_set()) {
    const int tty = g_emergency.tty_fd.load();
    if (tty >= 0) {
      // The restore bytes go out before the saved modes return, so they are sent under the modes
      // the program was using.
      write_all(tty, g_emergency.restore.data(), g_emergency.restore_length.load());
      ::tcsetattr(tty, TCSANOW, &g_emergency.saved_termios);
    }
    const int speaker = g_emergency.speaker_fd.load();
    if (speaker >= 0) {
      ::ioctl(speaker, KIOCSOUND, 0);
    }
    for (CleanupSlot& slot : g_emergency.cleanups) {
      const EmergencyCleanup cleanup = slot.cleanup.load();
      if (cleanup != nullptr) {
        cleanup(slot.context.load());
      }
    }
  }
  // The handler was installed with SA_RESETHAND, so the signal raised again here
  // takes its default action as soon as the handler returns.
  ::raise(signal_number);
  errno = saved_errno;
}

extern "C" void on_resize_signal(int /*signal_number*/) {
  const int saved_errno = errno;
  const int fd = g_emergency.resize_write_fd.load();
  if (fd >= 0) {
    g_emergency.resize_pending.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);  // a full pipe has one already
  }
  errno = saved_errno;
}

bool was_ignored(int signal_number) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}

}  // namespace

void ignore_broken_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;  // NOLINT(cppcoreguidelines-pro-type-union-access)
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::variant<std::unique_ptr<SignalGuard>, PlatformError> SignalGuard::install(int tty_fd) {
  if (g_emergency.installed.load()) {
    return PlatformError{"terminal", "the terminal is already in use"};
  }
  termios saved{};
  if (::tcgetattr(tty_fd, &saved) != 0) {
    return error_from_errno("terminal");
  }
  std::array<int, 2> resize_pipe{};
  if (::pipe2(resize_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    return error_from_errno("terminal resize pipe");
  }

  g_emergency.saved_termios = saved;
  g_emergency.restore_length.store(0);
  g_emergency.speaker_fd.store(-1);
  g_emergency.resize_write_fd.store(resize_pipe[1]);
  g_emergency.tty_fd.store(tty_fd);
  g_emergency.restoring.clear();
  g_emergency.installed.store(true);

  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    const int signal_number = kEndingSignals[i];
    struct sigaction action {};
    action.sa_handler = on_ending_signal;  // NOLINT(cppcoreguidelines-pro-type-union-access)
    sigfillset(&action.sa_mask);
    // SA_RESETHAND is the sign bit of the int the field holds.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    if (was_ignored(signal_number)) {
      ::sigaction(signal_number, nullptr, &g_emergency.previous_ending[i]);
    } else {
      ::sigaction(signal_number, &action, &g_emergency.previous_ending[i]);
    }
  }
  struct sigaction resize {};
  resize.sa_handler = on_resize_signal;  // NOLINT(cppcoreguidelines-pro-type-union-access)
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, &g_emergency.previous_resize);

  return std::unique_ptr<SignalGuard>(new SignalGuard(resize_pipe[0], saved));
}

// The old handlers return before the pipe is closed, so a late resize signal can't write to a
// descriptor number that has been reused. Cleanup slots are not touched; their owners free them.
SignalGuard::~SignalGuard() {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    ::sigaction(kEndingSignals[i], &g_emergency.previous_ending[i], nullptr);
  }
  ::sigaction(SIGWINCH, &g_emergency.previous_resize, nullptr);
  const int write_fd = g_emergency.resize_write_fd.exchange(-1);
  if (write_fd >= 0) {
    ::close(write_fd);
  }
  ::close(resize_read_fd_);
  g_emergency.tty_fd.store(-1);
  g_emergency.speaker_fd.store(-1);
  g_emergency.restore_length.store(0);
  g_emergency.installed.store(false);
}

void SignalGuard::set_restore_sequence(std::string_view bytes) {
  const std::size_t length = std::min(bytes.size(), kRestoreCapacity);
  // Length 0 while the bytes change, so a handler never writes half old, half new.
  g_emergency.restore_length.store(0);
  std::memcpy(g_emergency.restore.data(), bytes.data(), length);
  g_emergency.restore_length.store(length);
}

void SignalGuard::set_console_speaker(int fd) {
  g_emergency.speaker_fd.store(fd);
}

bool SignalGuard::take_resize() {
  if (!g_emergency.resize_pending.exchange(false)) return false;
  std::array<char, 64> drain{};
  while (::read(resize_read_fd_, drain.data(), drain.size()) > 0) {
  }
  return true;
}

bool is_terminfo_string(const char* capability) {
  // terminfo marks an absent string capability with null, a name that is not a
  // string capability with (char*)-1.
  return capability != nullptr && reinterpret_cast<std::intptr_t>(capability) != -1;
}

std::string restore_sequence(std::initializer_list<const char*> capabilities) {
  std::string bytes(1, kCancelSequence);
  for (const char* capability : capabilities) {
    if (!is_terminfo_string(capability)) {
      continue;
    }
    const std::string_view text(capability);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Skips terminfo padding such as `$<5>`, which is a delay for tputs and not output. In
      // `ab$<5>c` the `$` is at 2 and the `>` at 5; `i` moves to 5, the loop steps to 6, and `abc`
      // remains. A `$<` with no closing `>` is copied as it stands.
      if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
        const std::size_t end = text.find('>', i);
        if (end != std::string_view::npos) {
          i = end;
          continue;
        }
      }
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

int add_emergency_cleanup(EmergencyCleanup cleanup, void* context) {
  for (std::size_t i = 0; i < g_emergency.cleanups.size(); ++i) {
    CleanupSlot& slot = g_emergency.cleanups[i];
    // The exchange tests and claims in one step, so two callers can't get the same slot.
    if (slot.in_use.exchange(true)) {
      continue;
    }
    slot.context.store(context);
    // Stored last: once the handler sees a cleanup, its context is already in place.
    slot.cleanup.store(cleanup);
    return static_cast<int>(i);
  }
  return -1;
}

int add_emergency_unlink(std::string_view path) {
  // PATH_MAX counts the terminating null, so a path of exactly that length doesn't fit.
  if (path.size() >= PATH_MAX) {
    return -1;
  }
  for (std::size_t i = 0; i < g_emergency.cleanups.size(); ++i) {
    CleanupSlot& slot = g_emergency.cleanups[i];
    if (slot.in_use.exchange(true)) {
      continue;
    }
    std::memcpy(slot.path.data(), path.data(), path.size());
    slot.path[path.size()] = '\0';
    slot.context.store(slot.path.data());
    slot.cleanup.store(unlink_slot_path);
    return static_cast<int>(i);
  }
  return -1;
}

void remove_emergency_cleanup(int slot) {
  // Accepts the -1 of a failed add, so callers can pass on the result unchecked.
  if (slot < 0 || slot >= kEmergencyCleanupSlots) {
    return;
  }
  CleanupSlot& entry = g_emergency.cleanups[static_cast<std::size_t>(slot)];
  // The reverse of adding: the handler loses sight of the cleanup first, and the slot becomes
  // claimable only once it is empty.
  entry.cleanup.store(nullptr);
  entry.context.store(nullptr);
  entry.in_use.store(false);
}

}  // namespace kestran
