// Waiting in a test for something another process or thread does: the condition
// is tried every millisecond until it holds or the patience runs out, so a fault
// fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kestran {

inline constexpr std::chrono::seconds kPatience{5};

inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kestran
