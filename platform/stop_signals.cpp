// The stop signals through signalfd(2).
#include "platform/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace kestran {
namespace {

// The shell's status for a process ended by a signal.
constexpr int kExitAfterSignalBase = 128;

}  // namespace

std::variant<std::unique_ptr<StopSignals>, PlatformError> StopSignals::take(EventLoop& loop) {
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGHUP);
  sigset_t previous;
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &stopping, &previous); failed != 0) {
    errno = failed;
    return error_from_errno("the stop signals");
  }
  const int fd = ::signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    const PlatformError error = error_from_errno("the stop signals");
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
  }
  std::unique_ptr<StopSignals> signals(new StopSignals(fd, previous));
  StopSignals& taken = *signals;
  // Heard during a paused dialogue too, which the request then gives up.
  signals->watch_ = EventLoop::Watch(
      loop, fd, Interest::kRead,
      [&taken, &loop](Readiness) {
        taken.take_signals();
        if (taken.requested_) loop.request_stop(*taken.requested_);
      },
      WhilePaused::kHeard);
  return signals;
}

StopSignals::~StopSignals() {
  watch_.reset();
  fd_.reset();
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::end_by(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;  // NOLINT(cppcoreguidelines-pro-type-union-access)
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  ::_exit(kExitAfterSignalBase + signal_number);  // a signal whose default is to be ignored
}

void StopSignals::take_signals() {
  signalfd_siginfo info{};
  while (true) {
    const ssize_t count = ::read(fd_.get(), &info, sizeof info);
    if (count < 0 && errno == EINTR) continue;
    if (count != static_cast<ssize_t>(sizeof info)) return;
    // The wait that read it returns: whoever waits for the stop looks.
    if (!requested_) requested_ = static_cast<int>(info.ssi_signo);
  }
}

}  // namespace kestran
