// The receiver's way into the call log, which never waits for the log's lock.
// A completed call's line is appended at once when the lock is free. While another
// program holds it the line is held in memory, behind any held before it, and the
// held lines are tried again every kLockRetryMs, oldest first: the log keeps the
// calls in the order they came and none is dropped. A lock held for kLockReportMs
// is reported once, with its holder's process id when the system lists it, and
// so is its release. When the monitor ends, `finish` gives the held lines a last
// try of at most kLastLockTryMs; a line still held then (the lock is still taken)
// is reported NOT LOGGED with the call's fields (and the holder, when the lock was
// held long enough to be reported), never lost without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "callerid/call_log.h"
#include "callerid/call_record.h"
#include "platform/clock.h"
#include "platform/platform_error.h"
#include "platform/problem_reports.h"

namespace kestran {

// How often held lines try the lock again.
inline constexpr std::int64_t kLockRetryMs = 10;
// A lock held this long is reported.
inline constexpr std::int64_t kLockReportMs = 10000;
// The last try of the held lines when the monitor ends (SIGTERM, /U, ESC): short
// enough for the monitor to be gone within a tenth of a second.
inline constexpr std::int64_t kLastLockTryMs = 30;
// Calls held at most; a further one (a lock kept for days) has the oldest reported
// NOT LOGGED with its fields.
inline constexpr std::size_t kMostHeldCalls = 10000;

// The log line as readable text, without its line end and trailing blanks: code
// page 437 shown as its glyphs, so that no byte from the modem reaches a terminal
// or a journal as a control character.
std::string log_line_text(std::string_view line);
std::string call_text(const CallRecord& call);

// What became of a call's line.
struct LogOutcome {
  bool held = false;  // waits in memory for the lock another program holds
  std::optional<PlatformError> not_logged;
};

class HeldCalls {
 public:
  // Where the lock's holding, its release and the lines given up are reported
  // (none: not reported).
  void report_to(ProblemReports& reports) { reports_ = &reports; }

  // Appends the call's line, or holds it while the lock is taken or lines wait.
  LogOutcome append(const CallRecord& call, const std::string& log_file_path, std::int64_t now);
  // Writes the held lines while the lock is free, oldest first (a line that then
  // fails is reported NOT LOGGED), and reports a lock held too long.
  void retry(std::int64_t now);
  // When the held lines are to be tried again; nothing while none is held.
  std::optional<std::int64_t> next_retry_ms() const;
  std::size_t held() const { return held_.size(); }
  // The last try, bounded by kLastLockTryMs; what is still held is reported.
  void finish(Clock& clock);

  void let_go_if_unlinked() { log_.let_go_if_unlinked(); }
  bool holds_a_file() const { return log_.holds_a_file(); }

 private:
  struct Line {
    std::string text;
    std::int64_t since_ms;
  };
  void hold(std::string_view line, std::int64_t now);
  void report(const std::string& what);
  void report_not_logged(const std::string& reason, const std::string& line);
  std::string lock_holder_words() const;

  CallLog log_;
  std::string path_;
  std::deque<Line> held_;
  std::int64_t next_retry_ms_ = 0;
  bool lock_reported_ = false;
  std::optional<long> holder_;  // the lock's holder, as found when it was reported
  ProblemReports* reports_ = nullptr;
};

}  // namespace kestran
