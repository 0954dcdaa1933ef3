// How the phone log viewer copes with large call logs. For logs of 1,000, 100,000
// and 1,000,000 records, written in the log's own format into a scratch directory,
// it opens the viewer on the simulated PC with the keys scripted (End, PgDn at the
// end, PgUp, PgDn back to the end, F3, ESC) and prints, in real elapsed time: the
// opening up to the first page drawn, each key, leaving with one record marked (the
// rewrite through temp.dat, flushed to disk), the growth of the peak memory (each
// size runs in a process of its own), and `wc -l` on the same file as the yardstick.
//
// Where the end-to-end harness is built, each size is then also opened by the real
// program: the built `kestran /N` (the direct external device, no modem dialogue) on
// a pseudo-terminal read through libvterm, with the log as its CALLER.LOG; from F1
// on the wait box until the first page's last record is on the screen, against
// `wc -l` on the same file, each the median of a few runs (goal: within 3 times).
// That time also holds the harness's own reading and libvterm's parsing.
//
//   viewer_bench [records...]     (default: 1000 100000 1000000)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/run_state.h"
#ifdef KESTRAN_VIEWER_BENCH_REAL_PROGRAM
#include "config/configuration.h"
#include "tests/e2e/pty_terminal.h"
#endif
#include "platform/sim/simulated_pc.h"
#include "ui/ui.h"
#include "viewer/viewer.h"

namespace kestran {
namespace {

using SteadyClock = std::chrono::steady_clock;

double ms_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The keyboard of the simulated PC, noting the real time at which the viewer takes
// each key: the time between two keys is what the first one cost.
class StampingKeyboard final : public Keyboard {
 public:
  explicit StampingKeyboard(Keyboard& keys) : keys_(keys) {}
  bool key_ready() override { return keys_.key_ready(); }
  KeyCode take_key() override {
    taken.push_back(SteadyClock::now());
    return keys_.take_key();
  }
  std::vector<SteadyClock::time_point> taken;

 private:
  Keyboard& keys_;
};

// A log of `records` lines as the receiver writes them, names of varying length.
void write_call_log(const std::string& path, int records) {
  constexpr std::size_t kFlushBytes = 1 << 20;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  char line[96];
  for (int record = 0; record < records; ++record) {
    const int length = std::snprintf(
        line, sizeof line, "%02d/%02d/95    %02d:%02dpm     555-%03d-%04d     CALLER NUMBER %d\r\n",
        record % 12 + 1, record % 28 + 1, record % 12 + 1, record % 60, record / 10000 % 1000,
        record % 10000, record);
    block.append(line, static_cast<std::size_t>(length));
    if (block.size() >= kFlushBytes) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// `wc -l` on the file, its output thrown away; the real time it took.
double wc_lines_ms(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "wc";
  std::string option = "-l";
  std::string file = path;
  char* argv[] = {program.data(), option.data(), file.data(), nullptr};
  const auto start = SteadyClock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "wc", &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  const auto end = SteadyClock::now();
  posix_spawn_file_actions_destroy(&actions);
  return ms_between(start, end);
}

long peak_memory_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void run(const std::string& directory, int records) {
  const std::string log_path = directory + "/CALLER.LOG";
  write_call_log(log_path, records);
  const auto log_bytes = std::filesystem::file_size(log_path);
  const double wc_ms = wc_lines_ms(log_path);

  SimulatedPc pc;
  StampingKeyboard keyboard(pc);
  Platform platform{pc, keyboard, pc, pc, pc.serial(), pc, pc.dos(), pc.resident(), pc.printer()};
  Ui ui(platform);
  RunState run_state;
  run_state.program_directory = directory;
  run_state.manual_path = directory + "/manual.doc";
  Viewer viewer(ui, run_state);
  for (const KeyCode key : {kKeyEnd, kKeyPageDown, kKeyPageUp, kKeyPageDown, kKeyF3, kKeyEsc})
    pc.press(key, 0);

  const long memory_before_kb = peak_memory_kb();
  const auto opened = SteadyClock::now();
  viewer.view_file(kViewModeCallLog, log_path);
  const auto left = SteadyClock::now();
  const long memory_after_kb = peak_memory_kb();

  const auto& t = keyboard.taken;
  if (t.size() != 6) {
    std::printf("%9d records: the viewer took %zu keys instead of 6\n", records, t.size());
    return;
  }
  // A log of CR LF lines: one slot per line and the last LF's own.
  const std::int64_t slots = std::int64_t{records} + 1;
  const double index_mb =
      static_cast<double>(slots) * (sizeof(std::uint64_t) + 1.0 / 8) / (1024 * 1024);
  const auto kept_bytes = std::filesystem::file_size(log_path);
  std::printf(
      "%9d records, %6.1f MB: wc -l %8.2f ms | first page %8.2f ms (%5.1f x wc) | End %6.3f ms | "
      "PgDn at end %6.3f ms | PgUp %6.3f ms | PgDn to end %6.3f ms | F3 %6.3f ms | leave (rewrite) "
      "%8.2f ms | "
      "peak memory +%6ld KB (index %.2f MB for %lld slots, %zu bytes kept after closing) | %s\n",
      records, static_cast<double>(log_bytes) / (1024 * 1024), wc_ms, ms_between(opened, t[0]),
      ms_between(opened, t[0]) / wc_ms, ms_between(t[0], t[1]), ms_between(t[1], t[2]),
      ms_between(t[2], t[3]), ms_between(t[3], t[4]), ms_between(t[4], t[5]),
      ms_between(t[5], left), memory_after_kb - memory_before_kb, index_mb,
      static_cast<long long>(slots), viewer.line_index().held_bytes(),
      kept_bytes < log_bytes ? "one record removed" : "REWRITE FAILED");
  std::fflush(stdout);
}

#ifdef KESTRAN_VIEWER_BENCH_REAL_PROGRAM

constexpr int kRealRuns = 5;
constexpr double kRealGoal = 3.0;          // F1 to the first page within this many times wc -l
constexpr std::uint8_t kDirectDevice = 1;  // the modem type that needs no dialogue
constexpr int kFirstPageRecords = 19;      // the call log's rows on 25 rows
constexpr int kWaitTitleRow = 9;
constexpr std::string_view kWaitTitle = " KESTRAN-Waiting for a Call... ";
constexpr std::chrono::milliseconds kStartLimit{10000};
constexpr std::chrono::milliseconds kPageLimit{120000};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? -1 : samples[samples.size() / 2];
}

// The number the viewer shows for `record`, as write_call_log writes it.
std::string record_number(int record) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "555-%03d-%04d", record / 10000 % 1000, record % 10000);
  return text.data();
}

// A pseudo-terminal linked as COM1 for the direct device; nothing is sent on it.
class QuietModemLine {
 public:
  explicit QuietModemLine(std::string link) : link_(std::move(link)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::array<char, 256> name{};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name.data(), name.size()) != 0 ||
        symlink(name.data(), link_.c_str()) != 0) {
      std::perror("modem line");
    }
  }
  ~QuietModemLine() {
    unlink(link_.c_str());
    close(master_);
  }
  QuietModemLine(const QuietModemLine&) = delete;
  QuietModemLine& operator=(const QuietModemLine&) = delete;

 private:
  std::string link_;
  int master_ = -1;
};

// F1 on the wait box of the real program to the first page's last record on the
// screen, `kRealRuns` times (ESC back to the wait box between them), beside `wc -l`.
void run_real_program(int records) {
  e2e::ProgramDirectory directory;
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  directory.write_config(record);
  const std::string log_path = directory.path() + "/CALLER.LOG";
  write_call_log(log_path, records);
  QuietModemLine modem(directory.path() + "/COM1");
  e2e::PtyTerminal terminal(directory, {"/N", "/T1"});
  if (!terminal.wait_for_text(kWaitTitle, kWaitTitleRow, kStartLimit)) {
    std::printf("%9d records: the real program did not start:\n%s", records,
                terminal.screen_text().c_str());
    return;
  }
  terminal.settle();
  const std::string last_shown = record_number(std::min(records, kFirstPageRecords) - 1);
  std::vector<double> pages;
  std::vector<double> counts;
  for (int run = 0; run < kRealRuns; ++run) {
    counts.push_back(wc_lines_ms(log_path));
    const auto pressed = SteadyClock::now();
    terminal.press_function(1);
    if (!terminal.wait_for_text(last_shown, std::nullopt, kPageLimit)) {
      std::printf("%9d records: no first page from the real program:\n%s", records,
                  terminal.screen_text().c_str());
      return;
    }
    pages.push_back(ms_between(pressed, SteadyClock::now()));
    terminal.settle();
    terminal.press_esc();
    if (!terminal.wait_for_text(kWaitTitle, kWaitTitleRow, kPageLimit)) {
      std::printf("%9d records: the viewer did not close:\n%s", records,
                  terminal.screen_text().c_str());
      return;
    }
    terminal.settle();
  }
  const double page_ms = median(pages);
  const double wc_ms = median(counts);
  std::printf(
      "%9d records, real program: F1 to the first page %8.2f ms (median of %d; min %.2f, max "
      "%.2f) | wc -l %8.2f ms | %5.2f x wc, goal <= %.0f x: %s\n",
      records, page_ms, kRealRuns, *std::min_element(pages.begin(), pages.end()),
      *std::max_element(pages.begin(), pages.end()), wc_ms, page_ms / wc_ms, kRealGoal,
      page_ms <= kRealGoal * wc_ms ? "met" : "MISSED");
  terminal.press_esc();
  terminal.wait_for_exit(kStartLimit);
  std::fflush(stdout);
}

#endif  // KESTRAN_VIEWER_BENCH_REAL_PROGRAM
}  // namespace
}  // namespace kestran

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 100000, 1000000};

  std::string pattern = (std::filesystem::temp_directory_path() / "kestran-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // Each size in a process of its own, so that its peak memory is its own.
  for (const int records : sizes) {
    const pid_t child = fork();
    if (child == 0) {
      kestran::run(pattern, records);
      std::_Exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  }
#ifdef KESTRAN_VIEWER_BENCH_REAL_PROGRAM
  for (const int records : sizes) kestran::run_real_program(records);
#endif
  std::filesystem::remove_all(pattern);
  return 0;
}
