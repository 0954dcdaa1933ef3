// Waiting in a test for something another process or thread does: the condition
// is tried every `step` (a millisecond unless the caller says) until it holds or the
// patience runs out, so a fault fails the test instead of hanging it. A condition
// may read what has come (a descriptor, a file) before it looks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kestran {

inline constexpr std::chrono::seconds kPatience{5};
inline constexpr std::chrono::milliseconds kEventuallyStep{1};

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds patience = kPatience,
                       std::chrono::milliseconds step = kEventuallyStep) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// As eventually(), with `work` done after each try that fails: the turn of the task
// or the loop under test that brings the condition about.
inline bool eventually_doing(const std::function<void()>& work,
                             const std::function<bool()>& condition,
                             std::chrono::milliseconds patience = kPatience,
                             std::chrono::milliseconds step = kEventuallyStep) {
  return eventually(
      [&] {
        if (condition()) return true;
        work();
        return false;
      },
      patience, step);
}

}  // namespace kestran
