// The signals that ask a program without a terminal to stop (SIGTERM from a service
// manager, SIGINT, SIGHUP), taken as data instead of by a handler: they are blocked
// and read from a signal descriptor that the event loop watches, so the program
// notices the request between two pieces of work and ends in its own way, with its
// port closed, its lock removed and no file half-written.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "platform/event_loop.h"
#include "platform/platform_error.h"
#include "platform/unique_fd.h"

namespace kestran {

class StopSignals {
 public:
  // Blocks the signals in the calling thread (and in the threads it starts from
  // now on) and watches their descriptor from `loop`, which is asked to stop
  // (`EventLoop::request_stop`) when one comes.
  static std::variant<std::unique_ptr<StopSignals>, PlatformError> take(EventLoop& loop);
  // Unblocks them again; a signal still pending then takes its default course.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked to stop, once one came.
  std::optional<int> requested() const { return requested_; }

  // Ends the process by `signal_number` as its default action would have, for a
  // program that stopped the normal way on it: whoever started it sees the same
  // end as before the signal was taken.
  [[noreturn]] static void end_by(int signal_number);

 private:
  StopSignals(int fd, const sigset_t& previous) : fd_(fd), previous_(previous) {}
  void take_signals();

  UniqueFd fd_;
  sigset_t previous_;
  EventLoop::Watch watch_;
  std::optional<int> requested_;
};

}  // namespace kestran
