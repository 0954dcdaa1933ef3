// Time as the program counts it: milliseconds on a monotonic clock for screen
// waits, and PC timer ticks (18.2 a second) for scheduling and serial time-outs.
// `wait_for_input` is the one place where the program sleeps: it ends when the time
// is up, when a key arrives, when the serial port has received bytes, or when a
// descriptor a background task watches (a socket, a signal descriptor) is readable.
#pragma once

#include <cstdint>

namespace kestran {

inline constexpr int kWaitForever = -1;

// The PC timer runs at 1193182 / 65536 Hz, about 18.2 ticks a second.
inline constexpr std::int64_t kTickNumerator = 1193182;
inline constexpr std::int64_t kTickDenominator = 65536LL * 1000;

inline constexpr std::int64_t ticks_from_ms(std::int64_t ms) {
  return ms * kTickNumerator / kTickDenominator;
}
inline constexpr std::int64_t ms_from_ticks(std::int64_t ticks) {
  return (ticks * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes backwards.
  virtual std::int64_t now_ms() = 0;
  // Sleeps up to `ms` milliseconds (kWaitForever: no limit) or until input may be
  // waiting. Returning early without input is allowed; callers re-check.
  virtual void wait_for_input(int ms) = 0;
  // A descriptor whose readability ends `wait_for_input`. The clock never reads it:
  // the task that owns it does, and unwatches it before closing it. A clock without
  // descriptors (the simulated PC's) may ignore it.
  virtual void watch_descriptor(int /*fd*/) {}
  virtual void unwatch_descriptor(int /*fd*/) {}
};

}  // namespace kestran
