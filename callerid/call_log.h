// The call log file (CALLER.LOG by default): one text line per call, in the order
// the calls were completed, each ended by CR LF, with no header and no trailer.
// The viewer and the printed report read the lines in exactly this form:
//
//   columns 0-7    date, MM/DD/YY
//   columns 8-11   4 blanks
//   columns 12-23  time and blanks to 12 columns (4 after "HH:MMam ", 7 after "HH:MM")
//   columns 24-35  number, NNN-NNN-NNNN; a 1-character number and 11 blanks
//   columns 36-40  5 blanks
//   from 41        name, then CR LF; a blocked call's name begins "BLOCKED " and
//                  keeps to the name's 49 characters
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "callerid/call_record.h"
#include "platform/file_io.h"
#include "platform/platform_error.h"

namespace kestran {

// The blanks between the fields, and the line end.
inline constexpr std::string_view kAfterDate = "    ";
inline constexpr std::string_view kAfterClockTime = "    ";
inline constexpr std::string_view kAfterModemTime = "       ";
inline constexpr std::string_view kAfterWithheldNumber = "           ";
inline constexpr std::string_view kBeforeName = "     ";
inline constexpr std::string_view kLogLineEnd = "\r\n";

// Room for the longest line the record's capacities allow.
inline constexpr std::size_t kLogLineCapacity =
    kDateCapacity + kAfterDate.size() + kTimeCapacity + kAfterModemTime.size() + kNumberCapacity +
    kAfterWithheldNumber.size() + kBeforeName.size() + kNameCapacity + kLogLineEnd.size();

using LogLine = std::array<char, kLogLineCapacity>;

// The record's line, CR LF included, as the bytes that go into the file.
std::string_view format_call_record(const CallRecord& call, LogLine& out);

// The call log as the receiver writes it: kept open from one call to the next, so
// that a call costs the lock, a look at the name and the write.
class CallLog {
 public:
  // Appends the record's line to the log, creating the file when it is missing.
  // The line goes out in one write to the end of the file, under the log's lock
  // (waited for while another writer holds it), and is on the disk when this
  // returns; if it cannot all be written the file is cut back to where it was, so
  // no half line is ever left behind. When the name no longer leads to the file
  // held open (renamed over, deleted, another path), the file at the name is
  // opened instead. The caller decides whether to show a failure (the receiver
  // does not).
  std::optional<PlatformError> append(const CallRecord& call, const std::string& log_file_path);
  // The same for a line made by `format_call_record`, without waiting for the lock:
  // while another program holds it nothing is written and `lock_busy` is set.
  std::optional<PlatformError> try_append(std::string_view line, const std::string& log_file_path,
                                          bool& lock_busy);
  // What the held file is (device and inode), for naming the lock's holder.
  const FileIdentity& identity() const { return opened_; }

  // Lets go of a held log that has been deleted or renamed over since, so that its
  // space is freed while no call comes. Right after an append, whose look at the
  // name has just found the held file there, it looks again only the next time.
  void let_go_if_unlinked();
  bool holds_a_file() const { return file_.is_open(); }

 private:
  enum class LockWait : std::uint8_t { kWait, kNever };
  std::optional<PlatformError> append_line(std::string_view line, const std::string& log_file_path,
                                           LockWait wait, bool& lock_busy);
  // A pipe or device: written once, unlocked, and closed.
  std::optional<PlatformError> append_once_only(std::string_view line);

  File file_;
  FileIdentity opened_{};       // the held file's device and inode
  bool found_at_name_ = false;  // the last append found the held file under its name
};

// The same for one line, the file opened and closed around it.
std::optional<PlatformError> append_call_record(const CallRecord& call,
                                                const std::string& log_file_path);

}  // namespace kestran
