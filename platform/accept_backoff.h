// A listener that runs out of descriptors or memory: accept(2) fails and leaves the
// connection waiting, so the listening socket stays readable and a loop that
// watches it would spin. The listener rests instead, unwatched, for
// kAcceptBackoffMs, and the failure is reported once until an accept succeeds
// again (as tmux does).
#pragma once

#include <cstdint>
#include <optional>

namespace kestran {

inline constexpr std::int64_t kAcceptBackoffMs = 1000;

// Whether a failed accept's errno is a lack of descriptors or memory.
bool accept_lacks_resources(int error);

class AcceptBackoff {
 public:
  // After an accept failed with `error` at `now_ms`: true when the listener is to
  // rest (a lack of descriptors or memory).
  bool rest_after(int error, std::int64_t now_ms);
  // True once for each run of failures that `rest_after` took: report it.
  bool take_report();
  // An accept succeeded: the next failure is reported again.
  void accepted() { reported_ = false; }
  bool resting() const { return until_ms_.has_value(); }
  // When the rest ends, while resting.
  std::optional<std::int64_t> due_ms() const { return until_ms_; }
  // True once when the rest is over at `now_ms`: the listener is watched again.
  bool take_end(std::int64_t now_ms);

 private:
  std::optional<std::int64_t> until_ms_;
  bool report_due_ = false;
  bool reported_ = false;
};

}  // namespace kestran
