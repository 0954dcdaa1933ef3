// Reading /proc and making figures, for the benchmarks.
#include "bench/process_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kestran::bench {

namespace fs = std::filesystem;

namespace {
// An smaps header: address, permissions, offset, device, inode, then the path.
constexpr int kFieldsBeforePath = 5;
}  // namespace

// Reads until the end of the stream and never asks for a size, because files under /proc report a
// size of zero.
std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The leading newline ties the match to the start of a line: "voluntary_ctxt_switches" is also the
// tail of "nonvoluntary_ctxt_switches". Callers therefore put "\n" before a text whose first line
// must be found too. For "\nVmRSS:\t820 kB" the number is read from offset 0 + 5 + 2, past the
// newline and the colon; strtol skips the tab and stops at " kB".
long status_value(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

std::uint64_t ProcessCpu::run_ns() const {
  std::uint64_t sum = 0;
  for (const auto& [id, thread] : threads) sum += thread.run_ns;
  return sum;
}

ProcessCpu read_cpu(pid_t pid) {
  ProcessCpu cpu;
  cpu.pid = pid;
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = read_text(base + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last ')'. Skipping ") " makes values[0] the state.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("the program has ended");
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                  std::istream_iterator<std::string>()};
  constexpr std::size_t kUtime = 11;  // field 14, counted from the state (field 3)
  constexpr std::size_t kStime = 12;
  if (values.size() > kStime) {
    cpu.ticks = std::stoull(values[kUtime]) + std::stoull(values[kStime]);
  }
  std::error_code error;
  // With the error code, a task directory that cannot be opened gives no threads instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(base + "/task", error)) {
    const std::string task = entry.path().string();
    ThreadCpu thread;
    std::istringstream schedstat(read_text(task + "/schedstat"));
    schedstat >> thread.run_ns;
    const std::string status = "\n" + read_text(task + "/status");
    thread.switches = status_value(status, "voluntary_ctxt_switches") +
                      status_value(status, "nonvoluntary_ctxt_switches");
    // Keyed by thread id, so that a caller can match the threads of two snapshots.
    cpu.threads[std::stol(entry.path().filename().string())] = thread;
  }
  return cpu;
}

// Each header sets the name that the following Rss line is added to, so the several mappings of
// one file end up in one sum.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> sizes;
  std::string current = "[anon]";
  for (std::string line; std::getline(smaps, line);) {
    const std::size_t colon = line.find(':');
    // A field such as "Rss:   12 kB" has its colon before the first space. A header's first colon
    // comes later, in the device number, and its address range holds a '-'.
    const bool field =
        colon != std::string::npos && colon < line.find(' ') && line.find('-') > colon;
    if (!field) {  // a mapping's header: address perms offset device inode [path]
      std::istringstream words(line);
      std::string skip;
      std::string path;
      for (int i = 0; i < kFieldsBeforePath; ++i) words >> skip;
      words >> path;
      current = path.empty() ? "[anon]" : fs::path(path).filename().string();
      if (!path.empty() && path.front() == '[') current = path;
    } else if (line.starts_with("Rss:")) {
      sizes[current] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  std::vector<std::pair<std::string, long>> sorted(sizes.begin(), sizes.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

// As in resident_by_mapping, a header chooses where the next Pss line goes, here through a pointer
// to one of the members of `classes`.
PssByClass pss_by_class(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code error;
  const std::string executable = fs::read_symlink(base + "/exe", error).string();
  std::ifstream smaps(base + "/smaps");
  PssByClass classes;
  long* current = &classes.other;
  for (std::string line; std::getline(smaps, line);) {
    const std::size_t colon = line.find(':');
    const bool field =
        colon != std::string::npos && colon < line.find(' ') && line.find('-') > colon;
    if (!field) {
      std::istringstream words(line);
      std::string skip;
      std::string path;
      for (int i = 0; i < kFieldsBeforePath; ++i) words >> skip;
      // Takes the rest of the line, not one word, so that a path with spaces still equals the
      // executable's.
      std::getline(words >> std::ws, path);
      if (path == executable) {
        current = &classes.binary;
      } else if (path == "[heap]") {
        current = &classes.heap;
      } else if (path == "[stack]") {
        current = &classes.stack;
      } else if (!path.empty() && path.front() != '[') {
        // Any other mapped file counts here, not just shared libraries.
        current = &classes.libraries;
      } else {
        // Mappings without a name, and bracketed ones such as [vdso].
        current = &classes.other;
      }
    } else if (line.starts_with("Pss:")) {
      *current += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return classes;
}

std::string pss_by_class_text(pid_t pid) {
  const PssByClass classes = pss_by_class(pid);
  return "binary " + std::to_string(classes.binary) + ", libraries " +
         std::to_string(classes.libraries) + ", heap " + std::to_string(classes.heap) + ", stack " +
         std::to_string(classes.stack) + ", other anonymous " + std::to_string(classes.other) +
         " kB";
}

// Takes the samples by value because it sorts them.
double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return NAN;
  std::sort(samples.begin(), samples.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  // The rank counts from 1: five samples at 0.50 give ceil(2.5) = 3, so index 2. The clamp keeps a
  // fraction of 0 on the smallest sample.
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// A value equal to the target is missed, and so is NaN, which percentile gives for no samples.
const char* verdict(double value, double target) {
  return value < target ? "met" : "MISSED";
}

// Negative when `to` is the earlier moment.
double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace kestran::bench
