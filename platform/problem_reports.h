// Problems the user must hear of that belong to no screen: a line of kestran.conf
// that did not count, a hook program that failed. They go to standard error. While
// standard error is the terminal the screen is drawn on, writing there would tear
// the screen, so they are kept instead (the latest ones, with a count of those
// left out) and written once the terminal has been put back; otherwise (standard
// error sent to a file or a journal) each is written at once.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace kestran {

inline constexpr std::size_t kKeptReports = 100;

class ProblemReports {
 public:
  // Whether standard error is a terminal is decided once, here.
  ProblemReports();
  // For tests: kept or written at once, as told.
  explicit ProblemReports(bool keep) : keep_(keep) {}

  // One line, without its line end; "kestran: " goes before it, and its control
  // bytes are shown as "?" (terminal_safe.h).
  void report(const std::string& line);
  // Writes the kept lines to standard error and forgets them.
  void write_kept();

  std::size_t reported() const { return reported_; }
  const std::deque<std::string>& kept() const { return kept_; }

 private:
  bool keep_;
  std::deque<std::string> kept_;
  std::size_t left_out_ = 0;
  std::size_t reported_ = 0;
};

}  // namespace kestran
