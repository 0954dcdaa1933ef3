// Writing one call's line to the end of the call log.
//
// The file is opened, written and closed for every call, so that the viewer may
// rewrite it between calls. Writes go to its end, and it is created when missing
// (private to its owner: it tells who called), never truncated: a log that exists
// but will not open is left as it is.
#include "callerid/call_log.h"

#include <algorithm>

#include "platform/file_io.h"

namespace kestran {
namespace {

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

  // Opened without blocking, so that a pipe of that name without a reader cannot
  // hold the receiver.
  File file;
  if (auto error = file.open(log_file_path, OpenFor::kAppending)) return error;
  std::optional<PlatformError> error = file.append_once(line);
  if (auto closed = file.close_after_writing(); closed && !error) error = closed;
  return error;
}

}  // namespace kestran
