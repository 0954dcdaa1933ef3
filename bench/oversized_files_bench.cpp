// What a file far too large costs the real program: kestran.conf and names.dat as a
// 100 MB file and as a link to /dev/zero. For each, the time from the start until
// the program has refused the file (the information screen of /Q is up, after
// kestran.conf was read; the editor of /P says it read only the start of
// names.dat), and the program's peak resident memory then (VmHWM). Beside them the
// same start with files of ordinary size. The goal: refused within 100 ms, under
// 10 MB. Run by hand (bench/build_and_run.sh oversized_files_bench); never a test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/pty_terminal.h"

namespace {

namespace fs = std::filesystem;
using kestran::e2e::milliseconds;
using kestran::e2e::ProgramDirectory;
using kestran::e2e::PtyTerminal;

constexpr std::uintmax_t kHundredMegabytes = 100ULL * 1000 * 1000;
constexpr milliseconds kLimit{20000};
constexpr int kRuns = 5;
constexpr double kGoalMs = 100;
constexpr double kGoalKib = 10 * 1024;

enum class Source { kOrdinary, kLargeFile, kDevZero };

struct Case {
  const char* file;    // kestran.conf or names.dat
  const char* option;  // what reads it
  const char* shown;   // on the screen once it has been read (and refused)
  Source source;
};

std::optional<long> peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

void make_file(const ProgramDirectory& directory, const Case& c) {
  const std::string path = directory.path() + "/" + c.file;
  switch (c.source) {
    case Source::kOrdinary:
      directory.write_file(c.file, std::string(c.file) == "names.dat" ? "8475550001,ANN\r\n"
                                                                      : "[hook]\ntimeout = 5\n");
      return;
    case Source::kLargeFile:
      directory.write_file(c.file, "");
      fs::resize_file(path, kHundredMegabytes);
      return;
    case Source::kDevZero:
      fs::create_symlink("/dev/zero", path);
      return;
  }
}

const char* source_name(Source source) {
  switch (source) {
    case Source::kOrdinary:
      return "ordinary";
    case Source::kLargeFile:
      return "100 MB file";
    case Source::kDevZero:
      return "/dev/zero";
  }
  return "";
}

}  // namespace

int main() {
  const std::vector<Case> cases = {
      {"kestran.conf", "/Q", "KESTRAN-INFORMATION", Source::kOrdinary},
      {"kestran.conf", "/Q", "KESTRAN-INFORMATION", Source::kLargeFile},
      {"kestran.conf", "/Q", "KESTRAN-INFORMATION", Source::kDevZero},
      {"names.dat", "/P", "PHONE", Source::kOrdinary},
      {"names.dat", "/P", "MORE THAN 16384 BYTES", Source::kLargeFile},
      {"names.dat", "/P", "MORE THAN 16384 BYTES", Source::kDevZero},
  };
  std::printf("oversized files: time to refusal (median of %d starts) and peak resident memory\n",
              kRuns);
  for (const Case& c : cases) {
    std::vector<double> times;
    long worst_kib = 0;
    for (int run = 0; run < kRuns; ++run) {
      ProgramDirectory directory;
      directory.write_config(kestran::default_config_record());
      make_file(directory, c);
      const auto start = std::chrono::steady_clock::now();
      PtyTerminal terminal(directory, {c.option});
      if (!terminal.wait_for_text(c.shown, std::nullopt, kLimit)) {
        std::printf("  %-12s %-12s never shown: %s\n", c.file, source_name(c.source), c.shown);
        return 1;
      }
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      worst_kib = std::max(worst_kib, peak_resident_kib(terminal.pid()).value_or(-1));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const bool within = median <= kGoalMs && worst_kib <= static_cast<long>(kGoalKib);
    std::printf("  %-12s %-12s %7.1f ms  %6ld kB peak  (goal %.0f ms, %.0f kB)%s\n", c.file,
                source_name(c.source), median, worst_kib, kGoalMs, kGoalKib,
                c.source == Source::kOrdinary ? "  [floor]" : (within ? "  met" : "  MISSED"));
  }
  return 0;
}
