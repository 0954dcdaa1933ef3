// Writing one call's line to the end of the call log.
//
// The file is opened, written and closed for every call, so that the viewer may
// rewrite it between calls. Writes go to its end, and it is created when missing
// (private to its owner: it tells who called), never truncated: a log that exists
// but will not open is left as it is.
//
// The line is written under the log's lock (flock), which the viewer's rewrite
// holds from copying the lines that came after it read the log to renaming the new
// log into place; any other program sharing the directory takes the same lock. The
// rename leaves a waiting appender holding the lock of the replaced file, so after
// the lock the name is checked to lead to the file that was opened, and opened
// again when it does not. The line is flushed to the disk before the lock goes, so
// that a completed call survives the program being killed or the power failing.
#include "callerid/call_log.h"

#include <algorithm>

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
  line << kBeforeName << call.name.view() << kLogLineEnd;
  return line.text();
}

std::optional<PlatformError> append_call_record(const CallRecord& call,
                                                const std::string& log_file_path) {
  LogLine buffer{};
  const std::string_view line = format_call_record(call, buffer);

  for (int opens = 0; opens < kMaxOpens; ++opens) {
    // Opened without blocking, so that a pipe of that name without a reader cannot
    // hold the receiver. Only a regular file is locked and flushed.
    File file;
    if (auto error = file.open(log_file_path, OpenFor::kAppending)) return error;
    const bool regular = !file.require_regular_file();
    if (regular) {
      if (auto error = file.lock_exclusive()) return error;
      if (!file.is_same_file(log_file_path)) continue;  // replaced (or deleted) meanwhile
    }
    std::optional<PlatformError> error = file.append_once(line);
    if (regular && !error) error = file.sync_data();
    if (auto closed = file.close_after_writing(); closed && !error) error = closed;
    return error;
  }
  return PlatformError{log_file_path, kKeptBeingReplaced};
}

}  // namespace kestran
