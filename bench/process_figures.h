// What the benchmarks read about a running program from /proc (its CPU time per
// thread, its resident memory by mapping) and the figures they make of samples.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestran::bench {

// A whole file's text ("" when it cannot be read).
std::string read_text(const std::string& path);

// The number after "\nname:" in a /proc status-like text, or -1.
long status_value(const std::string& text, const std::string& name);

struct ThreadCpu {
  std::uint64_t run_ns = 0;
  long switches = 0;  // voluntary and involuntary: about one a wake-up
};

struct ProcessCpu {
  long pid = 0;
  std::uint64_t ticks = 0;  // utime + stime of the whole process
  std::map<long, ThreadCpu> threads;
  std::uint64_t run_ns() const;
};

// Throws when the process has ended.
ProcessCpu read_cpu(pid_t pid);

// Resident kB by mapped file (or [heap], [stack], [anon]), largest first.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid);

// The process's Pss (kB) by page class: what its own executable maps (code, its
// constants, its relocated and written data), the shared libraries, the heap, the
// stack, and the other anonymous pages (the libraries' zeroed data, threads' stacks).
struct PssByClass {
  long binary = 0;
  long libraries = 0;
  long heap = 0;
  long stack = 0;
  long other = 0;
};
PssByClass pss_by_class(pid_t pid);
// "binary 820, libraries 79, heap 88, stack 92, other anonymous 208 kB".
std::string pss_by_class_text(pid_t pid);

inline constexpr double kMedian = 0.50;
inline constexpr double kPercentile99 = 0.99;

// The nearest-rank percentile of the samples (NaN for none).
double percentile(std::vector<double> samples, double fraction);

const char* verdict(double value, double target);

double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to);

}  // namespace kestran::bench
