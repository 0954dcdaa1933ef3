// What the resident copy costs the user whose shell it carries. The benchmark runs
// the built `kestran /I` on a pseudo-terminal of its own (80x25, TERM=xterm-256color,
// SHELL=/bin/sh with the prompt "$ "), in a scratch program directory with a
// kestran.cfg for the direct external device and the modem on a pseudo-terminal
// linked as COM1. Beside it, in the same run, the same shell runs on a plain
// pseudo-terminal (the floor: no relay at all), behind resident_bench_relay (a bare
// relay's floor: poll, read, write, no screen kept) and, when they are installed, inside
// `tmux -f /dev/null` attached on a pseudo-terminal (status line off) and inside GNU
// `screen -c /dev/null` (no status line; its sockets in the scratch directory;
// bench/run_resident_bench.sh installs it when missing). The benchmark
// reads each terminal's master itself, as fast as it can, with no emulator.
//
//   - Idle CPU: kestran at the shell's prompt for the idle period; the change in
//     /proc/PID/stat utime+stime (clock ticks) and in the threads' schedstat run
//     time (nanoseconds), given per minute, with each thread's context switches
//     (about one a wake-up). Target: under 10 ms a minute of schedstat time.
//   - Memory: after the idle period, VmRSS and VmHWM (/proc/PID/status), Pss and
//     private memory (smaps_rollup) and the largest resident mappings (smaps).
//     Target: VmRSS under 2.5 MB. Beside it two floors, each started on a
//     pseudo-terminal and left waiting: a C++ program that does nothing, and one
//     that starts ncursesw, libtermkey and libvterm as kestran does.
//   - Keystroke latency: the shell runs resident_bench_echo (its terminal raw, no
//     echo, every byte written straight back); one byte is written to the outer
//     master and the clock stops when the byte is read back from it. The samples
//     of kestran, the floors, tmux and screen are interleaved, one of each in turn, with a
//     pause of 1-5 ms between them. p50, p99 and the worst; the target is what
//     kestran adds to the floor at p99: under 1 ms.
//   - Throughput: `cat` of a file of 100 MB (lines of 79 characters) typed in each
//     shell, followed by an `echo` whose output is a marker its typed line does not
//     hold; the clock runs from the write of the line's carriage return until the
//     marker has been read from the outer master. Rounds of each in turn; the best
//     and the median round in MB/s (10^6 bytes), each beside the plain pty's, and the bytes
//     that reached the outer terminal (tmux and screen send what changed, not every
//     byte).
//
//   resident_bench [--samples N] [--idle-seconds S] [--megabytes M] [--rounds R]
//                  [--mappings N] [--program PATH]
//
// --mappings shows that many of the largest mappings (default 10). --program
// measures another build of kestran (default: this build's). It prints
// figures and each target's verdict only: no target decides its exit status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/modem_line.h"
#include "bench/process_figures.h"
#include "config/configuration.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/system_failure.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using bench::kMedian;
using bench::kPercentile99;
using bench::ModemLine;
using bench::ms_between;
using bench::percentile;
using bench::ProcessCpu;
using bench::read_cpu;
using bench::read_text;
using bench::resident_by_mapping;
using bench::status_value;
using bench::verdict;
using std::chrono::milliseconds;

constexpr int kDefaultSamples = 2000;
constexpr int kDefaultIdleSeconds = 60;
constexpr int kDefaultMegabytes = 100;
constexpr int kDefaultRounds = 3;
constexpr int kSecondsPerMinute = 60;
constexpr int kMsPerSecond = 1000;
constexpr double kNsPerMs = 1e6;
constexpr double kBytesPerMegabyte = 1e6;
constexpr unsigned short kColumns = 80;
constexpr unsigned short kRows = 25;
constexpr std::uint8_t kDirectDevice = 1;  // the modem type that needs no dialogue

constexpr double kIdleCpuTargetMsPerMinute = 10.0;
constexpr double kMemoryTargetKb = 2.5 * 1024;  // 2.5 MB, as /proc counts kB (KiB)
constexpr double kAddedLatencyTargetMs = 1.0;

constexpr std::string_view kPrompt = "$ ";
constexpr std::string_view kEchoReady = "raw echo on";
constexpr std::string_view kEchoEnd = "\x04";
// Typed as `echo KB_$((6*7))_END`, so only the shell's output holds the marker.
constexpr std::string_view kEndMarker = "KB_42_END";
constexpr std::string_view kEndCommand = "; echo KB_$((6*7))_END\r";
constexpr std::size_t kLineLength = 80;  // 79 characters and the line feed
constexpr std::size_t kReadChunk = 65536;

constexpr milliseconds kStartLimit{20000};
constexpr milliseconds kEchoLimit{2000};
constexpr milliseconds kCatLimit{300000};
constexpr milliseconds kQuiet{100};
constexpr milliseconds kFloorSettle{500};
constexpr milliseconds kEndLimit{3000};
constexpr int kPauseMinUs = 1000;
constexpr int kPauseStepUs = 500;
constexpr int kPauseSteps = 9;  // pauses of 1.0 ... 5.0 ms

constexpr int kDefaultMappings = 10;
constexpr const char* kScreenPath = "/usr/bin/screen";

constexpr const char* kUsage =
    "usage: resident_bench [--samples N] [--idle-seconds S] [--megabytes M] [--rounds R] "
    "[--mappings N] [--program PATH]";

struct Options {
  int samples = kDefaultSamples;
  int idle_seconds = kDefaultIdleSeconds;
  int megabytes = kDefaultMegabytes;
  int rounds = kDefaultRounds;
  int mappings = kDefaultMappings;  // of the largest resident mappings shown
  std::string program = e2e::kestran_binary();
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error(kUsage);
    const std::string value = argv[++i];
    if (name == "--samples") {
      options.samples = std::max(1, std::stoi(value));
    } else if (name == "--idle-seconds") {
      options.idle_seconds = std::max(1, std::stoi(value));
    } else if (name == "--megabytes") {
      options.megabytes = std::max(1, std::stoi(value));
    } else if (name == "--rounds") {
      options.rounds = std::max(1, std::stoi(value));
    } else if (name == "--mappings") {
      options.mappings = std::max(0, std::stoi(value));
    } else if (name == "--program") {
      options.program = value;
    } else {
      throw std::runtime_error("unknown option " + name + "\n" + kUsage);
    }
  }
  return options;
}

// --- a program on a pseudo-terminal, its output read raw ----------------------------

class PtyProgram {
 public:
  PtyProgram(std::string name, const std::vector<std::string>& command,
             const std::vector<std::string>& environment)
      : name_(std::move(name)) {
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = kRows;
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) fail_with_errno("forkpty");
    if (pid_ == 0) {
      for (std::string& variable : variables) {
        const std::size_t equals = variable.find('=');
        if (equals == std::string::npos) {
          ::unsetenv(variable.c_str());
        } else {
          variable[equals] = '\0';
          ::setenv(variable.c_str(), variable.c_str() + equals + 1, 1);
        }
      }
      ::execv(argv[0], argv.data());
      ::_exit(1);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Only this benchmark holds the master: the programs started after this one must
    // not keep it open, or closing it would hang nothing up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  // A hang-up, as when the window closes; whatever is left is killed (and a
  // resident copy killed would leave its lock behind).
  ~PtyProgram() {
    ::close(master_);
    const auto limit = SteadyClock::now() + kEndLimit;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (SteadyClock::now() > limit) {
        std::fprintf(stderr, "resident_bench: %s did not end on the hang-up; killed\n",
                     name_.c_str());
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds{10});
    }
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(master_, bytes.data(), bytes.size());
      if (wrote > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
      } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
        fail_with_errno(name_ + ": write");
      } else {
        pollfd room{master_, POLLOUT, 0};
        ::poll(&room, 1, -1);
      }
    }
  }

  // Reads until `marker` has been read; the bytes read, or nothing at the limit.
  // What came after the marker is kept for the next read.
  std::optional<std::size_t> read_until(std::string_view marker, milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    std::vector<char> buffer(kReadChunk);
    std::size_t total = 0;
    for (;;) {
      if (const std::size_t at = pending_.find(marker); at != std::string::npos) {
        pending_.erase(0, at + marker.size());
        return total;
      }
      // Only the end of what was read may hold the start of a marker.
      if (pending_.size() > marker.size()) pending_.erase(0, pending_.size() - marker.size());
      const ssize_t count = ::read(master_, buffer.data(), buffer.size());
      if (count > 0) {
        total += static_cast<std::size_t>(count);
        pending_.append(buffer.data(), static_cast<std::size_t>(count));
        continue;
      }
      if (count < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd readable{master_, POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(left.count()));
    }
  }

  // Takes in whatever comes until the output has been quiet a while.
  void drain(milliseconds quiet = kQuiet) {
    pending_.clear();
    std::array<char, kReadChunk> buffer{};
    for (;;) {
      pollfd readable{master_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(quiet.count())) <= 0) return;
      if (::read(master_, buffer.data(), buffer.size()) <= 0) return;
    }
  }

  void expect(std::string_view marker, milliseconds limit, const std::string& what) {
    if (!read_until(marker, limit)) throw std::runtime_error(name_ + ": no " + what);
  }

  // One keystroke's round trip: the byte written, then read back.
  std::optional<double> round_trip(char byte) {
    std::array<char, kReadChunk> buffer{};
    const auto start = SteadyClock::now();
    send(std::string_view(&byte, 1));
    const auto deadline = start + kEchoLimit;
    for (;;) {
      pollfd readable{master_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
      if (left.count() < 0 || ::poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0)
        return std::nullopt;
      const ssize_t count = ::read(master_, buffer.data(), buffer.size());
      if (count <= 0) continue;
      const std::string_view read(buffer.data(), static_cast<std::size_t>(count));
      if (read.find(byte) != std::string_view::npos) return ms_between(start, SteadyClock::now());
    }
  }

 private:
  std::string name_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string pending_;  // read but not yet looked at
};

// --- CPU and memory of a process ------------------------------------------------------

long vm_rss_kb(pid_t pid) {
  return status_value("\n" + read_text("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

// --- figures --------------------------------------------------------------------------

void print_idle(int seconds, pid_t pid, const ProcessCpu& before, const ProcessCpu& after) {
  const double scale = static_cast<double>(kSecondsPerMinute) / seconds;
  const double tick_ms = kMsPerSecond / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double stat_ms = static_cast<double>(after.ticks - before.ticks) * tick_ms * scale;
  double run_ms = 0.0;
  std::printf("\nIdle at the shell's prompt, %d s measured%s:\n", seconds,
              seconds == kSecondsPerMinute ? "" : ", scaled to a minute");
  for (const auto& [id, thread] : after.threads) {
    const auto old = before.threads.find(id);
    if (old == before.threads.end()) continue;
    const double ms = static_cast<double>(thread.run_ns - old->second.run_ns) / kNsPerMs * scale;
    const double switches = static_cast<double>(thread.switches - old->second.switches) * scale;
    run_ms += ms;
    std::printf("    thread %-8ld %-6s %8.3f ms/min %8.0f switches/min\n", id,
                id == pid ? "(main)" : "", ms, switches);
  }
  std::printf("  CPU, /proc/PID/stat utime+stime  %8.1f ms/min   (%.0f ms clock ticks)\n", stat_ms,
              tick_ms);
  std::printf("  CPU, threads' schedstat run time %8.3f ms/min   target < %.0f ms/min: %s\n",
              run_ms, kIdleCpuTargetMsPerMinute, verdict(run_ms, kIdleCpuTargetMsPerMinute));
}

void print_memory(pid_t pid, int shown) {
  const std::string status = "\n" + read_text("/proc/" + std::to_string(pid) + "/status");
  const long rss = status_value(status, "VmRSS");
  std::printf("\nMemory of the idle resident copy:\n");
  std::printf("  VmRSS %6ld kB   target < %.0f kB: %s\n", rss, kMemoryTargetKb,
              verdict(static_cast<double>(rss), kMemoryTargetKb));
  std::printf("  VmHWM %6ld kB; RssAnon %ld kB, RssFile %ld kB; VmSize %ld kB\n",
              status_value(status, "VmHWM"), status_value(status, "RssAnon"),
              status_value(status, "RssFile"), status_value(status, "VmSize"));
  const std::string rollup = "\n" + read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::printf("  Pss %ld kB (anonymous %ld, files %ld); private %ld kB (clean %ld, dirty %ld)\n",
              status_value(rollup, "Pss"), status_value(rollup, "Pss_Anon"),
              status_value(rollup, "Pss_File"),
              status_value(rollup, "Private_Clean") + status_value(rollup, "Private_Dirty"),
              status_value(rollup, "Private_Clean"), status_value(rollup, "Private_Dirty"));
  std::printf("  Pss by page class: %s\n", bench::pss_by_class_text(pid).c_str());
  const auto mappings = resident_by_mapping(pid);
  std::printf("  %zu mappings resident; the largest:\n", mappings.size());
  for (std::size_t i = 0; i < mappings.size() && i < static_cast<std::size_t>(shown); ++i) {
    std::printf("    %6ld kB  %s\n", mappings[i].second, mappings[i].first.c_str());
  }
}

// The floors: each program started on a pseudo-terminal and left to wait.
void print_memory_floors(const std::vector<std::string>& environment) {
  const std::pair<const char*, const char*> floors[] = {
      {"a C++ program that only waits", KESTRAN_FLOOR_PLAIN},
      {"the same, with ncursesw, libtermkey and libvterm started", KESTRAN_FLOOR_LIBRARIES}};
  std::printf("  floors (VmRSS of the same kind of program on this system):\n");
  for (const auto& [what, path] : floors) {
    PtyProgram floor("floor", {path}, environment);
    std::this_thread::sleep_for(kFloorSettle);
    std::printf("    %6ld kB  %s\n", vm_rss_kb(floor.pid()), what);
  }
}

struct Latencies {
  std::vector<double> samples;
  int lost = 0;
};

void print_latencies(const std::vector<PtyProgram*>& programs,
                     const std::map<std::string, Latencies>& latencies) {
  std::printf("\nKeystroke round trip through a raw echo, interleaved:\n");
  for (PtyProgram* program : programs) {
    const Latencies& figures = latencies.at(program->name());
    std::printf("  %-14s p50 %7.3f ms  p99 %7.3f ms  worst %7.3f ms  (%zu samples, %d lost)\n",
                program->name().c_str(), percentile(figures.samples, kMedian),
                percentile(figures.samples, kPercentile99), percentile(figures.samples, 1.0),
                figures.samples.size(), figures.lost);
  }
  const auto& floor = latencies.at("plain pty").samples;
  const auto& relay = latencies.at("kestran /I").samples;
  const double added = percentile(relay, kPercentile99) - percentile(floor, kPercentile99);
  for (PtyProgram* program : programs) {
    const auto& samples = latencies.at(program->name()).samples;
    if (program->name() != "plain pty")
      std::printf("  %-14s p99 at %.2fx the plain pty's\n", program->name().c_str(),
                  percentile(samples, kPercentile99) / percentile(floor, kPercentile99));
  }
  std::printf("  added by kestran: p50 %+.3f ms; p99 %+.3f ms   target < %.0f ms: %s\n",
              percentile(relay, kMedian) - percentile(floor, kMedian), added, kAddedLatencyTargetMs,
              verdict(added, kAddedLatencyTargetMs));
}

struct CatRound {
  double seconds = 0.0;
  std::size_t bytes = 0;
};

void print_throughput(const std::vector<PtyProgram*>& programs,
                      const std::map<std::string, std::vector<CatRound>>& rounds,
                      std::size_t file_bytes) {
  std::printf("\nThroughput, cat of %.0f MB to the outer terminal's reader:\n",
              static_cast<double>(file_bytes) / kBytesPerMegabyte);
  std::map<std::string, double> best;
  std::map<std::string, double> median;
  for (PtyProgram* program : programs) {
    std::vector<double> rates;
    std::size_t bytes = 0;
    for (const CatRound& round : rounds.at(program->name())) {
      rates.push_back(static_cast<double>(file_bytes) / kBytesPerMegabyte / round.seconds);
      bytes = std::max(bytes, round.bytes);
    }
    best[program->name()] = percentile(rates, 1.0);
    median[program->name()] = percentile(rates, kMedian);
    std::printf("  %-14s best %7.1f MB/s  median %7.1f MB/s  (%zu rounds; %.1f MB reached it)\n",
                program->name().c_str(), best[program->name()], percentile(rates, kMedian),
                rates.size(), static_cast<double>(bytes) / kBytesPerMegabyte);
  }
  for (PtyProgram* program : programs) {
    const std::string& name = program->name();
    if (name != "plain pty")
      std::printf("  %-14s best at %.0f%%, median at %.0f%% of the plain pty's\n", name.c_str(),
                  100.0 * best[name] / best["plain pty"],
                  100.0 * median[name] / median["plain pty"]);
  }
}

// --- the run --------------------------------------------------------------------------

// A file of `megabytes` of 79-character lines, and its size.
std::size_t write_cat_file(const std::string& path, int megabytes) {
  std::string line(kLineLength - 1, ' ');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('!' + i % ('~' - '!'));
  line += '\n';
  const auto target = static_cast<std::size_t>(megabytes * kBytesPerMegabyte);
  std::ofstream file(path, std::ios::binary);
  std::size_t written = 0;
  for (; written + line.size() <= target; written += line.size()) file << line;
  return written;
}

void write_program_files(const e2e::ProgramDirectory& directory) {
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  directory.write_config(record);
  directory.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
}

bool have_tmux() {
  return ::access("/usr/bin/tmux", X_OK) == 0;
}

bool have_screen() {
  return ::access(kScreenPath, X_OK) == 0;
}

// The tmux server of this run's own socket, ended with the run however it ends: a
// client's hang-up leaves it running.
class TmuxServer {
 public:
  explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}
  ~TmuxServer() {
    if (!have_tmux()) return;
    const std::string kill = "/usr/bin/tmux -L " + socket_ + " kill-server 2>/dev/null";
    [[maybe_unused]] const int ignored = std::system(kill.c_str());
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
};

// GNU screen's session of this run, in a socket directory of its own, ended with
// the run: a client's hang-up only detaches it.
class ScreenSession {
 public:
  ScreenSession(std::string directory, std::string name)
      : directory_(std::move(directory)), name_(std::move(name)) {
    ::mkdir(directory_.c_str(), S_IRWXU);  // screen wants its directory private
  }
  ~ScreenSession() {
    if (!have_screen()) return;
    const std::string quit =
        "SCREENDIR=" + directory_ + " " + kScreenPath + " -S " + name_ + " -X quit >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(quit.c_str());
  }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;
  const std::string& directory() const { return directory_; }
  const std::string& name() const { return name_; }

 private:
  std::string directory_;
  std::string name_;
};

int run(const Options& options) {
  e2e::ProgramDirectory directory(options.program);
  write_program_files(directory);
  ModemLine modem(directory.path() + "/COM1");
  const std::string cat_file = directory.path() + "/cat.txt";
  const std::size_t file_bytes = write_cat_file(cat_file, options.megabytes);
  const TmuxServer tmux_server("kestran-resident-bench-" + std::to_string(::getpid()));
  const ScreenSession screen_session(directory.path() + "/screen-sockets",
                                     "kestran-resident-bench-" + std::to_string(::getpid()));

  const std::vector<std::string> environment = {"SHELL=/bin/sh", "PS1=$ ", "TERM=xterm-256color",
                                                "LANG=C.UTF-8",  "ENV",    "TMUX",
                                                "KESTRAN_HOTKEY"};
  std::vector<std::unique_ptr<PtyProgram>> owned;
  owned.push_back(std::make_unique<PtyProgram>(
      "kestran /I", std::vector<std::string>{directory.executable(), "/I"}, environment));
  owned.push_back(
      std::make_unique<PtyProgram>("plain pty", std::vector<std::string>{"/bin/sh"}, environment));
  owned.push_back(std::make_unique<PtyProgram>(
      "bare relay", std::vector<std::string>{KESTRAN_BARE_RELAY}, environment));
  if (have_tmux()) {
    owned.push_back(std::make_unique<PtyProgram>(
        "tmux",
        std::vector<std::string>{"/usr/bin/tmux", "-f", "/dev/null", "-L", tmux_server.socket(),
                                 "new-session", "/bin/sh", ";", "set-option", "-g", "status",
                                 "off"},
        environment));
  }
  if (have_screen()) {
    std::vector<std::string> screen_environment = environment;
    screen_environment.push_back("SCREENDIR=" + screen_session.directory());
    owned.push_back(std::make_unique<PtyProgram>(
        "GNU screen",
        std::vector<std::string>{kScreenPath, "-q", "-c", "/dev/null", "-S", screen_session.name(),
                                 "/bin/sh"},
        screen_environment));
  }
  std::vector<PtyProgram*> programs;
  for (const auto& program : owned) {
    program->expect(kPrompt, kStartLimit, "prompt");
    program->drain();
    programs.push_back(program.get());
  }
  PtyProgram& resident = *programs.front();
  std::printf("Resident copy: %s /I, SHELL=/bin/sh, %dx%d; build %s\n", options.program.c_str(),
              kColumns, kRows, KESTRAN_BUILD_TYPE);
  if (!have_tmux()) std::printf("(tmux is not installed: no tmux figures)\n");
  if (!have_screen()) std::printf("(GNU screen is not installed: no screen figures)\n");

  const ProcessCpu before = read_cpu(resident.pid());
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const ProcessCpu after = read_cpu(resident.pid());
  print_idle(options.idle_seconds, resident.pid(), before, after);
  print_memory(resident.pid(), options.mappings);
  print_memory_floors(environment);
  std::fflush(stdout);

  std::map<std::string, Latencies> latencies;
  for (PtyProgram* program : programs) {
    program->send(std::string(KESTRAN_RESIDENT_ECHO) + "\r");
    program->expect(kEchoReady, kStartLimit, "raw echo");
    program->drain();
  }
  for (int sample = 0; sample < options.samples; ++sample) {
    const char byte = static_cast<char>('a' + sample % ('z' - 'a' + 1));
    for (PtyProgram* program : programs) {
      Latencies& figures = latencies[program->name()];
      if (const auto ms = program->round_trip(byte)) {
        figures.samples.push_back(*ms);
      } else {
        ++figures.lost;
      }
      std::this_thread::sleep_for(
          std::chrono::microseconds(kPauseMinUs + kPauseStepUs * (sample % kPauseSteps)));
    }
  }
  for (PtyProgram* program : programs) {
    program->send(kEchoEnd);
    program->expect(kPrompt, kStartLimit, "prompt after the echo");
    program->drain();
  }
  print_latencies(programs, latencies);
  std::fflush(stdout);

  std::map<std::string, std::vector<CatRound>> rounds;
  for (int round = 0; round < options.rounds; ++round) {
    for (PtyProgram* program : programs) {
      program->send("cat " + cat_file);
      program->drain();
      const auto start = SteadyClock::now();
      program->send(kEndCommand);
      const auto bytes = program->read_until(kEndMarker, kCatLimit);
      const double seconds = ms_between(start, SteadyClock::now()) / kMsPerSecond;
      if (!bytes) throw std::runtime_error(program->name() + ": the cat did not end in time");
      rounds[program->name()].push_back({seconds, *bytes});
      program->expect(kPrompt, kStartLimit, "prompt after the cat");
      program->drain();
    }
  }
  print_throughput(programs, rounds, file_bytes);
  return 0;
}

}  // namespace
}  // namespace kestran

int main(int argc, char** argv) {
  try {
    return kestran::run(kestran::parse_options(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "resident_bench: %s\n", error.what());
    return 1;
  }
}
