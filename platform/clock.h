// Time as the program counts it: milliseconds on a monotonic clock for screen
// waits, and PC timer ticks (18.2 a second) for scheduling and serial time-outs.
// `wait_watching` is the one place where the program sleeps: it ends when the time
// is up, when a key arrives, when the serial port has received bytes, or when a
// descriptor the event loop watches (a socket, a signal descriptor, the shell's
// pseudo-terminal) is ready for what it is watched for.
#pragma once

#include <cstdint>
#include <span>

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

// What a descriptor is watched for.
enum class Interest : std::uint8_t { kNone = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };

constexpr bool wants_read(Interest interest) {
  return (static_cast<unsigned>(interest) & static_cast<unsigned>(Interest::kRead)) != 0;
}
constexpr bool wants_write(Interest interest) {
  return (static_cast<unsigned>(interest) & static_cast<unsigned>(Interest::kWrite)) != 0;
}

// What a wait found a descriptor ready for, within what it is watched for. A
// hang-up or an error counts as ready: the read or write that follows says which.
struct Readiness {
  bool readable = false;
  bool writable = false;
  bool any() const { return readable || writable; }
};

// One descriptor of a wait. The clock never reads or writes it: whoever watches it
// does.
struct WatchedDescriptor {
  int fd = -1;
  Interest interest = Interest::kNone;
  Readiness ready;  // set by the wait
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes backwards.
  virtual std::int64_t now_ms() = 0;
  // Sleeps up to `ms` milliseconds (kWaitForever: no limit), until input may be
  // waiting (a key, the serial port's bytes) or until one of `descriptors` is ready
  // for what it is watched for; each one's `ready` then says what was found.
  // Returning early without input is allowed; callers re-check.
  virtual void wait_watching(int ms, std::span<WatchedDescriptor> descriptors) = 0;
  void wait_for_input(int ms) { wait_watching(ms, {}); }
};

}  // namespace kestran
