// A clock for tests of background tasks: its time moves only when the test says
// so, a wait returns at once, and the descriptors a task asks to be woken by are
// kept for the test to look at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace kestran {

class ManualClock final : public Clock {
 public:
  std::int64_t now_ms() override { return now_; }
  void wait_for_input(int /*ms*/) override {}
  void watch_descriptor(int fd) override { watched.push_back(fd); }
  void unwatch_descriptor(int fd) override { std::erase(watched, fd); }
  void advance(std::int64_t ms) { now_ += ms; }

  std::vector<int> watched;

 private:
  std::int64_t now_ = 0;
};

}  // namespace kestran
