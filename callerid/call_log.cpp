// Writing one call's line to the end of the call log.
//
// The file is opened, written and closed for every call, so that the viewer may
// rewrite it between calls. It is opened with O_APPEND and created when missing,
// never truncated: a log that exists but will not open is left as it is.
#include "callerid/call_log.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestran {
namespace {

constexpr std::size_t kClockTimeLength = 8;  // "HH:MMam "
constexpr std::size_t kWithheldNumberLength = 1;
constexpr mode_t kNewFileMode = 0644;  // an ordinary file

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

// Writes all of `bytes`; a signal or a short write only means "go on".
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;  // nothing taken and no reason given: the device is full
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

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

  // Non-blocking, so that a pipe of that name without a reader cannot hold the receiver.
  const int fd = ::open(log_file_path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return error_from_errno(log_file_path);

  struct stat before {};
  const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  std::optional<PlatformError> error;
  if (!write_all(fd, line)) {
    error = error_from_errno(log_file_path);
    // Whatever part of the line did go in is taken out again.
    if (regular) {
      while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
      }
    }
  }
  if (::close(fd) != 0 && !error) error = error_from_errno(log_file_path);
  return error;
}

}  // namespace kestran
