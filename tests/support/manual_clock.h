// A clock for tests of background tasks: its time moves only when the test says
// so, and a wait returns at once with what the watched descriptors have ready now.
#pragma once

#include <cstdint>
#include <span>

#include "platform/clock.h"
#include "platform/descriptor_poll.h"

namespace kestran {

class ManualClock final : public Clock {
 public:
  std::int64_t now_ms() override { return now_; }
  void wait_watching(int /*ms*/, std::span<WatchedDescriptor> descriptors) override {
    poll_descriptors_now(descriptors);
  }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::int64_t now_ = 0;
};

}  // namespace kestran
