// A listener that runs out of descriptors or memory: accept(2) fails and leaves the
// connection waiting, so the listening socket stays readable and a loop that
// watches it would spin. The listener rests instead, unwatched, for
// kAcceptBackoffMs (as tmux does), and the failure is reported once, and again only
// when it comes back after kAcceptReportIntervalMs.
//
// A peer must never take the descriptors the monitor needs for a call (the call
// log, the phone book, a hook's pipes): a connection that would leave fewer than
// kReservedDescriptors free is closed at once and counts as such a failure.
#pragma once

#include <cstdint>
#include <optional>

namespace kestran {

inline constexpr std::int64_t kAcceptBackoffMs = 1000;
inline constexpr std::int64_t kAcceptReportIntervalMs = 60000;

inline constexpr int kReservedDescriptors = 8;

// Whether a failed accept's errno is a lack of descriptors or memory.
bool accept_lacks_resources(int error);

// True when `fd`, just accepted, leaves fewer than kReservedDescriptors free (new
// descriptors take the lowest number free, so none below it is).
bool takes_reserved_descriptor(int fd);

class AcceptBackoff {
 public:
  // After an accept failed with `error` at `now_ms`: true when the listener is to
  // rest (a lack of descriptors or memory).
  bool rest_after(int error, std::int64_t now_ms);
  // True when the failure `rest_after` took is to be reported.
  bool take_report();
  bool resting() const { return until_ms_.has_value(); }
  // When the rest ends, while resting.
  std::optional<std::int64_t> due_ms() const { return until_ms_; }
  // True once when the rest is over at `now_ms`: the listener is watched again.
  bool take_end(std::int64_t now_ms);

 private:
  std::optional<std::int64_t> until_ms_;
  bool report_due_ = false;
  std::optional<std::int64_t> reported_ms_;
};

}  // namespace kestran
