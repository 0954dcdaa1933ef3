// The call log's lines held while another program has the log's lock.
#include "callerid/held_calls.h"

#include <algorithm>
#include <string>

#include "platform/cp437.h"
#include "platform/lock_holder.h"

namespace kestran {
namespace {

constexpr std::int64_t kMsPerSecond = 1000;

}  // namespace

std::string log_line_text(std::string_view line) {
  // The line end goes first: the blanks to be trimmed stand before the CR LF and would not be at
  // the end otherwise.
  if (line.ends_with(kLogLineEnd)) line.remove_suffix(kLogLineEnd.size());
  while (line.ends_with(' ')) line.remove_suffix(1);
  std::string text;
  // The cast keeps bytes above 127 from turning negative where `char` is signed; byte 0x82 must be
  // looked up as 130.
  for (const char byte : line) append_utf8(text, cp437_to_unicode(static_cast<std::uint8_t>(byte)));
  return text;
}

std::string call_text(const CallRecord& call) {
  LogLine buffer{};
  return log_line_text(format_call_record(call, buffer));
}

LogOutcome HeldCalls::append(const CallRecord& call, const std::string& log_file_path,
                             std::int64_t now) {
  LogLine buffer{};
  const std::string_view line = format_call_record(call, buffer);
  path_ = log_file_path;
  // Older lines get their chance first. If any is still held after this, the new line queues
  // behind them, even if the lock has just come free, so the log stays in call order.
  if (!held_.empty()) retry(now);
  if (held_.empty()) {
    bool lock_busy = false;
    std::optional<PlatformError> error = log_.try_append(line, path_, lock_busy);
    // With the lock free the matter is settled here: a write error goes back to the caller and the
    // line is not held for another try.
    if (!lock_busy) return LogOutcome{false, std::move(error)};
  }
  hold(line, now);
  return LogOutcome{true, std::nullopt};
}

void HeldCalls::hold(std::string_view line, std::int64_t now) {
  if (held_.size() >= kMostHeldCalls) {
    report_not_logged(std::to_string(kMostHeldCalls) + " calls wait for its lock already",
                      held_.front().text);
    held_.pop_front();
  }
  // Only the first held line starts the timer; later ones leave the time set by the last retry.
  if (held_.empty()) next_retry_ms_ = now + kLockRetryMs;
  // The text is copied because `line` views a buffer local to `append`.
  held_.push_back(Line{std::string(line), now});
}

void HeldCalls::retry(std::int64_t now) {
  if (held_.empty()) return;
  const std::size_t were_held = held_.size();
  while (!held_.empty()) {
    bool lock_busy = false;
    const std::optional<PlatformError> error =
        log_.try_append(held_.front().text, path_, lock_busy);
    if (lock_busy) break;
    // A line that fails with the lock free is reported and dropped, so that it cannot block those
    // behind it.
    if (error) report_not_logged(error->reason, held_.front().text);
    held_.pop_front();
  }
  next_retry_ms_ = now + kLockRetryMs;
  if (held_.empty()) {
    if (lock_reported_) {
      report("its lock was let go; the " + std::to_string(were_held) +
             " call(s) held meanwhile are logged");
    }
    lock_reported_ = false;
    holder_.reset();
  } else if (!lock_reported_ && now - held_.front().since_ms >= kLockReportMs) {
    // Set once per spell of holding, and cleared when the queue empties. With the oldest line held
    // since 5000, the report comes at the first retry from 15000 on and says 10 s.
    lock_reported_ = true;
    // Read once: the system's list of locks can take tens of milliseconds to read.
    holder_ = flock_holder(log_.identity());
    report("locked by another program" + lock_holder_words() + " for " +
           std::to_string((now - held_.front().since_ms) / kMsPerSecond) + " s; " +
           std::to_string(held_.size()) + " call(s) wait in memory and are logged once it lets go");
  }
}

std::optional<std::int64_t> HeldCalls::next_retry_ms() const {
  if (held_.empty()) return std::nullopt;
  return next_retry_ms_;
}

// With waits of full length the tries fall at 0, 10, 20 and 30 ms; input may end a wait sooner.
void HeldCalls::finish(Clock& clock) {
  const std::int64_t deadline = clock.now_ms() + kLastLockTryMs;
  retry(clock.now_ms());
  while (!held_.empty() && clock.now_ms() < deadline) {
    clock.wait_for_input(static_cast<int>(std::min(kLockRetryMs, deadline - clock.now_ms())));
    retry(clock.now_ms());
  }
  // Built before `holder_` is reset below; it names a process only if `retry` had found one.
  const std::string reason = "locked by another program" + lock_holder_words();
  for (const Line& line : held_) report_not_logged(reason, line.text);
  held_.clear();
  lock_reported_ = false;
  holder_.reset();
}

void HeldCalls::report(const std::string& what) {
  if (reports_ != nullptr) reports_->report(PlatformError{path_, what}.message());
}

void HeldCalls::report_not_logged(const std::string& reason, const std::string& line) {
  if (reports_ != nullptr) {
    reports_->report("call NOT LOGGED (" + PlatformError{path_, reason}.message() +
                     "): " + log_line_text(line));
  }
}

std::string HeldCalls::lock_holder_words() const {
  return holder_ ? " (process " + std::to_string(*holder_) + ")" : std::string();
}

}  // namespace kestran
