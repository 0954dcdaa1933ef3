// The flock holder of a file, from the kernel's list of locks.
#include "platform/lock_holder.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace kestran {
namespace {

constexpr const char* kProcLocks = "/proc/locks";
constexpr std::string_view kFlock = "FLOCK";
constexpr std::string_view kWaiter = "->";
// Fields of a holder's line: its number, the kind, the mode, the access, the
// process id and the file (then the range, which a flock does not have).
constexpr std::size_t kKindField = 1;
constexpr std::size_t kPidField = 4;
constexpr std::size_t kFileField = 5;
constexpr int kHexadecimal = 16;

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// A number that is the whole of `text`.
template <typename Number>
std::optional<Number> whole_number(std::string_view text, int base = 10) {
  Number value{};
  const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || last != text.data() + text.size()) return std::nullopt;
  return value;
}

// "MAJOR:MINOR:INODE" naming the same file as `identity`.
bool names_file(std::string_view file, const FileIdentity& identity) {
  const std::size_t first = file.find(':');
  const std::size_t second = file.find(':', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  const auto major_number = whole_number<unsigned>(file.substr(0, first), kHexadecimal);
  const auto minor_number =
      whole_number<unsigned>(file.substr(first + 1, second - first - 1), kHexadecimal);
  const auto inode = whole_number<std::uint64_t>(file.substr(second + 1));
  if (!major_number || !minor_number || !inode) return false;
  const auto device = static_cast<dev_t>(identity.device);
  return *major_number == major(device) && *minor_number == minor(device) &&
         *inode == identity.inode;
}

}  // namespace

std::optional<long> flock_holder_in(std::string_view proc_locks, const FileIdentity& identity) {
  while (!proc_locks.empty()) {
    const std::size_t end = std::min(proc_locks.find('\n'), proc_locks.size());
    const std::vector<std::string_view> fields = fields_of(proc_locks.substr(0, end));
    proc_locks.remove_prefix(std::min(end + 1, proc_locks.size()));
    if (fields.size() <= kFileField || fields[kKindField] == kWaiter) continue;
    if (fields[kKindField] != kFlock || !names_file(fields[kFileField], identity)) continue;
    const auto pid = whole_number<long>(fields[kPidField]);
    if (pid && *pid > 0) return pid;
  }
  return std::nullopt;
}

std::optional<long> flock_holder(const FileIdentity& identity) {
  std::string text;
  if (read_whole_file(kProcLocks, text)) return std::nullopt;
  return flock_holder_in(text, identity);
}

}  // namespace kestran
