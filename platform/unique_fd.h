// The one owner of a descriptor: closes it when it goes, moves but never copies, and
// holds -1 when it owns none. Every class that keeps a descriptor keeps one of these,
// so that no path out of it (a return, an exception, a move) leaks or closes twice.
#pragma once

#include <unistd.h>

#include <utility>

namespace kestran {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (if any) and holds `fd` instead.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }
  // Closes the one held and says how that went: 0, or -1 with errno set (the last
  // write-back of a file may fail only here). 0 when none is held.
  int close() { return valid() ? ::close(release()) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace kestran
