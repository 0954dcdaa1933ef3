// Writing one call's line to the end of the call log.
//
// The receiver keeps the log open between calls: the open, the path's walk and
// the checks of a fresh descriptor cost more than the line's own write. Writes go
// to its end, and it is created when missing (private to its owner: it tells who
// called), never truncated: a log that exists but will not open is left as it is.
//
// The line is written under the log's lock (flock), which the viewer's rewrite
// holds from copying the lines that came after it read the log to renaming the new
// log into place, and its delete holds while it removes the log; any other program
// sharing the directory takes the same lock. So after the lock the name is checked
// to lead to the file held open: a rename over it or a delete (before this call,
// or while this append waited for the lock) sends the line to the file now at the
// name, opened afresh. The line is flushed to the disk before the lock goes, so
// that a completed call survives the program being killed or the power failing.
// Anything but a regular file (a pipe, a device) is opened, written and closed
// for each line, unlocked. The receiver never waits for the lock (`try_append`):
// while another program holds it the line is its caller's to hold (HeldCalls).
#include "callerid/call_log.h"

#include <algorithm>
#include <utility>

#include "platform/file_io.h"

namespace kestran {
namespace {

// A rewrite replaces the log once; more replacements while one line waits mean
// something is renaming it over and over, and the call is reported not logged.
constexpr int kMaxOpens = 16;
constexpr const char* kKeptBeingReplaced = "replaced while being written";

constexpr std::size_t kClockTimeLength = 8;  // "HH:MMam "
constexpr std::size_t kWithheldNumberLength = 1;

class LineWriter {
 public:
  explicit LineWriter(LogLine& out) : out_(out) {}
  LineWriter& operator<<(std::string_view text) {
    const std::size_t count = std::min(text.size(), out_.size() - length_);
    std::copy_n(text.data(), count, out_.data() + length_);
    length_ += count;
    return *this;
  }
  std::string_view text() const { return {out_.data(), length_}; }

 private:
  LogLine& out_;
  std::size_t length_ = 0;
};

}  // namespace

std::string_view format_call_record(const CallRecord& call, LogLine& out) {
  LineWriter line(out);
  line << call.date.view() << kAfterDate << call.time.view()
       << (call.time.size() == kClockTimeLength ? kAfterClockTime : kAfterModemTime)
       << call.number.view();
  if (call.number.size() == kWithheldNumberLength) line << kAfterWithheldNumber;
  line << kBeforeName;
  if (call.blocked) {
    // The mark and as much of the name as the name's capacity leaves room for.
    line << kBlockedMark << call.name.view().substr(0, kNameCapacity - kBlockedMark.size());
  } else {
    line << call.name.view();
  }
  line << kLogLineEnd;
  return line.text();
}

std::optional<PlatformError> CallLog::append(const CallRecord& call,
                                             const std::string& log_file_path) {
  LogLine buffer{};
  bool lock_busy = false;
  return append_line(format_call_record(call, buffer), log_file_path, LockWait::kWait, lock_busy);
}

std::optional<PlatformError> CallLog::try_append(std::string_view line,
                                                 const std::string& log_file_path,
                                                 bool& lock_busy) {
  return append_line(line, log_file_path, LockWait::kNever, lock_busy);
}

std::optional<PlatformError> CallLog::append_line(std::string_view line,
                                                  const std::string& log_file_path, LockWait wait,
                                                  bool& lock_busy) {
  lock_busy = false;
  if (file_.is_open() && file_.path() != log_file_path) file_.close();

  for (int opens = 0; opens < kMaxOpens; ++opens) {
    if (!file_.is_open()) {
      // Opened without blocking, so that a pipe of that name without a reader
      // cannot hold the receiver.
      if (auto error = file_.open(log_file_path, OpenFor::kAppending)) return error;
      if (file_.require_regular_file()) return append_once_only(line);
      if (auto error = file_.identity(opened_)) {
        file_.close();
        return error;
      }
    }
    bool locked = true;
    if (auto error =
            wait == LockWait::kWait ? file_.lock_exclusive() : file_.try_lock_exclusive(locked)) {
      file_.close();
      return error;
    }
    if (!locked) {
      // Kept open: the next try needs no fresh open.
      lock_busy = true;
      return std::nullopt;
    }
    FileIdentity at_name{};
    if (file_identity(log_file_path, at_name) || at_name.device != opened_.device ||
        at_name.inode != opened_.inode) {
      file_.close();  // and its lock: replaced (or deleted) meanwhile
      continue;
    }
    found_at_name_ = true;
    // Under the lock the name's size is the held file's own.
    std::optional<PlatformError> error = file_.append_once(line, at_name.size);
    if (!error) error = file_.sync_data();
    file_.unlock();
    // A log that failed is opened afresh for the next call.
    if (error) file_.close();
    return error;
  }
  file_.close();
  return PlatformError{log_file_path, kKeptBeingReplaced};
}

std::optional<PlatformError> CallLog::append_once_only(std::string_view line) {
  std::optional<PlatformError> error = file_.append_once(line);
  if (auto closed = file_.close_after_writing(); closed && !error) error = closed;
  return error;
}

void CallLog::let_go_if_unlinked() {
  if (std::exchange(found_at_name_, false)) return;
  if (file_.is_open() && file_.is_unlinked()) file_.close();
}

std::optional<PlatformError> append_call_record(const CallRecord& call,
                                                const std::string& log_file_path) {
  CallLog log;
  return log.append(call, log_file_path);
}

}  // namespace kestran
