// How fast the real monitor takes a call, and what it costs while it waits. The
// benchmark runs the built `kestran /N /T1` on a pseudo-terminal read through
// libvterm (the end-to-end harness), in a scratch program directory with a
// kestran.cfg for the direct external device (no modem dialogue) and a short
// names.dat. It owns the modem's pseudo-terminal itself, linked as COM1, so that
// it can stamp the moment the last byte of a call's completing line was written.
//
// Each call is the modem simulator's `call DATE=... TIME=... NMBR=...` byte for
// byte (the simulator's own code makes the bytes). With the default headers the
// number line completes the call, so the clock starts right after the write of
// that line's carriage return; the rest of the call (its line feed, the blank
// line, the closing RING) follows at once. The clock stops:
//   - log line: when the call log is longer (a thread reading its size in a loop);
//   - window: when the call's number and the countdown are on libvterm's screen,
//     so this time also holds the harness's own wake-up and libvterm's parsing.
// The calls are made twice: with the short names.dat, then with one of 100,000
// lines whose only line for the calls' numbers is its last (the first of these
// calls finds the book changed and reads it again).
// Between calls it waits for the wait box to come back, then pauses: 20-69 ms,
// walking across the monitor's 50 ms wait loop. In each pause the same call also
// goes through the floor (LineFloor below, a bare reader in a small process of
// its own): what the machine takes with no program at all.
//
// Then the monitor idles in its wait box: its CPU time (/proc/PID/stat utime and
// stime in clock ticks, and the threads' schedstat run times in nanoseconds) over
// the idle period, given per minute, and its resident memory (/proc/PID/status,
// smaps_rollup, and the largest mappings from smaps).
//
// Two more rounds take the calls while another screen is up, each in a monitor of
// its own with the short book: with the call log viewer open (F1 on the wait box,
// then the calls; the viewer stays up, so only the log is watched), and during an
// incoming-call window (`/T300`: a first call opens the window, every further call
// completes during a countdown and opens its own at the countdown's next step).
// A last round takes the calls in the wait box of a monitor serving NCID clients
// ([ncid] on the loopback interface) with --ncid-idle-clients connected (100 by
// default; 0 leaves the round out) that never read a byte: its log and window
// times stand beside the wait box's round without them.
// Two rounds take the calls in the resident copy (`kestran /I` over /bin/sh): one
// while its terminal is not read at all (the shell prints without end, the
// benchmark never reads the terminal during the round: the copy's output backs up
// and its shell waits), one while 32 clients sit silent on its control socket and
// 100 NCID clients connect and leave at once before each call; that round also
// times a new NCID client's greeting after each call. Last, the copy without a
// terminal under `ulimit -n 24` with 30 NCID clients, more than it has descriptors
// for: its CPU time and its messages over a few seconds.
// A table then sets every round's p50 and p99 to disk beside the floor measured
// between that round's own calls (the large book's round without its first call).
// Then the call log locked by another process: in a monitor of its own, the
// benchmark takes CALLER.LOG's flock, 3 calls come, and it lets go after 300 ms;
// the time from letting go to all 3 on disk stands beside the floor, a bare writer
// blocked in flock(LOCK_EX) that writes 3 lines the moment the lock is free (20
// rounds). Then the headless monitor (/I --headless) serving one NCID client that
// reads, and again with --ncid-idle-clients clients of which one reads: from the
// number line to the CID: line at the reading client, beside a floor whose reader
// fdatasyncs its log before its line on the second pty; the CPU per call (the threads' schedstat
// run time over the calls); and the system calls per call, `strace -c -f` attached for 20 more
// calls (it slows them, so they are not timed). Last, SIGTERM to the headless monitor while 3 calls
// are held for the lock, to its end, beside SIGTERM to one that holds none (5 runs each).
//
//   monitor_bench [--calls N] [--idle-seconds S] [--program PATH]
//                 [--samples FILE.csv] [--wrap "COMMAND"] [--ncid-idle-clients N]
//                 [--headless-only 1] [--ncidd PATH]
//
// --program measures another build of kestran (default: this build's). --samples
// writes every call's times. --wrap runs the program under COMMAND (for example
// "valgrind --tool=callgrind"); the figures are then the wrapper's, for finding
// where time goes, not for the targets. --headless-only runs only the headless
// monitor's NCID rounds. --ncidd runs NCID's own server (the program at PATH) beside
// the headless monitor with one reading client: each call goes to both, in a
// shuffled order, on modem lines of their own; without it the peer's column says it
// was not run. The headless rounds end in a table of each figure beside its floor
// and the peer. It prints figures only: no target decides its exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/modem_line.h"
#include "bench/process_figures.h"
#include "blocklist/block_list.h"
#include "callerid/phone_book_lookup.h"
#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/system_failure.h"
#include "tools/modem_sim/sim_commands.h"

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
using e2e::milliseconds;

constexpr int kDefaultCalls = 200;
constexpr int kDefaultIdleSeconds = 60;
constexpr int kDefaultNcidIdleClients = 100;
// Each blocked call holds the line for offhook_seconds (1 here).
constexpr int kDefaultBlockedCalls = 50;
constexpr int kLookupSamples = 20000;
constexpr int kSecondsPerMinute = 60;
constexpr std::uint8_t kDirectDevice = 1;  // the modem type that needs no dialogue
constexpr int kPopupSeconds = 1;
constexpr const char* kLogName = "CALLER.LOG";
constexpr std::string_view kNumberHeader = "NMBR =";  // the default number header
constexpr mode_t kLogMode = 0644;

// Where the monitor's screens show what the benchmark looks for.
constexpr int kWaitTitleRow = 9;
constexpr int kPhoneNumberRow = 10;
constexpr int kCountdownRow = 15;
constexpr std::string_view kWaitTitle = " KESTRAN-Waiting for a Call... ";

// The pause after the wait box is back: a base, plus a step that walks the call's
// arrival across the monitor's 50 ms wait loop.
constexpr int kPauseBaseMs = 20;
constexpr int kPauseStepMs = 7;
constexpr int kPollCycleMs = 50;
constexpr milliseconds kStartLimit{10000};
constexpr milliseconds kCallLimit{5000};
constexpr milliseconds kWrappedLimit{120000};  // a program under valgrind is slow
constexpr milliseconds kSettleQuiet{200};

// The targets, at the 99th percentile where it is a latency.
constexpr double kLogTargetMs = 1.0;
constexpr double kWindowTargetMs = 5.0;
constexpr double kIdleCpuTargetMsPerMinute = 10.0;
constexpr double kMemoryTargetKb = 2.5 * 1024;  // 2.5 MB, as /proc counts kB (KiB)
constexpr double kBlockTargetMs = 200.0;        // ATH1 well before the second ring
constexpr double kLookupTargetUs = 1000.0;

constexpr int kLargeBookLines = 100000;
constexpr double kFloorGoal = 1.2;  // p50 and p99 to disk within this many times the floor's

constexpr int kTopMappings = 8;
constexpr std::size_t kSlowestShown = 5;
constexpr double kNsPerMs = 1e6;
constexpr double kUsPerMs = 1e3;
constexpr int kMsPerSecond = 1000;

constexpr const char* kUsage =
    "usage: monitor_bench [--calls N] [--idle-seconds S] [--program PATH] [--samples FILE.csv] "
    "[--wrap \"COMMAND\"] [--ncid-idle-clients N] [--blocked-calls N] [--headless-only 1] "
    "[--ncidd PATH]";

struct Options {
  int calls = kDefaultCalls;
  int idle_seconds = kDefaultIdleSeconds;
  std::string wrap;
  std::string program = e2e::kestran_binary();
  std::string samples;  // a CSV file of every call's times, when given
  int ncid_idle_clients = kDefaultNcidIdleClients;
  int blocked_calls = kDefaultBlockedCalls;
  bool headless_only = false;  // only the headless monitor's NCID round
  std::string ncidd;           // NCID's own server, run beside the headless monitor
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error(kUsage);
    const std::string value = argv[++i];
    if (name == "--calls") {
      options.calls = std::max(1, std::stoi(value));
    } else if (name == "--idle-seconds") {
      options.idle_seconds = std::max(1, std::stoi(value));
    } else if (name == "--wrap") {
      options.wrap = value;
    } else if (name == "--program") {
      options.program = value;
    } else if (name == "--samples") {
      options.samples = value;
    } else if (name == "--ncid-idle-clients") {
      options.ncid_idle_clients = std::max(0, std::stoi(value));
    } else if (name == "--blocked-calls") {
      options.blocked_calls = std::max(0, std::stoi(value));
    } else if (name == "--headless-only") {
      options.headless_only = value != "0";
    } else if (name == "--ncidd") {
      options.ncidd = value;
    } else {
      throw std::runtime_error("unknown option " + name + "\n" + kUsage);
    }
  }
  return options;
}

// --- the calls on the modem line -----------------------------------------------------

// The bytes of call `index`, split after the carriage return of its number line.
struct CallBytes {
  std::string through_number_line;
  std::string rest;
  std::string dashed_number;  // as the window and the log show it
};

CallBytes call_bytes_for(int index) {
  std::array<char, 16> digits{};
  constexpr int kLineNumbers = 10000;  // the four digits after 847-555-
  std::snprintf(digits.data(), digits.size(), "%04d", index % kLineNumbers);
  const std::string number = std::string("847555") + digits.data();
  const std::string bytes = modem_sim::call_bytes({"DATE=1015", "TIME=2038", "NMBR=" + number});
  const std::string number_line = "NMBR = " + number + "\r";
  const std::size_t end = bytes.find(number_line) + number_line.size();
  return {bytes.substr(0, end), bytes.substr(end), "847-555-" + std::string(digits.data())};
}

// Sends the call; gives the moment its number line was through, where the clock
// starts.
SteadyClock::time_point place_call(ModemLine& modem, const CallBytes& call) {
  modem.send(call.through_number_line);
  const SteadyClock::time_point sent = SteadyClock::now();
  modem.send(call.rest);
  return sent;
}

// One call's two times; empty when it was not seen within the limit.
struct CallTimes {
  std::optional<double> log_ms;
  std::optional<double> window_ms;
};

// --- the call log, watched ---------------------------------------------------------

// The CPU the growth probes spin on, kept apart from everything they watch: the
// benchmark (and so the program it starts, and the floor's reader) runs on the
// other CPUs. A probe on the writer's CPU sees the line only once the writer
// sleeps or is preempted, so it would time what the writer does after its write
// (the monitor's fdatasync, which the floor does not do) as well as the write.
//
// The first call takes the last CPU this process may use away from it, and from
// whatever it starts from then on; with a single CPU it takes nothing (-1).
int claim_probe_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return -1;
  std::size_t last = CPU_SETSIZE - 1;
  while (!CPU_ISSET(last, &allowed)) --last;
  CPU_CLR(last, &allowed);
  return ::sched_setaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<int>(last) : -1;
}

int probe_cpu() {
  static const int cpu = claim_probe_cpu();
  return cpu;
}

// Puts the calling thread on the probes' CPU.
void move_to_probe_cpu() {
  if (probe_cpu() < 0) return;
  cpu_set_t own;
  CPU_ZERO(&own);
  CPU_SET(static_cast<std::size_t>(probe_cpu()), &own);
  ::sched_setaffinity(0, sizeof own, &own);
}

// Notes the moment a file grows past the size it has when the probe is made: a
// thread reads the file's size over and over (a stat() about every microsecond)
// from before the call is sent until the line is there, or the limit. Spinning,
// not inotify: on this kind of machine a thread woken by the kernel's event ran
// 0.3-0.5 ms after the program's write, more than the whole path being measured.
class GrowthProbe {
 public:
  GrowthProbe(std::string path, milliseconds limit)
      : path_(std::move(path)), size_(size_of(path_)), deadline_(SteadyClock::now() + limit) {
    thread_ = std::thread([this] { spin(); });
    while (!spinning_.load()) {
    }
  }
  ~GrowthProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  GrowthProbe(const GrowthProbe&) = delete;
  GrowthProbe& operator=(const GrowthProbe&) = delete;

  // Waits for the probe to end; when the file had grown, if it did.
  std::optional<SteadyClock::time_point> grown_at() {
    if (thread_.joinable()) thread_.join();
    return grown_at_;
  }

 private:
  static off_t size_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
  }

  void spin() {
    move_to_probe_cpu();
    spinning_ = true;
    while (!stop_.load() && SteadyClock::now() < deadline_) {
      if (size_of(path_) > size_) {
        grown_at_ = SteadyClock::now();
        break;
      }
      std::this_thread::yield();  // the program may share this CPU
    }
  }

  std::string path_;
  off_t size_;
  SteadyClock::time_point deadline_;
  std::optional<SteadyClock::time_point> grown_at_;  // the thread's until it is joined
  std::atomic<bool> spinning_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// --- the floor: the same path without the program ----------------------------------

// A scratch directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kestran-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail_with_errno("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A pseudo-terminal pair with a raw slave and a non-blocking master.
class RawPty {
 public:
  RawPty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) fail_with_errno("openpty");
    termios raw{};
    if (::tcgetattr(slave_, &raw) != 0) fail_with_errno("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(slave_, TCSANOW, &raw) != 0) fail_with_errno("tcsetattr");
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~RawPty() {
    ::close(master_);
    ::close(slave_);
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;
  int master() const { return master_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno != EINTR) fail_with_errno("write");
    if (wrote > 0) bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// What this machine itself takes for the two paths: a bare reader on a second
// modem line that, at the number line's carriage return, appends the line to a log
// of its own (open, write, close, as the monitor does) and writes it to a second
// pseudo-terminal standing for the screen. A monitor on pseudo-terminals can hardly
// do less, so these times are the floor under the program's. They are taken
// between the program's calls, after the same pauses and under the same load.
//
// The reader is a process of its own (this program run again as
// `--floor-reader`), single-threaded and asleep in poll between lines, as the
// monitor is: a thread of this always-busy process shared its caches, its memory
// map and the CPUs it keeps awake, so it was woken faster in rounds where this
// process worked harder and the floor moved from round to round by more than the
// monitor did.
constexpr std::string_view kFloorReaderOption = "--floor-reader";

// The reader's loop: its descriptors are the modem line's slave, the screen's
// slave and an eventfd that ends it. Answering, it sends the off-hook command down
// the modem line first, as the monitor does for a blocked caller.
constexpr std::string_view kOffHookCommand = "ATH1\r";
// What the reader does beyond its two writes: nothing, the off-hook command first,
// or the log's fdatasync before the second write (as a call is synced before it
// goes anywhere), by the name its command line has.
enum class FloorMode : std::uint8_t { kQuiet, kAnswers, kSyncs };
constexpr std::array<std::string_view, 3> kFloorModeNames = {"quiet", "answer", "sync"};
constexpr std::string_view kOnHookCommand = "ATH0\r";

int run_floor_reader(int modem, int screen, int stop, const std::string& log_path, FloorMode mode) {
  constexpr std::uint8_t kFirstPrintable = 32;
  constexpr char kCarriageReturn = '\r';
  const auto take_number_line = [&](const std::string& line) {
    if (mode == FloorMode::kAnswers) write_all(modem, kOffHookCommand);
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
    if (fd >= 0) {
      write_all(fd, line);
      if (mode == FloorMode::kSyncs) ::fdatasync(fd);
      ::close(fd);
    }
    write_all(screen, line);
  };
  std::array<pollfd, 2> watched = {pollfd{modem, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
  std::array<char, 256> buffer{};
  std::string line;
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if ((watched[1].revents & POLLIN) != 0) return 0;
    if ((watched[0].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(modem, buffer.data(), buffer.size());
    for (ssize_t i = 0; i < n; ++i) {
      const char byte = buffer[static_cast<std::size_t>(i)];
      if (static_cast<std::uint8_t>(byte) >= kFirstPrintable) {
        line.push_back(byte);
      } else if (byte == kCarriageReturn && !line.empty()) {
        if (line.starts_with(kNumberHeader)) take_number_line(line + "\r\n");
        line.clear();
      }
    }
  }
}

class LineFloor {
 public:
  explicit LineFloor(FloorMode mode = FloorMode::kQuiet)
      : mode_(mode), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (stop_ < 0) fail_with_errno("eventfd");
    start_reader();
  }
  ~LineFloor() {
    const std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) std::perror("eventfd");
    int status = 0;
    ::waitpid(reader_, &status, 0);
    ::close(stop_);
  }
  LineFloor(const LineFloor&) = delete;
  LineFloor& operator=(const LineFloor&) = delete;

  CallTimes measure(const CallBytes& call, milliseconds limit) {
    GrowthProbe log(log_path(), limit);
    write_all(modem_.master(), call.through_number_line);
    const SteadyClock::time_point sent = SteadyClock::now();
    write_all(modem_.master(), call.rest);

    CallTimes times;
    pollfd screen{screen_.master(), POLLIN, 0};
    if (::poll(&screen, 1, static_cast<int>(limit.count())) > 0) {
      times.window_ms = ms_between(sent, SteadyClock::now());
    }
    std::array<char, 256> buffer{};
    while (::read(screen_.master(), buffer.data(), buffer.size()) > 0) {
    }
    if (const auto logged = log.grown_at()) times.log_ms = ms_between(sent, *logged);
    return times;
  }
  // The bare reader's process, for its CPU time, memory and system calls.
  pid_t pid() const { return reader_; }

  // The answering reader: from the number line's last byte to the off-hook
  // command on the modem line.
  std::optional<double> measure_answer(const CallBytes& call, milliseconds limit) {
    write_all(modem_.master(), call.through_number_line);
    const SteadyClock::time_point sent = SteadyClock::now();
    write_all(modem_.master(), call.rest);
    std::optional<double> answered;
    pollfd modem{modem_.master(), POLLIN, 0};
    if (::poll(&modem, 1, static_cast<int>(limit.count())) > 0) {
      answered = ms_between(sent, SteadyClock::now());
    }
    std::array<char, 256> buffer{};
    // The screen's line comes after the command; it is waited for, then both read.
    pollfd screen{screen_.master(), POLLIN, 0};
    ::poll(&screen, 1, static_cast<int>(limit.count()));
    for (const int fd : {modem_.master(), screen_.master()}) {
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
    }
    return answered;
  }

 private:
  std::string log_path() const { return directory_.path() + "/" + kLogName; }

  // Between its fork and its exec the child only closes descriptors and execs
  // (everything it needs is made before the fork), so this process's threads do
  // not matter. It keeps only its three descriptors and inherits this process's
  // CPUs, the probes' own CPU already taken away.
  void start_reader() {
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {
        self,
        std::string(kFloorReaderOption),
        std::to_string(modem_.slave()),
        std::to_string(screen_.slave()),
        std::to_string(stop_),
        log_path(),
        std::string(kFloorModeNames.at(static_cast<std::size_t>(mode_)))};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::array<int, 3> kept = {modem_.slave(), screen_.slave(), stop_};
    reader_ = ::fork();
    if (reader_ < 0) fail_with_errno("fork");
    if (reader_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      constexpr int kHighestDescriptor = 1024;
      for (int fd = STDERR_FILENO + 1; fd < kHighestDescriptor; ++fd) {
        if (std::find(kept.begin(), kept.end(), fd) == kept.end()) ::close(fd);
      }
      for (const int fd : kept) ::fcntl(fd, F_SETFD, 0);
      ::execv(self.c_str(), argv.data());
      ::_exit(127);
    }
  }

  FloorMode mode_;
  ScratchDirectory directory_;
  RawPty modem_;
  RawPty screen_;
  int stop_ = -1;
  pid_t reader_ = -1;
};

struct CallFigures {
  std::vector<CallTimes> calls;
  std::vector<CallTimes> floor;
  std::size_t bytes_from_program = 0;

  static std::vector<double> samples(const std::vector<CallTimes>& times,
                                     std::optional<double> CallTimes::*which) {
    std::vector<double> values;
    for (const CallTimes& call : times) {
      if (call.*which) values.push_back(*(call.*which));
    }
    return values;
  }
};

// --- figures -----------------------------------------------------------------------

// One row of min, median, p99 and max; with the verdict when there is a target.
void print_latency(const char* what, const std::vector<double>& samples,
                   std::optional<double> target = std::nullopt) {
  const double p99 = percentile(samples, kPercentile99);
  std::printf("  %-30s %8.3f %8.3f %8.3f %8.3f", what,
              samples.empty() ? NAN : *std::min_element(samples.begin(), samples.end()),
              percentile(samples, kMedian), p99,
              samples.empty() ? NAN : *std::max_element(samples.begin(), samples.end()));
  if (target) std::printf("   p99 < %.0f ms: %s", *target, verdict(p99, *target));
  std::printf("\n");
}

std::string format_ms(std::optional<double> ms) {
  if (!ms) return "   (none)";
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%9.3f", *ms);
  return text.data();
}

void print_call_figures(const CallFigures& figures) {
  const std::vector<double> logs = CallFigures::samples(figures.calls, &CallTimes::log_ms);
  const std::vector<double> windows = CallFigures::samples(figures.calls, &CallTimes::window_ms);
  std::printf("\nFrom the last byte of the number line (ms):\n");
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("to the log line on disk", logs, kLogTargetMs);
  print_latency("to the window on the screen", windows, kWindowTargetMs);
  std::printf("  the floor, with no program (a bare reader, between the calls):\n");
  print_latency("to a log line on disk", CallFigures::samples(figures.floor, &CallTimes::log_ms));
  print_latency("to a line on a 2nd pty",
                CallFigures::samples(figures.floor, &CallTimes::window_ms));
  std::printf("  calls: %zu, %zu logged and %zu shown within the limit\n", figures.calls.size(),
              logs.size(), windows.size());

  // The slowest calls by their window, and the first (the code's first run).
  std::vector<std::size_t> order(figures.calls.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return figures.calls[a].window_ms.value_or(INFINITY) >
           figures.calls[b].window_ms.value_or(INFINITY);
  });
  std::printf("  slowest calls (call: log, window):");
  for (std::size_t i = 0; i < order.size() && i < kSlowestShown; ++i) {
    const CallTimes& call = figures.calls[order[i]];
    std::printf(" %zu:%s,%s", order[i] + 1, format_ms(call.log_ms).c_str(),
                format_ms(call.window_ms).c_str());
  }
  if (!figures.calls.empty()) {
    std::printf("\n  first call: log%s, window%s\n",
                format_ms(figures.calls.front().log_ms).c_str(),
                format_ms(figures.calls.front().window_ms).c_str());
  }
}

void write_samples(const std::string& path, const CallFigures& figures) {
  std::ofstream out(path, std::ios::trunc);
  const auto field = [](std::optional<double> ms) { return ms ? std::to_string(*ms) : ""; };
  out << "call,log_ms,window_ms,floor_log_ms,floor_screen_ms\n";
  for (std::size_t i = 0; i < figures.calls.size(); ++i) {
    const CallTimes& call = figures.calls[i];
    const CallTimes floor = i < figures.floor.size() ? figures.floor[i] : CallTimes{};
    out << i + 1 << ',' << field(call.log_ms) << ',' << field(call.window_ms) << ','
        << field(floor.log_ms) << ',' << field(floor.window_ms) << '\n';
  }
}

// --- the run -------------------------------------------------------------------------

void write_program_files(const e2e::ProgramDirectory& directory) {
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  directory.write_config(record);
  // A few entries: calls 0-99 are named by the wildcard line, the rest are not in
  // the book and read it to its end.
  directory.write_file("names.dat",
                       "3125550142,ACME WIDGETS\r\n"
                       "6305559876,DR J SMITH\r\n"
                       "8475550001,JOHN Q PUBLIC\r\n"
                       "84755500??,KESTRAN TEST LINE\r\n"
                       "7735550100,CORNER GARAGE\r\n");
}

// A book of `kLargeBookLines` lines: numbers no call has, then, last, the line that
// names the calls, so that a lookup that scanned the book would read all of it.
void write_large_phone_book(const e2e::ProgramDirectory& directory) {
  constexpr long kFirstNumber = 2125550000;
  std::string book;
  for (int i = 0; i + 1 < kLargeBookLines; ++i) {
    book += std::to_string(kFirstNumber + i) + ",CALLER NUMBER " + std::to_string(i) + "\r\n";
  }
  book += "847555????,KESTRAN TEST LINE\r\n";
  directory.write_file("names.dat", book);
}

// The calls with the large book against the floor measured between them.
void print_large_book_figures(const CallFigures& figures) {
  const std::vector<double> logs = CallFigures::samples(figures.calls, &CallTimes::log_ms);
  const std::vector<double> floor = CallFigures::samples(figures.floor, &CallTimes::log_ms);
  std::printf("\nWith a %d-line names.dat, from the last byte of the number line (ms):\n",
              kLargeBookLines);
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("to the log line on disk", logs, kLogTargetMs);
  print_latency("the floor: to a log line", floor);
  const double p50_ratio = percentile(logs, kMedian) / percentile(floor, kMedian);
  const double p99_ratio = percentile(logs, kPercentile99) / percentile(floor, kPercentile99);
  std::printf("  to disk / floor: p50 %.2f x, p99 %.2f x   goal <= %.1f x: %s\n", p50_ratio,
              p99_ratio, kFloorGoal,
              p50_ratio <= kFloorGoal && p99_ratio <= kFloorGoal ? "met" : "MISSED");
  if (!figures.calls.empty()) {
    std::printf("  first call (the book read again): log%s\n",
                format_ms(figures.calls.front().log_ms).c_str());
  }
  std::printf("  calls: %zu, %zu logged within the limit\n", figures.calls.size(), logs.size());
}

// The program under `command` instead: the copy becomes kestran.real and a script of
// the program's name starts it, so the program directory stays the same.
void wrap_program(const e2e::ProgramDirectory& directory, const std::string& command) {
  const fs::path program = directory.executable();
  const fs::path real = program.string() + ".real";
  fs::rename(program, real);
  directory.write_file(program.filename().string(),
                       "#!/bin/sh\nexec " + command + " '" + real.string() + "' \"$@\"\n");
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
}

CallFigures run_calls(const Options& options, const e2e::ProgramDirectory& directory,
                      e2e::PtyTerminal& terminal, ModemLine& modem, LineFloor& floor) {
  const milliseconds limit = options.wrap.empty() ? kCallLimit : kWrappedLimit;
  std::array<char, 32> countdown{};
  std::snprintf(countdown.data(), countdown.size(), "%3d seconds before exit.", kPopupSeconds);
  CallFigures figures;
  for (int i = 0; i < options.calls; ++i) {
    const CallBytes call = call_bytes_for(i);
    GrowthProbe log(directory.path() + "/" + kLogName, limit);
    const SteadyClock::time_point sent = place_call(modem, call);

    CallTimes times;
    if (terminal.wait_for_text(call.dashed_number, kPhoneNumberRow, limit) &&
        terminal.wait_for_text(countdown.data(), kCountdownRow, limit)) {
      times.window_ms = ms_between(sent, SteadyClock::now());
    }
    if (const auto logged = log.grown_at()) times.log_ms = ms_between(sent, *logged);
    figures.calls.push_back(times);

    if (!terminal.wait_for_text(kWaitTitle, kWaitTitleRow, limit + milliseconds{2000})) {
      throw std::runtime_error("the wait box did not come back after call " + std::to_string(i) +
                               ":\n" + terminal.screen_text());
    }
    figures.bytes_from_program += modem.drain();
    const milliseconds pause{kPauseBaseMs + (i * kPauseStepMs) % kPollCycleMs};
    terminal.settle(pause, pause + milliseconds{kPollCycleMs});
    figures.floor.push_back(floor.measure(call, limit));
    terminal.settle(pause, pause + milliseconds{kPollCycleMs});
  }
  return figures;
}

// Every call's line is in the log, in order, each with its own number.
std::string check_log(const e2e::ProgramDirectory& directory, int calls) {
  const std::string log = directory.read_file(kLogName).value_or("");
  std::size_t start = 0;
  for (int i = 0; i < calls; ++i) {
    const std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) return "only " + std::to_string(i) + " lines";
    const std::string line = log.substr(start, end - start);
    if (line.find(call_bytes_for(i).dashed_number) == std::string::npos) {
      return "line " + std::to_string(i + 1) + " is \"" + line + "\"";
    }
    start = end + 2;
  }
  if (start != log.size()) return "more lines than calls";
  return "every call logged once, in order";
}

void print_idle(const Options& options, const ProcessCpu& before, const ProcessCpu& after) {
  const double scale = static_cast<double>(kSecondsPerMinute) / options.idle_seconds;
  const double tick_ms = kMsPerSecond / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double stat_ms = static_cast<double>(after.ticks - before.ticks) * tick_ms * scale;
  const double run_ms = static_cast<double>(after.run_ns() - before.run_ns()) / kNsPerMs * scale;
  std::printf("\nIdle in the wait box, %d s measured%s:\n", options.idle_seconds,
              options.idle_seconds == kSecondsPerMinute ? "" : ", scaled to a minute");
  std::printf("  CPU, /proc/PID/stat utime+stime  %8.1f ms/min   (%.0f ms clock ticks)\n", stat_ms,
              tick_ms);
  std::printf("  CPU, threads' schedstat run time %8.2f ms/min   target < %.0f ms/min: %s\n",
              run_ms, kIdleCpuTargetMsPerMinute, verdict(run_ms, kIdleCpuTargetMsPerMinute));
  for (const auto& [id, thread] : after.threads) {
    const auto old = before.threads.find(id);
    if (old == before.threads.end()) continue;
    const double wakeups = static_cast<double>(thread.switches - old->second.switches) * scale;
    const double ms = static_cast<double>(thread.run_ns - old->second.run_ns) / kNsPerMs * scale;
    std::printf("    thread %-8ld %-6s %8.2f ms/min %8.0f switches/min (%.1f us each)\n", id,
                id == after.pid ? "(main)" : "", ms, wakeups,
                wakeups > 0 ? ms * kUsPerMs / wakeups : 0.0);
  }
}

void print_memory(pid_t pid) {
  const std::string status = "\n" + read_text("/proc/" + std::to_string(pid) + "/status");
  const long rss = status_value(status, "VmRSS");
  const long hwm = status_value(status, "VmHWM");
  std::printf("\nResident memory while idle:\n");
  std::printf("  VmRSS %6ld kB   target < %.0f kB: %s\n", rss, kMemoryTargetKb,
              verdict(static_cast<double>(rss), kMemoryTargetKb));
  std::printf("  VmHWM %6ld kB   target < %.0f kB: %s\n", hwm, kMemoryTargetKb,
              verdict(static_cast<double>(hwm), kMemoryTargetKb));
  std::printf("  RssAnon %ld kB, RssFile %ld kB, RssShmem %ld kB; VmSize %ld kB\n",
              status_value(status, "RssAnon"), status_value(status, "RssFile"),
              status_value(status, "RssShmem"), status_value(status, "VmSize"));
  const std::string rollup = "\n" + read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::printf(
      "  Pss %ld kB (anonymous %ld, files %ld); private %ld kB (clean %ld, dirty %ld), "
      "shared %ld kB\n",
      status_value(rollup, "Pss"), status_value(rollup, "Pss_Anon"),
      status_value(rollup, "Pss_File"),
      status_value(rollup, "Private_Clean") + status_value(rollup, "Private_Dirty"),
      status_value(rollup, "Private_Clean"), status_value(rollup, "Private_Dirty"),
      status_value(rollup, "Shared_Clean") + status_value(rollup, "Shared_Dirty"));
  std::printf("  Pss by page class: %s\n", bench::pss_by_class_text(pid).c_str());
  std::printf("  largest resident mappings:\n");
  const auto mappings = resident_by_mapping(pid);
  for (std::size_t i = 0; i < mappings.size() && i < static_cast<std::size_t>(kTopMappings); ++i) {
    std::printf("    %6ld kB  %s\n", mappings[i].second, mappings[i].first.c_str());
  }
}

// --- the rounds with another screen up ----------------------------------------------

// One round's calls and the floor measured between them, under a name for the table.
struct Round {
  std::string name;
  CallFigures figures;
};

// The calls' log times against the floor's: the ratios at p50 and p99, the verdict.
struct FloorRatios {
  double p50 = NAN;
  double p99 = NAN;
  bool met() const { return p50 <= kFloorGoal && p99 <= kFloorGoal; }
};

FloorRatios floor_ratios(const CallFigures& figures) {
  const std::vector<double> logs = CallFigures::samples(figures.calls, &CallTimes::log_ms);
  const std::vector<double> floor = CallFigures::samples(figures.floor, &CallTimes::log_ms);
  return {percentile(logs, kMedian) / percentile(floor, kMedian),
          percentile(logs, kPercentile99) / percentile(floor, kPercentile99)};
}

// A monitor of its own for a round: a fresh program directory with the short book
// and `earlier_log` as its call log, its own modem line, and the program started
// with `popup` and waiting in the wait box.
class RoundMonitor {
 public:
  RoundMonitor(const Options& options, const std::string& popup, std::string_view earlier_log,
               std::string_view settings = {})
      : directory_(options.program), modem_(directory_.path() + "/COM1") {
    write_program_files(directory_);
    if (!earlier_log.empty()) directory_.write_file(kLogName, earlier_log);
    if (!settings.empty()) directory_.write_file("kestran.conf", settings);
    if (!options.wrap.empty()) wrap_program(directory_, options.wrap);
    terminal_.emplace(directory_, std::vector<std::string>{"/N", popup});
    const milliseconds start_limit = options.wrap.empty() ? kStartLimit : kWrappedLimit;
    if (!terminal_->wait_for_text(kWaitTitle, kWaitTitleRow, start_limit)) {
      throw std::runtime_error("the monitor did not start:\n" + terminal_->screen_text());
    }
    terminal_->settle(kSettleQuiet);
    modem_.drain();
  }

  e2e::ProgramDirectory& directory() { return directory_; }
  ModemLine& modem() { return modem_; }
  e2e::PtyTerminal& terminal() { return *terminal_; }
  std::string log_path() const { return directory_.path() + "/" + kLogName; }

 private:
  e2e::ProgramDirectory directory_;
  ModemLine modem_;
  std::optional<e2e::PtyTerminal> terminal_;  // started once the files are there
};

// A few records for the viewer to show, in the log's own layout.
std::string earlier_records() {
  constexpr int kEarlierRecords = 30;
  std::string log;
  std::array<char, 96> line{};
  for (int record = 0; record < kEarlierRecords; ++record) {
    std::snprintf(line.data(), line.size(),
                  "10/14/95    09:%02dam     312-555-%04d     EARLIER %d\r\n", record, record,
                  record);
    log += line.data();
  }
  return log;
}

// After a call: the pause, the floor's call, the pause again, as between the wait
// box's calls.
void pause_and_measure_floor(int index, e2e::PtyTerminal& terminal, LineFloor& floor,
                             const CallBytes& call, milliseconds limit, CallFigures& figures) {
  const milliseconds pause{kPauseBaseMs + (index * kPauseStepMs) % kPollCycleMs};
  terminal.settle(pause, pause + milliseconds{kPollCycleMs});
  figures.floor.push_back(floor.measure(call, limit));
  terminal.settle(pause, pause + milliseconds{kPollCycleMs});
}

// The viewer's title, on its top row while it is up.
constexpr std::string_view kViewerTitle = " KESTRAN-PHONE LOG ";
constexpr int kViewerTitleRow = 0;
// The viewer leaves by itself after a minute without a key; Home (on the first page
// already) keeps it up when a round runs longer than this.
constexpr milliseconds kViewerKeyInterval{30000};
constexpr std::string_view kHomeKey = "\x1b[H";

// F1 on the wait box, then the calls while the viewer stays up: only the log is
// watched, the windows wait for the viewer to close.
Round run_calls_in_viewer(const Options& options, LineFloor& floor) {
  const milliseconds limit = options.wrap.empty() ? kCallLimit : kWrappedLimit;
  RoundMonitor monitor(options, "/T" + std::to_string(kPopupSeconds), earlier_records());
  e2e::PtyTerminal& terminal = monitor.terminal();
  terminal.press_function(1);
  if (!terminal.wait_for_text(kViewerTitle, kViewerTitleRow, limit)) {
    throw std::runtime_error("the viewer did not open:\n" + terminal.screen_text());
  }
  terminal.settle(kSettleQuiet);

  Round round{"with the viewer open", {}};
  auto last_key = SteadyClock::now();
  bool stayed_open = true;
  for (int i = 0; i < options.calls; ++i) {
    const CallBytes call = call_bytes_for(i);
    GrowthProbe log(monitor.log_path(), limit);
    const SteadyClock::time_point sent = place_call(monitor.modem(), call);
    CallTimes times;
    if (const auto logged = log.grown_at()) times.log_ms = ms_between(sent, *logged);
    round.figures.calls.push_back(times);
    pause_and_measure_floor(i, terminal, floor, call, limit, round.figures);
    stayed_open =
        stayed_open && terminal.row_text(kViewerTitleRow).find(kViewerTitle) != std::string::npos;
    if (SteadyClock::now() - last_key > kViewerKeyInterval) {
      terminal.send(kHomeKey);
      terminal.settle(kSettleQuiet);
      last_key = SteadyClock::now();
    }
  }
  std::printf("\n  (viewer round: the viewer %s)\n",
              stayed_open ? "stayed open for every call" : "CLOSED during the round");
  return round;
}

// A countdown long enough for the whole round: each further call ends the window's
// countdown and opens its own.
constexpr int kLongPopupSeconds = 300;

// A first call opens the window; every further call completes during a window's
// countdown and is timed to the log and to its own window.
Round run_calls_in_window(const Options& options, LineFloor& floor) {
  const milliseconds limit = options.wrap.empty() ? kCallLimit : kWrappedLimit;
  RoundMonitor monitor(options, "/T" + std::to_string(kLongPopupSeconds), {});
  e2e::PtyTerminal& terminal = monitor.terminal();
  std::array<char, 32> countdown{};
  std::snprintf(countdown.data(), countdown.size(), "%3d seconds before exit.", kLongPopupSeconds);
  const auto window_of = [&](const CallBytes& call) {
    return terminal.wait_for_text(call.dashed_number, kPhoneNumberRow, limit) &&
           terminal.wait_for_text(countdown.data(), kCountdownRow, limit);
  };

  const CallBytes opening = call_bytes_for(options.calls);  // a number no timed call has
  place_call(monitor.modem(), opening);
  if (!window_of(opening)) {
    throw std::runtime_error("the first call's window did not open:\n" + terminal.screen_text());
  }
  terminal.settle(kSettleQuiet);

  Round round{"during a window", {}};
  for (int i = 0; i < options.calls; ++i) {
    const CallBytes call = call_bytes_for(i);
    GrowthProbe log(monitor.log_path(), limit);
    const SteadyClock::time_point sent = place_call(monitor.modem(), call);
    CallTimes times;
    if (window_of(call)) times.window_ms = ms_between(sent, SteadyClock::now());
    if (const auto logged = log.grown_at()) times.log_ms = ms_between(sent, *logged);
    round.figures.calls.push_back(times);
    pause_and_measure_floor(i, terminal, floor, call, limit, round.figures);
  }
  return round;
}

// --- idle NCID clients ----------------------------------------------------------

// Longer than the server's wait for a client's HELLO: lines: the startups are over.
constexpr milliseconds kNcidStartupsOver{1000};

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback port nobody listens on now: the system's choice, given back.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail_with_errno("a free loopback port");
  }
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  ::close(fd);
  return ntohs(address.sin_port);
}

// Clients connected to the monitor's NCID server that never read; closed at the end.
class IdleNcidClients {
 public:
  IdleNcidClients(std::uint16_t port, int count) {
    const sockaddr_in address = loopback_address(port);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
        fail_with_errno("NCID client " + std::to_string(i + 1));
      }
      fds_.push_back(fd);
    }
  }
  ~IdleNcidClients() {
    for (const int fd : fds_) ::close(fd);
  }
  IdleNcidClients(const IdleNcidClients&) = delete;
  IdleNcidClients& operator=(const IdleNcidClients&) = delete;

  // How many the monitor has not closed.
  std::size_t still_connected() const {
    std::size_t count = 0;
    for (const int fd : fds_) {
      pollfd closed{fd, POLLRDHUP, 0};
      if (::poll(&closed, 1, 0) == 0) ++count;
    }
    return count;
  }

 private:
  std::vector<int> fds_;
};

// The wait box's calls in a monitor with `options.ncid_idle_clients` idle clients.
Round run_calls_with_idle_ncid_clients(const Options& options, LineFloor& floor) {
  const std::uint16_t port = free_loopback_port();
  RoundMonitor monitor(options, "/T" + std::to_string(kPopupSeconds), {},
                       "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
  const IdleNcidClients clients(port, options.ncid_idle_clients);
  monitor.terminal().settle(kNcidStartupsOver, kNcidStartupsOver);
  Round round{std::to_string(options.ncid_idle_clients) + " idle NCID clients",
              run_calls(options, monitor.directory(), monitor.terminal(), monitor.modem(), floor)};
  std::printf("\n%s, from the last byte of the number line (%zu of them still connected):\n",
              round.name.c_str(), clients.still_connected());
  print_call_figures(round.figures);
  std::fflush(stdout);
  return round;
}

// --- the web page's live pages and a reader ----------------------------------------

constexpr int kLiveWebPages = 20;
constexpr std::size_t kWebAnswerBytes = 1 << 16;

// Live pages of the monitor's web page (GET /events, each read as it comes so none
// is dropped) and a client fetching pages of the log in a loop, until the object
// goes; how many pages that client was given.
class WebLoad {
 public:
  explicit WebLoad(std::uint16_t port) : port_(port) {
    for (int i = 0; i < kLiveWebPages; ++i) live_.push_back(request("/events", "HTTP/1.1"));
    reader_ = std::thread([this] { read_pages(); });
    live_reader_ = std::thread([this] { drain_live(); });
  }
  ~WebLoad() {
    stop_ = true;
    reader_.join();
    live_reader_.join();
    for (const int fd : live_) ::close(fd);
  }
  WebLoad(const WebLoad&) = delete;
  WebLoad& operator=(const WebLoad&) = delete;

  long pages() const { return pages_; }

 private:
  int request(const std::string& target, const char* version) const {
    const sockaddr_in address = loopback_address(port_);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address))
      fail_with_errno("web client");
    const std::string text = "GET " + target + " " + version + "\r\nHost: 127.0.0.1\r\n\r\n";
    write_all(fd, text);
    return fd;
  }
  void read_pages() {
    std::vector<char> buffer(kWebAnswerBytes);
    for (long page = 1; !stop_; ++page) {
      const int fd = request("/?page=" + std::to_string(page % 3 + 1), "HTTP/1.0");
      while (::read(fd, buffer.data(), buffer.size()) > 0) {
      }
      ::close(fd);
      ++pages_;
    }
  }
  void drain_live() {
    std::vector<char> buffer(kWebAnswerBytes);
    std::vector<pollfd> polled;
    for (const int fd : live_) polled.push_back({fd, POLLIN, 0});
    while (!stop_) {
      if (::poll(polled.data(), polled.size(), kPollStepMs) <= 0) continue;
      for (const pollfd& entry : polled)
        if ((entry.revents & POLLIN) != 0) (void)::read(entry.fd, buffer.data(), buffer.size());
    }
  }
  static constexpr int kPollStepMs = 20;

  std::uint16_t port_;
  std::vector<int> live_;
  std::atomic<bool> stop_{false};
  std::atomic<long> pages_{0};
  std::thread reader_;
  std::thread live_reader_;
};

// The wait box's calls in a monitor serving its web page to 20 live pages while a
// client fetches pages of the log in a loop.
Round run_calls_with_web_pages(const Options& options, LineFloor& floor) {
  const std::uint16_t port = free_loopback_port();
  RoundMonitor monitor(options, "/T" + std::to_string(kPopupSeconds), earlier_records(),
                       "[web]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
  const WebLoad load(port);
  monitor.terminal().settle(kNcidStartupsOver, kNcidStartupsOver);
  Round round{std::to_string(kLiveWebPages) + " live web pages, pages fetched",
              run_calls(options, monitor.directory(), monitor.terminal(), monitor.modem(), floor)};
  std::printf("\n%s, from the last byte of the number line (%ld pages served meanwhile):\n",
              round.name.c_str(), load.pages());
  print_call_figures(round.figures);
  std::fflush(stdout);
  return round;
}

// --- the resident copy held up by its peers ----------------------------------------

constexpr std::string_view kShellPrompt = "$ ";
constexpr int kSilentControlClients = 32;
constexpr int kNcidStormClients = 100;
constexpr double kGreetingTargetMs = 10.0;

// The resident copy over /bin/sh in a program directory of its own, with a runtime
// directory for its control socket.
class ResidentRound {
 public:
  ResidentRound(const Options& options, const std::string& popup, std::string_view settings = {})
      : directory_(options.program), modem_(directory_.path() + "/COM1") {
    write_program_files(directory_);
    if (!settings.empty()) directory_.write_file("kestran.conf", settings);
    runtime_ = directory_.path() + "/run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", std::string(kShellPrompt).c_str(), 1);
    terminal_.emplace(directory_, std::vector<std::string>{"/I", popup});
    if (!terminal_->wait_for_text(kShellPrompt, 0, kStartLimit)) {
      throw std::runtime_error("the resident copy did not start:\n" + terminal_->screen_text());
    }
    terminal_->settle(kSettleQuiet);
    modem_.drain();
  }
  ~ResidentRound() { ::unsetenv("XDG_RUNTIME_DIR"); }
  ResidentRound(const ResidentRound&) = delete;
  ResidentRound& operator=(const ResidentRound&) = delete;

  ModemLine& modem() { return modem_; }
  e2e::PtyTerminal& terminal() { return *terminal_; }
  std::string log_path() const { return directory_.path() + "/" + kLogName; }
  // The copy's control socket (the only one in its runtime directory).
  std::string control_socket() const {
    for (const auto& entry : fs::directory_iterator(runtime_ + "/kestran"))
      if (entry.path().extension() == ".sock") return entry.path().string();
    throw std::runtime_error("the resident copy has no control socket");
  }

 private:
  e2e::ProgramDirectory directory_;
  ModemLine modem_;
  std::string runtime_;
  std::optional<e2e::PtyTerminal> terminal_;
};

// A pause between calls that does not read the terminal, and the floor's call in it.
void pause_unread_and_measure_floor(int index, LineFloor& floor, const CallBytes& call,
                                    milliseconds limit, CallFigures& figures) {
  const milliseconds pause{kPauseBaseMs + (index * kPauseStepMs) % kPollCycleMs};
  std::this_thread::sleep_for(pause);
  figures.floor.push_back(floor.measure(call, limit));
  std::this_thread::sleep_for(pause);
}

// The shell prints without end and the terminal is never read during the round:
// each call is timed to the log while the copy's output cannot go anywhere.
Round run_calls_with_stalled_terminal(const Options& options, LineFloor& floor) {
  const milliseconds limit = options.wrap.empty() ? kCallLimit : kWrappedLimit;
  ResidentRound copy(options, "/T" + std::to_string(kPopupSeconds));
  e2e::PtyTerminal& terminal = copy.terminal();
  terminal.type("yes 'a shell that prints without end'");
  terminal.press_enter();
  terminal.settle(kSettleQuiet, kSettleQuiet);  // from here on nothing reads the terminal
  Round round{"terminal not read", {}};
  for (int i = 0; i < options.calls; ++i) {
    const CallBytes call = call_bytes_for(i);
    GrowthProbe log(copy.log_path(), limit);
    const SteadyClock::time_point sent = place_call(copy.modem(), call);
    CallTimes times;
    if (const auto logged = log.grown_at()) times.log_ms = ms_between(sent, *logged);
    round.figures.calls.push_back(times);
    round.figures.bytes_from_program += copy.modem().drain();
    pause_unread_and_measure_floor(i, floor, call, limit, round.figures);
  }
  return round;
}

// Connects to the copy's control socket and says nothing.
int silent_control_client(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(static_cast<char*>(address.sun_path), sizeof address.sun_path - 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail_with_errno(path);
  return fd;
}

// A client's time from its connect to the greeting's first line; none within `limit`.
std::optional<double> greeting_ms(std::uint16_t port, milliseconds limit) {
  const sockaddr_in address = loopback_address(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const SteadyClock::time_point start = SteadyClock::now();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail_with_errno("an NCID client");
  std::string heard;
  std::optional<double> ms;
  const SteadyClock::time_point give_up = start + limit;
  while (SteadyClock::now() < give_up) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 1) <= 0) continue;
    std::array<char, 256> bytes{};
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
    if (got <= 0) break;
    heard.append(bytes.data(), static_cast<std::size_t>(got));
    if (heard.find('\n') != std::string::npos) {
      ms = ms_between(start, SteadyClock::now());
      break;
    }
  }
  ::close(fd);
  return ms;
}

// Clients that connect and leave at once.
void ncid_storm(std::uint16_t port) {
  const sockaddr_in address = loopback_address(port);
  for (int i = 0; i < kNcidStormClients; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    // A refused connect is a storm too: nothing to look at.
    if (fd >= 0) (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
}

// Silent control clients held for the whole round (closed by the copy at their
// deadline, so connected again before each call), an NCID storm before each call,
// and a new NCID client's greeting timed after it.
Round run_calls_with_crowding_clients(const Options& options, LineFloor& floor) {
  const milliseconds limit = options.wrap.empty() ? kCallLimit : kWrappedLimit;
  const std::uint16_t port = free_loopback_port();
  ResidentRound copy(options, "/T0", "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
  const std::string socket = copy.control_socket();
  Round round{"silent, storming clients", {}};
  std::vector<double> greetings;
  int missed_greetings = 0;
  for (int i = 0; i < options.calls; ++i) {
    std::vector<int> silent;
    silent.reserve(kSilentControlClients);
    for (int client = 0; client < kSilentControlClients; ++client)
      silent.push_back(silent_control_client(socket));
    ncid_storm(port);
    const CallBytes call = call_bytes_for(i);
    GrowthProbe log(copy.log_path(), limit);
    const SteadyClock::time_point sent = place_call(copy.modem(), call);
    CallTimes times;
    if (const auto logged = log.grown_at()) times.log_ms = ms_between(sent, *logged);
    round.figures.calls.push_back(times);
    if (const auto greeted = greeting_ms(port, limit)) {
      greetings.push_back(*greeted);
    } else {
      ++missed_greetings;
    }
    for (const int fd : silent) ::close(fd);
    round.figures.bytes_from_program += copy.modem().drain();
    pause_and_measure_floor(i, copy.terminal(), floor, call, limit, round.figures);
  }
  std::printf("\n%s: a new NCID client's greeting after each call, ms (%d not greeted):\n",
              round.name.c_str(), missed_greetings);
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("connect to greeting", greetings, kGreetingTargetMs);
  return round;
}

constexpr int kDescriptorLimit = 24;
constexpr int kCrowdingNcidClients = 30;
constexpr int kCrowdedSeconds = 5;

// The headless copy short of descriptors: what it spends while it cannot accept.
void print_copy_out_of_descriptors(const Options& options) {
  e2e::ProgramDirectory directory(options.program);
  write_program_files(directory);
  const std::uint16_t port = free_loopback_port();
  directory.write_file("kestran.conf", "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
  const std::string runtime = directory.path() + "/run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ModemLine modem(directory.path() + "/COM1");
  const std::string messages = directory.path() + "/headless.err";
  e2e::BackgroundProcess copy({"/bin/sh", "-c",
                               "ulimit -n " + std::to_string(kDescriptorLimit) + " && exec " +
                                   directory.executable() + " /I"},
                              messages, e2e::OutputFile::kFresh, directory.path());
  const auto give_up = SteadyClock::now() + kStartLimit;
  while (read_text(messages).find("waiting for calls") == std::string::npos) {
    if (SteadyClock::now() > give_up) throw std::runtime_error("the headless copy did not start");
    std::this_thread::sleep_for(kSettleQuiet);
  }
  const sockaddr_in address = loopback_address(port);
  std::vector<int> clients;
  for (int i = 0; i < kCrowdingNcidClients; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    // One the copy cannot take stays in its backlog, which is what this round is for.
    if (fd >= 0) (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    clients.push_back(fd);
  }
  std::this_thread::sleep_for(kSettleQuiet);
  const auto lines = [&messages] {
    const std::string text = read_text(messages);
    return std::count(text.begin(), text.end(), '\n');
  };
  const ProcessCpu before = read_cpu(copy.pid());
  const auto lines_before = lines();
  std::this_thread::sleep_for(std::chrono::seconds(kCrowdedSeconds));
  const ProcessCpu after = read_cpu(copy.pid());
  const double cpu_ms = static_cast<double>(after.run_ns() - before.run_ns()) / kNsPerMs;
  const double share = cpu_ms / (kCrowdedSeconds * kMsPerSecond) * 100.0;
  std::printf("\nThe headless copy under ulimit -n %d with %d NCID clients, over %d s:\n",
              kDescriptorLimit, kCrowdingNcidClients, kCrowdedSeconds);
  std::printf("  CPU %.2f ms (%.3f %% of the time)   target < 2 %%: %s\n", cpu_ms, share,
              verdict(share, 2.0));
  std::printf("  messages: %ld in %d s   target <= 1 a second: %s\n",
              static_cast<long>(lines() - lines_before), kCrowdedSeconds,
              verdict(static_cast<double>(lines() - lines_before), kCrowdedSeconds));
  for (const int fd : clients) ::close(fd);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The window's p50 and p99 of two rounds side by side.
void print_window_beside(const Round& without, const Round& with) {
  const std::vector<double> before =
      CallFigures::samples(without.figures.calls, &CallTimes::window_ms);
  const std::vector<double> after = CallFigures::samples(with.figures.calls, &CallTimes::window_ms);
  std::printf("\nTo the window, ms: p50 %.3f and p99 %.3f %s; p50 %.3f and p99 %.3f with %s\n",
              percentile(before, kMedian), percentile(before, kPercentile99), without.name.c_str(),
              percentile(after, kMedian), percentile(after, kPercentile99), with.name.c_str());
}

// One round's row: to disk at p50 and p99, the floor's, the ratios and the verdict.
void print_round_row(const Round& round) {
  const std::vector<double> logs = CallFigures::samples(round.figures.calls, &CallTimes::log_ms);
  const std::vector<double> floor = CallFigures::samples(round.figures.floor, &CallTimes::log_ms);
  const FloorRatios ratios = floor_ratios(round.figures);
  std::printf("  %-26s %8.3f %8.3f %8.3f %8.3f %7.2f x %7.2f x  %s   (%zu of %zu logged)\n",
              round.name.c_str(), percentile(logs, kMedian), percentile(logs, kPercentile99),
              percentile(floor, kMedian), percentile(floor, kPercentile99), ratios.p50, ratios.p99,
              ratios.met() ? "met" : "MISSED", logs.size(), round.figures.calls.size());
}

// The rounds side by side: each against the floor measured between its own calls.
void print_floor_table(const std::vector<Round>& rounds) {
  std::printf(
      "\nTo the log line on disk against the floor (a bare reader between the same calls), "
      "ms; goal: p50 and p99 <= %.1f x the floor's:\n",
      kFloorGoal);
  std::printf("  %-26s %8s %8s %8s %8s %9s %9s\n", "round", "p50", "p99", "floor50", "floor99",
              "p50/fl", "p99/fl");
  for (const Round& round : rounds) print_round_row(round);
}

// A round's own lines: the latencies, as the wait box's are printed.
void print_round_figures(const Round& round) {
  std::printf("\n%s, from the last byte of the number line (ms):\n", round.name.c_str());
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("to the log line on disk",
                CallFigures::samples(round.figures.calls, &CallTimes::log_ms), kLogTargetMs);
  const std::vector<double> windows =
      CallFigures::samples(round.figures.calls, &CallTimes::window_ms);
  // The countdown takes a further call at its next step: the new window comes one
  // to two seconds after the call, by design, so there is no target for it here.
  if (!windows.empty()) print_latency("to its window (next step)", windows);
  print_latency("the floor: to a log line",
                CallFigures::samples(round.figures.floor, &CallTimes::log_ms));
  std::fflush(stdout);
}

// The round without its first call and the floor's beside it: with the large book
// that call reads the changed book again, a cost printed on its own above.
CallFigures without_first_call(CallFigures figures) {
  if (!figures.calls.empty()) figures.calls.erase(figures.calls.begin());
  if (!figures.floor.empty()) figures.floor.erase(figures.floor.begin());
  return figures;
}

// --- blocked calls ------------------------------------------------------------------

// blocked.dat of `kLargeBookLines` lines: numbers no call has, a few name patterns,
// then, last, the line that blocks the calls.
std::string large_block_list() {
  constexpr long kFirstNumber = 2125550000;
  constexpr int kNamePatterns = 20;
  std::string list;
  for (int i = 0; i < kNamePatterns; ++i) list += "=*SELLER " + std::to_string(i) + "*,\r\n";
  for (int i = kNamePatterns; i + 1 < kLargeBookLines; ++i)
    list += std::to_string(kFirstNumber + i) + ",NUISANCE " + std::to_string(i) + "\r\n";
  list += "847555????,the benchmark's calls\r\n";
  return list;
}

struct BlockedFigures {
  std::vector<double> offhook_ms;  // the number line's last byte to ATH1's CR
  std::vector<double> onhook_ms;   // ATH1 to ATH0
  std::vector<double> floor_ms;    // the answering reader's
};

// The monitor with the large blocked.dat: every call on the list, answered and
// hung up on; each pause, the same call through the answering floor.
BlockedFigures run_blocked_calls(const Options& options) {
  e2e::ProgramDirectory directory(options.program);
  write_program_files(directory);
  // A caller in names.dat is never blocked: the book keeps its other entries only.
  directory.write_file("names.dat", "3125550142,ACME WIDGETS\r\n7735550100,CORNER GARAGE\r\n");
  directory.write_file("blocked.dat", large_block_list());
  directory.write_file("kestran.conf", "[block]\noffhook_seconds = 1\n");
  ModemLine modem(directory.path() + "/COM1");
  e2e::PtyTerminal terminal(directory, {"/N", "/T" + std::to_string(kPopupSeconds)});
  if (!terminal.wait_for_text(kWaitTitle, kWaitTitleRow, kStartLimit)) {
    throw std::runtime_error("the monitor did not start:\n" + terminal.screen_text());
  }
  terminal.settle(kSettleQuiet);
  modem.drain();
  LineFloor floor(FloorMode::kAnswers);
  constexpr int kOnHookLimitMs = 5000;
  const int limit_ms = static_cast<int>(kCallLimit.count());
  BlockedFigures figures;
  for (int i = 0; i < options.blocked_calls; ++i) {
    const CallBytes call = call_bytes_for(i);
    const SteadyClock::time_point sent = place_call(modem, call);
    const auto offhook = modem.wait_for_sent(kOffHookCommand, limit_ms);
    const auto onhook = modem.wait_for_sent(kOnHookCommand, kOnHookLimitMs);
    if (!offhook || !onhook) throw std::runtime_error("call " + std::to_string(i) + " not blocked");
    // The modem's final answer ends the hang-up at once.
    modem.send("\r\nOK\r\n");
    figures.offhook_ms.push_back(ms_between(sent, *offhook));
    figures.onhook_ms.push_back(ms_between(*offhook, *onhook));
    const milliseconds pause{kPauseBaseMs + (i * kPauseStepMs) % kPollCycleMs};
    terminal.settle(pause, pause + milliseconds{kPollCycleMs});
    if (const auto answered = floor.measure_answer(call, kCallLimit))
      figures.floor_ms.push_back(*answered);
    terminal.settle(pause, pause + milliseconds{kPollCycleMs});
  }
  const std::size_t logged = directory.logged_calls();
  terminal.press_esc();
  terminal.wait_for_exit(kStartLimit);
  std::printf(
      "\nBlocked calls, a %d-line blocked.dat, from the last byte of the number line "
      "(ms):\n",
      kLargeBookLines);
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  if (!figures.offhook_ms.empty()) {
    std::printf("  first call (the list read):    %8.3f\n", figures.offhook_ms.front());
    figures.offhook_ms.erase(figures.offhook_ms.begin());
  }
  print_latency("to ATH1 on the pty, 2nd on", figures.offhook_ms, kBlockTargetMs);
  print_latency("the floor: to ATH1", figures.floor_ms);
  print_latency("ATH1 to ATH0 (1 s set)", figures.onhook_ms);
  std::printf("  calls: %d, %zu logged\n", options.blocked_calls, logged);
  return figures;
}

// The block list's own lookup in this process, on the same blocked.dat, beside the
// phone book's lookup of a names.dat of as many lines.
void print_lookup_figures() {
  ScratchDirectory directory;
  const std::string list_path = directory.path() + "/blocked.dat";
  std::ofstream(list_path, std::ios::binary) << large_block_list();
  BlockSettings settings;
  ProblemReports reports(true);
  BlockList list(settings, list_path, reports);
  PhoneBookLookup book;
  const auto time_us = [](auto&& work) {
    const SteadyClock::time_point start = SteadyClock::now();
    work();
    return ms_between(start, SteadyClock::now()) * kUsPerMs;
  };
  const double first_us = time_us([&] { list.blocks({"8475550000", "JOHN Q PUBLIC", false}); });
  const double first_book_us = time_us([&] { book.find(list_path, "8475550000"); });
  std::vector<double> list_us;
  std::vector<double> book_us;
  int blocked = 0;
  for (int i = 0; i < kLookupSamples; ++i) {
    // Half the numbers on the list's last line, half on none (their names tried too).
    constexpr int kListedNumbers = 10000;  // 847555???? covers these
    const std::string number =
        std::to_string((i % 2 == 0 ? 8475550000L : 3125550000L) + i % kListedNumbers);
    list_us.push_back(time_us([&] { blocked += list.blocks({number, "JOHN Q PUBLIC", false}); }));
    book_us.push_back(time_us([&] { book.find(list_path, number); }));
  }
  std::printf("\nThe block list's lookup, %d lines (20 name patterns), in-process (us):\n",
              kLargeBookLines);
  std::printf("  first lookup (read and indexed): %.0f us; the phone book's: %.0f us\n", first_us,
              first_book_us);
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("blocked.dat: is it blocked?", list_us);
  print_latency("the same file as names.dat", book_us);
  std::printf("  %d of %d blocked; goal under 1000 us: %s\n", blocked, kLookupSamples,
              verdict(percentile(list_us, kPercentile99), kLookupTargetUs));
}

// --- the call log locked by another program ----------------------------------------

// The held calls of a round, the rounds, and how long each waits for its lines.
constexpr int kHeldCalls = 3;
constexpr int kLockedRounds = 20;
constexpr int kSigtermRounds = 5;
constexpr milliseconds kHeldCallsIn{300};  // the calls' lines are through by then
constexpr double kSigtermGoalMs = 100.0;

off_t file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Spins until the file at `path` has grown past `size` by `lines` line ends; the
// milliseconds since `from`, or nothing within the limit.
std::optional<double> ms_until_lines(const std::string& path, std::size_t lines, off_t size,
                                     SteadyClock::time_point from, milliseconds limit) {
  const auto deadline = from + limit;
  while (SteadyClock::now() < deadline) {
    if (file_size(path) > size) {
      std::ifstream file(path, std::ios::binary);
      file.seekg(size);
      const std::string added((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
      if (static_cast<std::size_t>(std::count(added.begin(), added.end(), '\n')) >= lines)
        return ms_between(from, SteadyClock::now());
    }
    std::this_thread::yield();
  }
  return std::nullopt;
}

// The lock another program takes on the log: an open file of the benchmark's own.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kLogMode)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) fail_with_errno(path);
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Lets go; the moment it did.
  SteadyClock::time_point let_go() const {
    ::flock(fd_, LOCK_UN);
    return SteadyClock::now();
  }

 private:
  int fd_;
};

// The floor: a bare writer blocked in flock(LOCK_EX), as a program that may wait
// would be, writing the held lines (each with its fdatasync) the moment the lock is
// let go. Nothing can log them sooner.
std::optional<double> locked_floor_ms(const std::string& path, const CallBytes& call) {
  const HeldLock lock(path);
  const off_t size = file_size(path);
  std::thread writer([&path, &call] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return;
    const std::string line = "10/15/95    20:38       " + call.dashed_number + "     FLOOR\r\n";
    for (int i = 0; i < kHeldCalls; ++i) {
      if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) break;
    }
    ::close(fd);
  });
  std::this_thread::sleep_for(kHeldCallsIn);  // the writer waits in flock by then
  const SteadyClock::time_point released = lock.let_go();
  const std::optional<double> took = ms_until_lines(path, kHeldCalls, size, released, kCallLimit);
  writer.join();
  return took;
}

// The monitor's: the calls come while the log is locked, and the clock runs from
// letting go until all of them are on disk.
void run_locked_log_round(const Options& options) {
  RoundMonitor monitor(options, "/T" + std::to_string(kPopupSeconds),
                       "10/14/95    09:00am     312-555-0000     EARLIER\r\n");
  const std::string floor_path = monitor.directory().path() + "/FLOOR.LOG";
  std::vector<double> monitor_ms;
  std::vector<double> floor_ms;
  int lost = 0;
  for (int round = 0; round < kLockedRounds; ++round) {
    const off_t size = file_size(monitor.log_path());
    {
      const HeldLock lock(monitor.log_path());
      for (int i = 0; i < kHeldCalls; ++i) {
        place_call(monitor.modem(), call_bytes_for(round * kHeldCalls + i));
      }
      monitor.terminal().settle(kHeldCallsIn, kHeldCallsIn);
      if (file_size(monitor.log_path()) != size) ++lost;  // written past the lock
      const SteadyClock::time_point released = lock.let_go();
      if (const auto took =
              ms_until_lines(monitor.log_path(), kHeldCalls, size, released, kCallLimit)) {
        monitor_ms.push_back(*took);
      } else {
        ++lost;
      }
    }
    monitor.terminal().settle(kSettleQuiet);
    if (const auto took = locked_floor_ms(floor_path, call_bytes_for(round))) {
      floor_ms.push_back(*took);
    }
  }
  const std::size_t expected = 1 + static_cast<std::size_t>(kLockedRounds * kHeldCalls);
  std::printf(
      "\nWith CALLER.LOG locked by another process while %d calls come (%d rounds): from "
      "letting go of the lock to all %d on disk, ms:\n",
      kHeldCalls, kLockedRounds, kHeldCalls);
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("the monitor (retry every 10 ms)", monitor_ms);
  print_latency("the floor: a writer in flock()", floor_ms);
  std::printf("  call log: %zu lines of %zu, %d round(s) with a line early or missing\n",
              monitor.directory().logged_calls(), expected, lost);
  std::fflush(stdout);
}

// The headless monitor (/I without a terminal) in a program directory of its own,
// its messages in a file; `stop` ends it with SIGTERM and gives how long that took.
class HeadlessMonitor {
 public:
  explicit HeadlessMonitor(const Options& options, const std::string& settings = {})
      : directory_(options.program),
        modem_(directory_.path() + "/COM1"),
        runtime_(directory_.path() + "/run") {
    write_program_files(directory_);
    if (!settings.empty()) directory_.write_file("kestran.conf", settings);
    ::mkdir(runtime_.c_str(), 0700);
    const std::string messages = directory_.path() + "/headless.err";
    pid_ = ::fork();
    if (pid_ < 0) fail_with_errno("fork");
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kLogMode);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      ::execl(directory_.executable().c_str(), directory_.executable().c_str(), "--headless", "/I",
              static_cast<char*>(nullptr));
      ::_exit(1);
    }
    if (!wait_for_messages("waiting for calls", 1)) {
      throw std::runtime_error("the headless monitor did not start: " + messages_text());
    }
  }
  ~HeadlessMonitor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeadlessMonitor(const HeadlessMonitor&) = delete;
  HeadlessMonitor& operator=(const HeadlessMonitor&) = delete;

  std::string log_path() const { return directory_.path() + "/" + kLogName; }
  ModemLine& modem() { return modem_; }
  const e2e::ProgramDirectory& directory() const { return directory_; }
  pid_t pid() const { return pid_; }
  std::string messages_text() const { return directory_.read_file("headless.err").value_or(""); }
  bool wait_for_messages(const std::string& text, std::size_t count) const {
    const auto deadline = SteadyClock::now() + kStartLimit;
    while (SteadyClock::now() < deadline) {
      const std::string said = messages_text();
      std::size_t found = 0;
      for (std::size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
        ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(milliseconds{1});
    }
    return false;
  }
  // SIGTERM; the milliseconds until the process has ended.
  std::optional<double> stop() {
    const SteadyClock::time_point signalled = SteadyClock::now();
    ::kill(pid_, SIGTERM);
    const auto deadline = signalled + kCallLimit;
    int status = 0;
    while (SteadyClock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ms_between(signalled, SteadyClock::now());
      }
      std::this_thread::yield();
    }
    return std::nullopt;
  }

 private:
  e2e::ProgramDirectory directory_;
  ModemLine modem_;
  std::string runtime_;
  pid_t pid_ = -1;
};

// SIGTERM with calls held for the lock, beside SIGTERM to a monitor holding none.
void run_sigterm_during_hold_round(const Options& options) {
  std::vector<double> held_ms;
  std::vector<double> idle_ms;
  int reported = 0;
  for (int round = 0; round < kSigtermRounds; ++round) {
    {
      HeadlessMonitor monitor(options);
      const HeldLock lock(monitor.log_path());
      for (int i = 0; i < kHeldCalls; ++i) place_call(monitor.modem(), call_bytes_for(i));
      if (!monitor.wait_for_messages("held until the call log's lock is free", kHeldCalls)) {
        throw std::runtime_error("the calls were not held: " + monitor.messages_text());
      }
      if (const auto took = monitor.stop()) held_ms.push_back(*took);
      if (monitor.wait_for_messages("call NOT LOGGED", kHeldCalls)) ++reported;
    }
    HeadlessMonitor idle(options);
    if (const auto took = idle.stop()) idle_ms.push_back(*took);
  }
  std::printf(
      "\nSIGTERM to the headless monitor (/I without a terminal), to its end, ms "
      "(goal <= %.0f ms with calls held):\n",
      kSigtermGoalMs);
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("3 calls held for the lock", held_ms);
  print_latency("the floor: nothing held", idle_ms);
  std::printf(
      "  %d of %d runs reported every held call NOT LOGGED with its fields; %s\n", reported,
      kSigtermRounds,
      !held_ms.empty() && *std::max_element(held_ms.begin(), held_ms.end()) <= kSigtermGoalMs
          ? "goal met"
          : "goal MISSED");
  std::fflush(stdout);
}

// --- the headless monitor's NCID clients ---------------------------------------------

constexpr std::string_view kCidLine = "CID: *";  // not CIDINFO: or CIDLOG:
constexpr std::string_view kNcidStartupEnd = "300 End of connection startup\r\n";
constexpr int kHeadlessPauseMs = 20;
constexpr int kStraceCalls = 20;
constexpr milliseconds kStraceAttach{500};
constexpr std::size_t kTopSystemCalls = 8;

// An NCID client that reads everything, and when each line came.
class ReadingNcidClient {
 public:
  explicit ReadingNcidClient(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = loopback_address(port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address))
      fail_with_errno("the reading NCID client");
  }
  ~ReadingNcidClient() { ::close(fd_); }
  ReadingNcidClient(const ReadingNcidClient&) = delete;
  ReadingNcidClient& operator=(const ReadingNcidClient&) = delete;

  // Reads until `text` has come (what came before it and it are used up): the
  // moment of the read that brought it.
  std::optional<SteadyClock::time_point> wait_for(std::string_view text, milliseconds limit) {
    const SteadyClock::time_point deadline = SteadyClock::now() + limit;
    for (;;) {
      if (const std::size_t at = received_.find(text); at != std::string::npos) {
        received_.erase(0, at + text.size());
        return read_at_;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      std::array<char, 4096> buffer{};
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got <= 0) return std::nullopt;
      read_at_ = SteadyClock::now();
      received_.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string received_;
  SteadyClock::time_point read_at_;
};

// The headless monitor serving one reading NCID client (and idle ones), its port.
struct ServingMonitor {
  std::uint16_t port;
  HeadlessMonitor monitor;
  ReadingNcidClient client;
  IdleNcidClients idle;
  ServingMonitor(const Options& options, int idle_clients)
      : port(free_loopback_port()),
        monitor(options, "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n"),
        client(port),
        idle(port, idle_clients) {
    if (!client.wait_for(kNcidStartupEnd, kStartLimit))
      throw std::runtime_error("the NCID client was not served: " + monitor.messages_text());
    std::this_thread::sleep_for(kNcidStartupsOver);
  }
};

// NCID's own server (ncidd) on a modem line of its own, which it reads as a serial
// Caller-ID device (no modem dialogue), with one reading client, in a scratch
// directory. Started from the path given; throws with its messages when it does not
// serve.
class NciddPeer {
 public:
  explicit NciddPeer(const std::string& program)
      : modem_(directory_.path() + "/modem"), port_(free_loopback_port()) {
    const std::string& at = directory_.path();
    std::ofstream(at + "/ncidd.conf") << "set ttyport = " << at << "/modem\n"
                                      << "set cidinput = 1\n"
                                      << "set port = " << port_ << "\n"
                                      << "set cidlog = " << at << "/cidcall.log\n"
                                      << "set datalog = " << at << "/ciddata.log\n"
                                      << "set lockfile = " << at << "/LCK..modem\n"
                                      << "set pidfile = " << at << "/ncidd.pid\n";
    std::ofstream(at + "/cidcall.log").flush();  // ncidd logs only into a log that exists
    const std::string output = at + "/ncidd.out";
    const std::string config = at + "/ncidd.conf";
    pid_ = ::fork();
    if (pid_ < 0) fail_with_errno("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kLogMode);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execl(program.c_str(), program.c_str(), "-D", "-C", config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(kExecFailed);
    }
    const auto deadline = SteadyClock::now() + kStartLimit;
    while (!listening()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(
            "it ended (" +
            std::string(!WIFEXITED(status) ? "by a signal"
                        : WEXITSTATUS(status) == kExecFailed
                            ? "it could not be started"
                            : "exit status " + std::to_string(WEXITSTATUS(status))) +
            "): " + this->output());
      }
      if (SteadyClock::now() >= deadline)
        throw std::runtime_error("it did not listen on port " + std::to_string(port_) + ": " +
                                 this->output());
      std::this_thread::sleep_for(milliseconds{kPeerRetryMs});
    }
    client_.emplace(port_);
    if (!client_->wait_for(kNcidStartupLine, kStartLimit))
      throw std::runtime_error("ncidd did not serve its client: " + this->output());
    std::this_thread::sleep_for(kNcidStartupsOver);
  }
  ~NciddPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  NciddPeer(const NciddPeer&) = delete;
  NciddPeer& operator=(const NciddPeer&) = delete;

  ModemLine& modem() { return modem_; }
  ReadingNcidClient& client() { return *client_; }
  pid_t pid() const { return pid_; }
  const std::string& directory() const { return directory_.path(); }
  std::string output() const { return read_text(directory_.path() + "/ncidd.out"); }

 private:
  static constexpr int kPeerRetryMs = 20;
  static constexpr int kExecFailed = 127;
  // Every NCID server ends its greeting with a 300 line.
  static constexpr std::string_view kNcidStartupLine = "\n300 ";

  bool listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(port_);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
  }

  ScratchDirectory directory_;
  ModemLine modem_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  std::optional<ReadingNcidClient> client_;
};

// What a process holds while it waits, in kB.
struct IdleMemory {
  long rss = -1;
  long pss = -1;
};

IdleMemory idle_memory(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  return {status_value("\n" + read_text(base + "/status"), "VmRSS"),
          status_value("\n" + read_text(base + "/smaps_rollup"), "Pss")};
}

struct HeadlessFigures {
  std::vector<double> client_ms;  // to the CID: line at the reading client
  std::vector<double> log_ms;
  std::vector<CallTimes> floor;
  double cpu_us_per_call = 0;
  double floor_cpu_us_per_call = 0;    // the bare reader's
  std::vector<double> peer_client_ms;  // ncidd's client, when it ran
  double peer_cpu_us_per_call = NAN;
};

double cpu_us_per_call(const ProcessCpu& before, const ProcessCpu& after, int calls) {
  return static_cast<double>(after.run_ns() - before.run_ns()) / kUsPerMs /
         static_cast<double>(calls);
}

// Each call to the monitor and (when it runs) to ncidd, in a shuffled order, and
// between the calls through the floor.
HeadlessFigures run_headless_calls(const Options& options, ServingMonitor& serving,
                                   LineFloor& floor, NciddPeer* peer = nullptr) {
  HeadlessFigures figures;
  std::mt19937 shuffle(static_cast<std::mt19937::result_type>(options.calls));
  const auto to_monitor = [&](const CallBytes& call) {
    GrowthProbe log(serving.monitor.log_path(), kCallLimit);
    const SteadyClock::time_point sent = place_call(serving.monitor.modem(), call);
    if (const auto at = serving.client.wait_for(kCidLine, kCallLimit))
      figures.client_ms.push_back(ms_between(sent, *at));
    if (const auto logged = log.grown_at()) figures.log_ms.push_back(ms_between(sent, *logged));
  };
  const auto to_peer = [&](const CallBytes& call) {
    const SteadyClock::time_point sent = place_call(peer->modem(), call);
    if (const auto at = peer->client().wait_for(kCidLine, kCallLimit))
      figures.peer_client_ms.push_back(ms_between(sent, *at));
  };
  const ProcessCpu before = read_cpu(serving.monitor.pid());
  const ProcessCpu floor_before = read_cpu(floor.pid());
  const std::optional<ProcessCpu> peer_before =
      peer != nullptr ? std::optional(read_cpu(peer->pid())) : std::nullopt;
  for (int i = 0; i < options.calls; ++i) {
    const CallBytes call = call_bytes_for(i);
    const bool peer_first = peer != nullptr && shuffle() % 2 == 0;
    if (peer_first) to_peer(call);
    to_monitor(call);
    if (peer != nullptr && !peer_first) to_peer(call);
    std::this_thread::sleep_for(milliseconds{kHeadlessPauseMs});
    figures.floor.push_back(floor.measure(call, kCallLimit));
  }
  figures.cpu_us_per_call = cpu_us_per_call(before, read_cpu(serving.monitor.pid()), options.calls);
  figures.floor_cpu_us_per_call =
      cpu_us_per_call(floor_before, read_cpu(floor.pid()), options.calls);
  if (peer_before)
    figures.peer_cpu_us_per_call =
        cpu_us_per_call(*peer_before, read_cpu(peer->pid()), options.calls);
  return figures;
}

// `strace -c -f` attached to `pid` for kStraceCalls calls (`place(i)` makes call i
// and waits for it to be through): its table, or "" when strace is not there.
std::string strace_table(pid_t pid, const std::string& directory,
                         const std::function<void(int)>& place) {
  const std::string table = directory + "/strace-" + std::to_string(pid) + ".txt";
  const std::string traced = std::to_string(pid);
  const pid_t tracer = ::fork();
  if (tracer < 0) fail_with_errno("fork");
  if (tracer == 0) {
    ::execlp("strace", "strace", "-c", "-f", "-q", "-o", table.c_str(), "-p", traced.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(1);
  }
  std::this_thread::sleep_for(kStraceAttach);
  for (int i = 0; i < kStraceCalls; ++i) place(i);
  ::kill(tracer, SIGINT);
  int status = 0;
  ::waitpid(tracer, &status, 0);
  return read_text(table);
}

std::string monitor_strace_table(ServingMonitor& serving, int first_call) {
  return strace_table(serving.monitor.pid(), serving.monitor.directory().path(), [&](int i) {
    place_call(serving.monitor.modem(), call_bytes_for(first_call + i));
    serving.client.wait_for(kCidLine, kCallLimit);
    std::this_thread::sleep_for(milliseconds{kHeadlessPauseMs});
  });
}

// strace's table: the calls made in all, and the most frequent (errors after /).
struct SystemCalls {
  long total = -1;  // -1: no table
  std::vector<std::pair<long, std::string>> rows;
  double per_call() const { return total < 0 ? NAN : static_cast<double>(total) / kStraceCalls; }
};

SystemCalls system_calls_in(const std::string& table) {
  std::istringstream lines(table);
  SystemCalls calls;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    constexpr std::size_t kWithoutErrors = 5;
    constexpr std::size_t kWithErrors = 6;
    if ((words.size() != kWithoutErrors && words.size() != kWithErrors) ||
        !std::isdigit(static_cast<unsigned char>(words[3][0])))
      continue;
    const long count = std::stol(words[3]);
    if (words.back() == "total") {
      calls.total = count;
      continue;
    }
    const std::string errors = words.size() == kWithErrors ? "/" + words[4] : "";
    calls.rows.emplace_back(count, words.back() + " " + words[3] + errors);
  }
  std::sort(calls.rows.rbegin(), calls.rows.rend());
  return calls;
}

void print_system_calls(const SystemCalls& calls, const char* whose = "") {
  if (calls.total < 0) {
    std::printf("  %ssystem calls: strace gave no table (is it installed?)\n", whose);
    return;
  }
  std::printf("  %ssystem calls per call (strace -c -f, %d calls): %.1f   goal < 20; floor 8\n",
              whose, kStraceCalls, calls.per_call());
  std::printf("    most made, over the %d calls (errors after /):", kStraceCalls);
  for (std::size_t i = 0; i < calls.rows.size() && i < kTopSystemCalls; ++i)
    std::printf(" %s", calls.rows[i].second.c_str());
  std::printf("\n");
}

void print_headless_figures(const HeadlessFigures& figures, const std::string& name) {
  std::printf(
      "\nThe headless monitor (/I --headless) %s, from the last byte of the number line "
      "(ms):\n",
      name.c_str());
  std::printf("  %-30s %8s %8s %8s %8s\n", "", "min", "median", "p99", "max");
  print_latency("to CID: at the client", figures.client_ms);
  print_latency("to the log line on disk", figures.log_ms);
  if (!figures.peer_client_ms.empty())
    print_latency("ncidd: to CID: at its client", figures.peer_client_ms);
  std::printf(
      "  the floor, with no program (a bare reader that syncs its log, between the calls):\n");
  print_latency("to a log line on disk", CallFigures::samples(figures.floor, &CallTimes::log_ms));
  print_latency("fdatasync, line on a 2nd pty",
                CallFigures::samples(figures.floor, &CallTimes::window_ms));
  std::printf("  CPU per call (threads' schedstat run time): %.0f us; the floor's reader %.0f us",
              figures.cpu_us_per_call, figures.floor_cpu_us_per_call);
  if (!std::isnan(figures.peer_cpu_us_per_call))
    std::printf("; ncidd %.0f us", figures.peer_cpu_us_per_call);
  std::printf("\n");
}

// One figure of the closing table: the monitor's, the peer's and the floor's, as text.
struct TableRow {
  std::string figure;
  std::string monitor;
  std::string peer;
  std::string floor;
};

std::string figure_text(double value, const char* format = "%.0f") {
  if (std::isnan(value)) return "-";
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}

std::string memory_text(const IdleMemory& memory) {
  if (memory.rss < 0) return "-";
  return std::to_string(memory.rss) + " / " + std::to_string(memory.pss);
}

void print_floor_and_peer_table(const std::vector<TableRow>& rows, const std::string& peer) {
  std::printf("\nEach figure beside its floor and the peer (this run; us unless said; ncidd %s):\n",
              peer.c_str());
  std::printf("  %-42s %14s %14s %14s\n", "figure", "KESTRAN", "ncidd", "floor");
  for (const TableRow& row : rows) {
    std::printf("  %-42s %14s %14s %14s\n", row.figure.c_str(), row.monitor.c_str(),
                row.peer.c_str(), row.floor.c_str());
  }
  std::printf(
      "  (the cat of 100 MB through /I and the keystroke round trip: resident_bench, beside "
      "the plain pty, tmux and screen)\n");
}

// The headless monitor with one reading NCID client (and ncidd beside it when given),
// then with the idle clients too; last, the table of the figures beside the floor.
void run_headless_ncid_rounds(const Options& options, LineFloor& floor) {
  std::vector<TableRow> rows;
  std::string peer_said = "not run: give --ncidd PATH";
  {
    ServingMonitor serving(options, 0);
    std::optional<NciddPeer> peer;
    if (!options.ncidd.empty()) {
      try {
        peer.emplace(options.ncidd);
      } catch (const std::exception& error) {
        std::printf("\nncidd (%s) was not run: %s\n", options.ncidd.c_str(), error.what());
      }
    }
    if (!options.ncidd.empty()) {
      peer_said = peer ? "on a modem line of its own, the same calls in a shuffled order"
                       : "could not be run (above)";
    }
    std::printf("\nThe headless monitor, idle with one NCID client:");
    print_memory(serving.monitor.pid());
    const IdleMemory monitor_memory = idle_memory(serving.monitor.pid());
    const IdleMemory floor_memory = idle_memory(floor.pid());
    IdleMemory peer_memory;
    if (peer) {
      peer_memory = idle_memory(peer->pid());
      std::printf("\nncidd, idle with one NCID client:");
      print_memory(peer->pid());
    }
    const HeadlessFigures figures =
        run_headless_calls(options, serving, floor, peer ? &*peer : nullptr);
    print_headless_figures(figures, "with one NCID client");
    const SystemCalls calls = system_calls_in(monitor_strace_table(serving, options.calls));
    print_system_calls(calls);
    const SystemCalls floor_calls =
        system_calls_in(strace_table(floor.pid(), serving.monitor.directory().path(), [&](int i) {
          floor.measure(call_bytes_for(options.calls + i), kCallLimit);
        }));
    SystemCalls peer_calls;
    if (peer) {
      peer_calls = system_calls_in(strace_table(peer->pid(), peer->directory(), [&](int i) {
        place_call(peer->modem(), call_bytes_for(options.calls + i));
        peer->client().wait_for(kCidLine, kCallLimit);
        std::this_thread::sleep_for(milliseconds{kHeadlessPauseMs});
      }));
      print_system_calls(peer_calls, "ncidd's ");
    }
    const std::vector<double> floor_client =
        CallFigures::samples(figures.floor, &CallTimes::window_ms);
    const std::vector<double> floor_log = CallFigures::samples(figures.floor, &CallTimes::log_ms);
    const auto p50 = [](const std::vector<double>& ms) {
      return percentile(ms, kMedian) * kUsPerMs;
    };
    const auto p99 = [](const std::vector<double>& ms) {
      return percentile(ms, kPercentile99) * kUsPerMs;
    };
    const std::string no_peer = peer ? "" : "not run";
    const auto peer_value = [&](double value) { return peer ? figure_text(value) : no_peer; };
    rows.push_back({"to CID: at a client, p50 (floor: fdatasync)",
                    figure_text(p50(figures.client_ms)), peer_value(p50(figures.peer_client_ms)),
                    figure_text(p50(floor_client))});
    rows.push_back({"to CID: at a client, p99", figure_text(p99(figures.client_ms)),
                    peer_value(p99(figures.peer_client_ms)), figure_text(p99(floor_client))});
    rows.push_back({"log line on disk, p50", figure_text(p50(figures.log_ms)), "-",
                    figure_text(p50(floor_log))});
    rows.push_back({"CPU per call, one client", figure_text(figures.cpu_us_per_call),
                    peer_value(figures.peer_cpu_us_per_call),
                    figure_text(figures.floor_cpu_us_per_call)});
    rows.push_back({"system calls per call", figure_text(calls.per_call(), "%.1f"),
                    peer ? figure_text(peer_calls.per_call(), "%.1f") : no_peer,
                    figure_text(floor_calls.per_call(), "%.1f")});
    rows.push_back({"idle memory, RSS / Pss (kB)", memory_text(monitor_memory),
                    peer ? memory_text(peer_memory) : no_peer, memory_text(floor_memory)});
  }
  if (options.ncid_idle_clients > 0) {
    ServingMonitor serving(options, options.ncid_idle_clients - 1);
    const HeadlessFigures figures = run_headless_calls(options, serving, floor);
    print_headless_figures(figures, "with " + std::to_string(options.ncid_idle_clients) +
                                        " NCID clients, one reading");
    const SystemCalls calls = system_calls_in(monitor_strace_table(serving, options.calls));
    print_system_calls(calls);
    const std::string clients = std::to_string(options.ncid_idle_clients);
    rows.push_back({"CPU per call, " + clients + " idle clients",
                    figure_text(figures.cpu_us_per_call), "not run",
                    figure_text(figures.floor_cpu_us_per_call) + " (no clients)"});
    rows.push_back({"system calls per call, " + clients + " clients",
                    figure_text(calls.per_call(), "%.1f"), "not run", "-"});
  }
  print_floor_and_peer_table(rows, peer_said);
  std::fflush(stdout);
}

int run(const Options& options) {
  probe_cpu();  // before the program starts, so that it runs beside the probes
  if (options.headless_only) {
    std::printf("monitor_bench: %d calls into the headless monitor (build %s)\n", options.calls,
                KESTRAN_BUILD_TYPE);
    LineFloor floor(FloorMode::kSyncs);
    run_headless_ncid_rounds(options, floor);
    return 0;
  }
  e2e::ProgramDirectory directory(options.program);
  write_program_files(directory);
  if (!options.wrap.empty()) wrap_program(directory, options.wrap);
  ModemLine modem(directory.path() + "/COM1");

  const std::string popup = "/T" + std::to_string(kPopupSeconds);
  e2e::PtyTerminal terminal(directory, {"/N", popup});
  const milliseconds start_limit = options.wrap.empty() ? kStartLimit : kWrappedLimit;
  if (!terminal.wait_for_text(kWaitTitle, kWaitTitleRow, start_limit)) {
    throw std::runtime_error("the monitor did not start:\n" + terminal.screen_text());
  }
  terminal.settle(kSettleQuiet);
  const std::size_t start_bytes = modem.drain();

  std::printf("monitor_bench: %d calls into %s /N %s (build %s), %u CPUs (probes on CPU %d)%s\n",
              options.calls, options.program.c_str(), popup.c_str(), KESTRAN_BUILD_TYPE,
              std::thread::hardware_concurrency(), probe_cpu(),
              options.wrap.empty() ? "" : (", under " + options.wrap).c_str());
  std::fflush(stdout);
  LineFloor floor;
  const CallFigures calls = run_calls(options, directory, terminal, modem, floor);

  print_call_figures(calls);
  if (!options.samples.empty()) write_samples(options.samples, calls);
  std::printf("  call log: %s\n", check_log(directory, options.calls).c_str());
  std::printf("  bytes the program sent to the modem: %zu at the start, %zu during the calls\n",
              start_bytes, calls.bytes_from_program);
  std::fflush(stdout);

  write_large_phone_book(directory);
  const CallFigures large_book = run_calls(options, directory, terminal, modem, floor);
  print_large_book_figures(large_book);
  std::fflush(stdout);

  terminal.settle(kSettleQuiet);
  const ProcessCpu before = read_cpu(terminal.pid());
  const milliseconds idle{options.idle_seconds * kMsPerSecond};
  terminal.settle(idle, idle);
  const ProcessCpu after = read_cpu(terminal.pid());
  print_idle(options, before, after);
  print_memory(terminal.pid());

  terminal.press_esc();
  const auto end = terminal.wait_for_exit(start_limit);
  std::printf("\nThe monitor ended: %s\n", e2e::describe(end).c_str());
  std::fflush(stdout);

  std::vector<Round> rounds = {{"in the wait box", calls},
                               {"100,000-line book, 2nd on", without_first_call(large_book)}};
  rounds.push_back(run_calls_in_viewer(options, floor));
  print_round_figures(rounds.back());
  rounds.push_back(run_calls_in_window(options, floor));
  print_round_figures(rounds.back());
  if (options.ncid_idle_clients > 0) {
    rounds.push_back(run_calls_with_idle_ncid_clients(options, floor));
    print_window_beside(rounds.front(), rounds.back());
  }
  rounds.push_back(run_calls_with_web_pages(options, floor));
  print_window_beside(rounds.front(), rounds.back());
  rounds.push_back(run_calls_with_stalled_terminal(options, floor));
  print_round_figures(rounds.back());
  rounds.push_back(run_calls_with_crowding_clients(options, floor));
  print_round_figures(rounds.back());
  print_floor_table(rounds);
  {
    LineFloor syncing_floor(FloorMode::kSyncs);
    run_headless_ncid_rounds(options, syncing_floor);
  }
  run_locked_log_round(options);
  run_sigterm_during_hold_round(options);
  print_copy_out_of_descriptors(options);
  if (options.blocked_calls > 0) run_blocked_calls(options);
  print_lookup_figures();
  return 0;
}

}  // namespace
}  // namespace kestran

int main(int argc, char** argv) {
  constexpr int kFloorReaderArgs = 7;
  try {
    if (argc == kFloorReaderArgs && argv[1] == kestran::kFloorReaderOption) {
      const auto* const named =
          std::find(kestran::kFloorModeNames.begin(), kestran::kFloorModeNames.end(),
                    std::string_view(argv[6]));
      const auto mode = static_cast<kestran::FloorMode>(named - kestran::kFloorModeNames.begin());
      return kestran::run_floor_reader(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                       argv[5], mode);
    }
    return kestran::run(kestran::parse_options(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "monitor_bench: %s\n", error.what());
    return 1;
  }
}
