// Problem reports on standard error, kept while the screen has the terminal.
#include "platform/problem_reports.h"

#include <unistd.h>

#include <iostream>

#include "platform/terminal_safe.h"

namespace kestran {
namespace {

// A report is either printed straight away or added to a bounded queue that write_kept later
// prints and empties; keep_, set at construction, decides which.
constexpr const char* kPrefix = "kestran: ";

}  // namespace

ProblemReports::ProblemReports() : keep_(isatty(STDERR_FILENO) == 1) {}

void ProblemReports::report(const std::string& line) {
  ++reported_;
  // A report quotes what it is about (a line of kestran.conf, a file's name).
  std::string safe = terminal_safe(line);
  if (!keep_) {
    std::cerr << kPrefix << safe << '\n' << std::flush;
    return;
  }
  if (kept_.size() == kKeptReports) {
    kept_.pop_front();
    ++left_out_;
  }
  kept_.push_back(std::move(safe));
}

void ProblemReports::write_kept() {
  if (left_out_ > 0) std::cerr << kPrefix << left_out_ << " earlier problem report(s) left out\n";
  for (const std::string& line : kept_) std::cerr << kPrefix << line << '\n';
  std::cerr << std::flush;
  kept_.clear();
  left_out_ = 0;
}

}  // namespace kestran
