// Problem reports on standard error, kept while the screen has the terminal.
#include "platform/problem_reports.h"

#include <unistd.h>

#include <iostream>

namespace kestran {
namespace {

// A report is either printed straight away or added to a bounded queue that write_kept later
// prints and empties; keep_, set at construction, decides which.
constexpr const char* kPrefix = "kestran: ";

}  // namespace

ProblemReports::ProblemReports() : keep_(isatty(STDERR_FILENO) == 1) {}

void ProblemReports::report(const std::string& line) {
  ++reported_;
  if (!keep_) {
    std::cerr << kPrefix << line << '\n' << std::flush;
    return;
  }
  // At 100 kept lines the oldest makes room: report 101 drops report 1 and left_out_ becomes 1.
  if (kept_.size() == kKeptReports) {
    kept_.pop_front();
    ++left_out_;
  }
  kept_.push_back(line);
}

void ProblemReports::write_kept() {
  if (left_out_ > 0) std::cerr << kPrefix << left_out_ << " earlier problem report(s) left out\n";
  for (const std::string& line : kept_) std::cerr << kPrefix << line << '\n';
  std::cerr << std::flush;
  kept_.clear();
  left_out_ = 0;
}

}  // namespace kestran
