// The figures from /proc: the status file's VmRSS line and the executable's size;
// the host name from the system.
#include "platform/process_facts.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace kestran {
namespace {

// Reads facts about the running process from the system on each call and caches none of them. The
// two size figures come back empty on failure and the host name as an empty string, so a caller
// can leave a figure out.
constexpr std::string_view kStatusFile = "/proc/self/status";
constexpr std::string_view kExecutable = "/proc/self/exe";
constexpr std::string_view kResidentSetLabel = "VmRSS:";
constexpr std::int64_t kBytesPerKib = 1024;

}  // namespace

std::optional<std::int64_t> resident_memory_kib() {
  std::string status;
  if (read_whole_file(std::string(kStatusFile), status, MissingFile::kIsAnError))
    return std::nullopt;
  const std::size_t label = status.find(kResidentSetLabel);
  if (label == std::string::npos) return std::nullopt;
  std::size_t digits = status.find_first_of("0123456789", label);
  if (digits == std::string::npos) return std::nullopt;
  std::int64_t kib = 0;
  const char* first = status.data() + digits;
  // Parsing stops at the first character that is not a digit, so the unit after the number is
  // ignored.
  const auto [end, error] = std::from_chars(first, status.data() + status.size(), kib);
  if (error != std::errc() || end == first) return std::nullopt;
  return kib;
}

void give_back_freed_memory() {
  ::malloc_trim(0);
}

std::optional<std::int64_t> executable_size_kib() {
  struct stat status {};
  if (::stat(std::string(kExecutable).c_str(), &status) != 0) return std::nullopt;
  // Rounds up to whole KiB: 1024 bytes give 1, 1025 give 2.
  return (static_cast<std::int64_t>(status.st_size) + kBytesPerKib - 1) / kBytesPerKib;
}

std::string host_name() {
  constexpr std::size_t kLongestHostName = 256;
  // The extra zeroed character keeps the text terminated even when a long name is cut off at 256
  // without a terminator.
  std::array<char, kLongestHostName + 1> name{};
  if (::gethostname(name.data(), kLongestHostName) != 0) return {};
  std::string text(name.data());
  // Without a dot, find returns npos and the whole name stays; "desk.lan" becomes "desk".
  return text.substr(0, text.find('.'));
}

}  // namespace kestran
