// The stop signals through signalfd(2).
#include "platform/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace kestran {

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
  signals->watch_ = EventLoop::Watch(loop, fd, Interest::kRead,
                                     [&taken](Readiness /*ready*/) { taken.take_signals(); });
  return signals;
}

StopSignals::~StopSignals() {
  watch_.reset();
  fd_.reset();
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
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
