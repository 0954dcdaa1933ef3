// kestran-modem-sim: a Hayes-style modem with Caller-ID on a pseudo-terminal, for
// the end-to-end tests, the demo and the benchmarks. It prints the slave path on
// standard output (one line, once everything is ready), answers the program's AT
// commands, and places calls when told on standard input, a control FIFO or a
// script (the commands are in sim_commands.h; README.md shows them in use).
//
// One thread, one poll loop. The simulator keeps a descriptor of the slave open
// itself, so the pseudo-terminal lives on while the program closes and reopens
// its port, and sets it raw so that nothing is echoed before the program takes it.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/modem_sim/hayes_modem.h"
#include "tools/modem_sim/sim_commands.h"

namespace kestran::modem_sim {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::int64_t kQuitFlushMs = 1000;  // how long output may take to leave at the end
constexpr std::int64_t kQuitPollMs = 5;
// Bytes written to the master reach the slave's input a moment later (the kernel
// hands them over from a work queue), so an empty input right after a write
// proves nothing yet.
constexpr std::int64_t kHandOverMs = 20;
constexpr std::size_t kReadChunk = 4096;
constexpr unsigned kDefaultSeed = 1;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFifoMode = 0600;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// North America's cadence: 2 s of ringing, 4 s of silence.
constexpr std::int64_t kDefaultRingIntervalMs = 6000;
constexpr std::int64_t kLongestRingIntervalMs = 60000;

constexpr const char* kUsage =
    "Usage: kestran-modem-sim [options]\n"
    "A Hayes modem with Caller-ID on a pseudo-terminal; prints the slave's path.\n"
    "  --link PATH            create PATH (e.g. DIR/COM1) as a link to the slave\n"
    "  --control PATH         read commands from the FIFO PATH too (made if missing)\n"
    "  --script FILE          run the commands in FILE; --loop repeats it\n"
    "  --log FILE             record every byte the program sends\n"
    "  --cid-commands LIST    Caller-ID commands known, comma-separated\n"
    "                         (default #CID=1,%CCID=1; case and blanks do not matter)\n"
    "  --cid-reply ok|error|silent   the answer to a known Caller-ID command\n"
    "  --no-echo              start with the echo off\n"
    "  --silent               never answer anything, not even the echo\n"
    "  --seed N               seed of the noise command's bytes\n"
    "  --events FILE          record when each call, ring and hook command came (ms)\n"
    "  --ring-interval MS     time from one ring of a ringing call to the next (6000)\n"
    "  --offhook-reply ok|error   the answer to ATH1\n"
    "Commands: call FIELD=VALUE..., ringing FIELD=VALUE..., ring, rings N, raw TEXT,\n"
    "          send TEXT, noise N, long N, sleep MS, wait-cid [MS], quit\n";

struct Options {
  ModemSettings modem;
  std::string link;
  std::string control;
  std::string script;
  bool loop = false;
  std::string log;
  std::string events;
  std::int64_t ring_interval_ms = kDefaultRingIntervalMs;
  unsigned seed = kDefaultSeed;
  bool help = false;
};

std::vector<std::string> split_list(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) {
      items.push_back(list.substr(start, comma - start));
    }
    start = comma + 1;
  }
  return items;
}

// The long options; a flag's value is its short letter, an option with a value
// has a code of its own above the letters.
enum OptionCode : int {
  kHelp = 'h',
  kLink = 256,
  kControl,
  kScript,
  kLoop,
  kLog,
  kCallerIdCommands,
  kCallerIdReply,
  kNoEcho,
  kSilent,
  kSeed,
  kEvents,
  kRingInterval,
  kOffHookReply,
};

constexpr std::array<option, 15> kLongOptions = {{
    {"help", no_argument, nullptr, kHelp},
    {"link", required_argument, nullptr, kLink},
    {"control", required_argument, nullptr, kControl},
    {"script", required_argument, nullptr, kScript},
    {"loop", no_argument, nullptr, kLoop},
    {"log", required_argument, nullptr, kLog},
    {"cid-commands", required_argument, nullptr, kCallerIdCommands},
    {"cid-reply", required_argument, nullptr, kCallerIdReply},
    {"no-echo", no_argument, nullptr, kNoEcho},
    {"silent", no_argument, nullptr, kSilent},
    {"seed", required_argument, nullptr, kSeed},
    {"events", required_argument, nullptr, kEvents},
    {"ring-interval", required_argument, nullptr, kRingInterval},
    {"offhook-reply", required_argument, nullptr, kOffHookReply},
    {nullptr, 0, nullptr, 0},
}};
// "+": stop at the first argument that is not an option; ":": a missing value is
// told apart from an unknown option.
constexpr const char* kShortOptions = "+:h";

bool is_long_option(int code) {
  return std::any_of(kLongOptions.begin(), kLongOptions.end(), [code](const option& entry) {
    return entry.name != nullptr && entry.val == code;
  });
}

std::string option_name(int code) {
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
  }
  return "-" + std::string(1, static_cast<char>(code));
}

std::optional<std::string> take_value(int code, const std::string& text, Options& options) {
  switch (code) {
    case kLink:
      options.link = text;
      break;
    case kControl:
      options.control = text;
      break;
    case kScript:
      options.script = text;
      break;
    case kLog:
      options.log = text;
      break;
    case kEvents:
      options.events = text;
      break;
    case kRingInterval:
      try {
        options.ring_interval_ms = std::stoll(text);
      } catch (const std::exception&) {
        options.ring_interval_ms = 0;
      }
      if (options.ring_interval_ms < 1 || options.ring_interval_ms > kLongestRingIntervalMs)
        return "--ring-interval needs milliseconds from 1 to " +
               std::to_string(kLongestRingIntervalMs);
      break;
    case kOffHookReply:
      if (text != "ok" && text != "error") return "--offhook-reply is ok or error";
      options.modem.offhook_error = text == "error";
      break;
    case kCallerIdCommands:
      options.modem.callerid_commands = split_list(text);
      break;
    case kSeed:
      try {
        options.seed = static_cast<unsigned>(std::stoul(text));
      } catch (const std::exception&) {
        return "--seed needs a number";
      }
      break;
    case kCallerIdReply:
      if (text == "ok") {
        options.modem.callerid_reply = CallerIdReply::kOk;
      } else if (text == "error") {
        options.modem.callerid_reply = CallerIdReply::kError;
      } else if (text == "silent") {
        options.modem.callerid_reply = CallerIdReply::kSilent;
      } else {
        return "--cid-reply is ok, error or silent";
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Options as "--name VALUE" or "--name=VALUE". An error text when they are wrong.
std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
  opterr = 0;  // the errors are told in this program's words
  optind = 1;
  int code = 0;
  while ((code = getopt_long(argc, argv, kShortOptions, kLongOptions.data(), nullptr)) != -1) {
    switch (code) {
      case kHelp:
        options.help = true;
        break;
      case kLoop:
        options.loop = true;
        break;
      case kNoEcho:
        options.modem.echo = false;
        break;
      case kSilent:
        options.modem.silent = true;
        break;
      case ':':
        return option_name(optopt) + " needs a value";
      case '?':
        // optopt: 0 for an unknown long option, a long flag's code when it was
        // given "=VALUE", or the unknown letter.
        if (optopt == 0) return "unknown option '" + std::string(argv[optind - 1]) + "'";
        if (is_long_option(optopt)) return option_name(optopt) + " takes no value";
        return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
      default:
        if (auto problem = take_value(code, optarg, options)) return problem;
    }
  }
  if (optind < argc) return "unknown option '" + std::string(argv[optind]) + "'";
  if (options.loop && options.script.empty()) return "--loop needs --script";
  return std::nullopt;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void complain(const std::string& text) {
  std::cerr << "kestran-modem-sim: " << text << "\n";
}

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Commands from one source, run in order; a sleep or a wait holds back only the
// commands of its own source.
class CommandStream {
 public:
  void add_text(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        lines_.push_back(partial_);
        partial_.clear();
      } else {
        partial_.push_back(c);
      }
    }
  }
  void add_line(std::string line) { lines_.push_back(std::move(line)); }
  bool empty() const { return lines_.empty() && !waiting_for_callerid_ && resume_at_ms_ == 0; }

  // Runs every command that is due. Gives false once a quit was met.
  template <typename Sink>
  bool run(std::int64_t now, bool callerid_enabled, std::mt19937& random, Sink&& send) {
    if (waiting_for_callerid_) {
      if (!callerid_enabled && now < wait_until_ms_) {
        return true;
      }
      waiting_for_callerid_ = false;
    }
    if (resume_at_ms_ != 0) {
      if (now < resume_at_ms_) {
        return true;
      }
      resume_at_ms_ = 0;
    }
    while (!lines_.empty()) {
      const Action action = parse_command(lines_.front(), random);
      lines_.pop_front();
      switch (action.kind) {
        case Action::Kind::kNothing:
          break;
        case Action::Kind::kSend:
        case Action::Kind::kRinging:
          send(action);
          break;
        case Action::Kind::kError:
          complain(action.bytes);
          break;
        case Action::Kind::kQuit:
          return false;
        case Action::Kind::kSleep:
          resume_at_ms_ = now + action.duration_ms;
          return true;
        case Action::Kind::kWaitForCallerId:
          if (callerid_enabled) {
            break;
          }
          waiting_for_callerid_ = true;
          wait_until_ms_ = action.duration_ms == 0 ? kNever : now + action.duration_ms;
          return true;
      }
    }
    return true;
  }

  // When this stream next needs to run (0: at once), or kNever.
  std::int64_t next_due_ms() const {
    if (waiting_for_callerid_) {
      return wait_until_ms_;
    }
    if (resume_at_ms_ != 0) {
      return resume_at_ms_;
    }
    return lines_.empty() ? kNever : 0;
  }

 private:
  std::deque<std::string> lines_;
  std::string partial_;
  std::int64_t resume_at_ms_ = 0;
  bool waiting_for_callerid_ = false;
  std::int64_t wait_until_ms_ = 0;
};

class Simulator {
 public:
  explicit Simulator(const Options& options)
      : options_(options), modem_(options.modem), random_(options.seed) {}
  ~Simulator() { clean_up(); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  std::optional<std::string> start();
  int run();

 private:
  std::optional<std::string> open_pseudo_terminal();
  std::optional<std::string> make_link();
  std::optional<std::string> open_control();
  std::optional<std::string> load_script();
  void take_from_program();
  void flush_output();
  bool delivered(std::int64_t now) const;
  void read_commands(int fd, bool& open);
  void clean_up();
  void record(std::string_view event);
  void take_action(const Action& action);
  void ring_if_due(std::int64_t now);
  void take_hook_changes();

  const Options& options_;
  HayesModem modem_;
  std::mt19937 random_;
  int master_ = -1;
  int slave_keeper_ = -1;
  std::string slave_path_;
  int log_ = -1;
  int control_ = -1;
  int control_keeper_ = -1;
  bool control_created_ = false;
  bool link_made_ = false;
  int signals_ = -1;
  bool stdin_open_ = true;
  std::vector<std::string> script_lines_;
  CommandStream script_;
  CommandStream interactive_;
  std::string output_;
  std::int64_t last_write_ms_ = 0;
  int events_ = -1;
  // The rings still to come of a ringing call, and when the next one is due.
  int rings_left_ = 0;
  std::int64_t next_ring_ms_ = kNever;
};

// One line "<ms> <event>", the milliseconds of the monotonic clock, which every
// process of the machine shares: a test compares them with its own.
void Simulator::record(std::string_view event) {
  if (events_ < 0) return;
  const std::string line = std::to_string(now_ms()) + " " + std::string(event) + "\n";
  if (write(events_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    complain(errno_text(options_.events));
}

void Simulator::take_action(const Action& action) {
  output_ += action.bytes;
  if (action.kind != Action::Kind::kRinging) return;
  record("ringing");
  rings_left_ = kFurtherRings;
  next_ring_ms_ = now_ms() + options_.ring_interval_ms;
}

void Simulator::ring_if_due(std::int64_t now) {
  if (rings_left_ == 0 || now < next_ring_ms_) return;
  output_ += result_code("RING");
  record("ring");
  next_ring_ms_ = --rings_left_ == 0 ? kNever : now + options_.ring_interval_ms;
}

// The line answered ends the ringing: no further RING.
void Simulator::take_hook_changes() {
  for (const HookChange change : modem_.take_hook_changes()) {
    if (change == HookChange::kOffHook) {
      record("off-hook");
      rings_left_ = 0;
      next_ring_ms_ = kNever;
    } else {
      record("on-hook");
    }
  }
}

std::optional<std::string> Simulator::open_pseudo_terminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::array<char, 256> name{};
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name.data(), name.size()) != 0) {
    return errno_text("pseudo-terminal");
  }
  slave_path_ = name.data();
  slave_keeper_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave_keeper_ < 0 || tcgetattr(slave_keeper_, &raw) != 0) {
    return errno_text(slave_path_);
  }
  cfmakeraw(&raw);
  if (tcsetattr(slave_keeper_, TCSANOW, &raw) != 0) {
    return errno_text(slave_path_);
  }
  return std::nullopt;
}

// The link is made under a scratch name and renamed into place, replacing an old
// link (of an earlier run) but never a file that is not a link.
std::optional<std::string> Simulator::make_link() {
  struct stat info {};
  if (lstat(options_.link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    return options_.link + ": exists and is not a link";
  }
  const std::string scratch = options_.link + ".new-" + std::to_string(getpid());
  unlink(scratch.c_str());
  if (symlink(slave_path_.c_str(), scratch.c_str()) != 0) {
    return errno_text(options_.link);
  }
  if (rename(scratch.c_str(), options_.link.c_str()) != 0) {
    const std::string problem = errno_text(options_.link);
    unlink(scratch.c_str());
    return problem;
  }
  link_made_ = true;
  return std::nullopt;
}

// The FIFO is also held open for writing, so that a writer closing it is no end
// of file and the loop never spins on it.
std::optional<std::string> Simulator::open_control() {
  struct stat info {};
  if (stat(options_.control.c_str(), &info) != 0) {
    if (mkfifo(options_.control.c_str(), kFifoMode) != 0) {
      return errno_text(options_.control);
    }
    control_created_ = true;
  } else if (!S_ISFIFO(info.st_mode)) {
    return options_.control + ": exists and is not a FIFO";
  }
  control_ = open(options_.control.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (control_ < 0) {
    return errno_text(options_.control);
  }
  control_keeper_ = open(options_.control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (control_keeper_ < 0) {
    return errno_text(options_.control);
  }
  return std::nullopt;
}

std::optional<std::string> Simulator::load_script() {
  std::ifstream file(options_.script);
  if (!file) {
    return options_.script + ": cannot be read";
  }
  bool pauses = false;
  for (std::string line; std::getline(file, line);) {
    const std::vector<std::string> words = split_words(line);
    if (!words.empty() && words.front() == "sleep") {
      pauses = true;
    }
    script_lines_.push_back(line);
  }
  // Without a pause a repeated script would send as fast as the loop can go.
  if (options_.loop && !pauses) {
    return options_.script + ": a script to repeat needs a sleep";
  }
  for (const std::string& line : script_lines_) {
    script_.add_line(line);
  }
  return std::nullopt;
}

std::optional<std::string> Simulator::start() {
  if (auto problem = open_pseudo_terminal()) {
    return problem;
  }
  if (!options_.log.empty()) {
    log_ = open(options_.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (log_ < 0) {
      return errno_text(options_.log);
    }
  }
  if (!options_.events.empty()) {
    events_ = open(options_.events.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (events_ < 0) {
      return errno_text(options_.events);
    }
  }
  if (!options_.script.empty()) {
    if (auto problem = load_script()) {
      return problem;
    }
  }
  if (!options_.control.empty()) {
    if (auto problem = open_control()) {
      return problem;
    }
  }
  if (!options_.link.empty()) {
    if (auto problem = make_link()) {
      return problem;
    }
  }
  // Ended by a signal: the loop sees it and cleans up as for "quit".
  sigset_t ending{};
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  signals_ = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals_ < 0) {
    return errno_text("signalfd");
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);

  std::cout << slave_path_ << std::endl;
  return std::nullopt;
}

void Simulator::take_from_program() {
  std::array<char, kReadChunk> chunk{};
  const ssize_t length = read(master_, chunk.data(), chunk.size());
  if (length <= 0) {
    return;
  }
  const std::string_view bytes(chunk.data(), static_cast<std::size_t>(length));
  if (log_ >= 0 && write(log_, bytes.data(), bytes.size()) != length) {
    complain(errno_text(options_.log));
  }
  output_ += modem_.take(bytes);
  take_hook_changes();
}

void Simulator::flush_output() {
  while (!output_.empty()) {
    const ssize_t written = write(master_, output_.data(), output_.size());
    if (written <= 0) {
      return;  // full: the loop waits for room
    }
    output_.erase(0, static_cast<std::size_t>(written));
    last_write_ms_ = now_ms();
  }
}

// Closing the master hangs the slave up, and the kernel then drops what the
// program has not read yet; so the end waits until the slave's input is empty.
bool Simulator::delivered(std::int64_t now) const {
  if (now - last_write_ms_ < kHandOverMs) {
    return false;
  }
  int waiting = 0;
  return ioctl(slave_keeper_, FIONREAD, &waiting) != 0 || waiting == 0;
}

void Simulator::read_commands(int fd, bool& open) {
  std::array<char, kReadChunk> chunk{};
  const ssize_t length = read(fd, chunk.data(), chunk.size());
  if (length > 0) {
    interactive_.add_text(std::string_view(chunk.data(), static_cast<std::size_t>(length)));
  } else if (length == 0 || (errno != EAGAIN && errno != EINTR)) {
    open = false;
  }
}

int Simulator::run() {
  bool quitting = false;
  std::int64_t quit_deadline = kNever;
  const auto send = [this](const Action& action) { take_action(action); };
  for (;;) {
    const std::int64_t now = now_ms();
    if (!quitting) {
      const bool enabled = modem_.callerid_enabled();
      quitting = !script_.run(now, enabled, random_, send) ||
                 !interactive_.run(now, enabled, random_, send);
      if (!quitting && options_.loop && script_.empty() && !script_lines_.empty()) {
        for (const std::string& line : script_lines_) {
          script_.add_line(line);
        }
      }
      if (quitting) {
        quit_deadline = now + kQuitFlushMs;
      }
    }
    ring_if_due(now);
    flush_output();
    if (quitting && ((output_.empty() && delivered(now)) || now >= quit_deadline)) {
      return kExitSuccess;
    }

    // While quitting, look again soon: the program's reads are not seen here.
    const std::int64_t due =
        quitting ? std::min(quit_deadline, now + kQuitPollMs)
                 : std::min({script_.next_due_ms(), interactive_.next_due_ms(), next_ring_ms_});
    const int timeout = due == kNever ? -1 : static_cast<int>(std::max<std::int64_t>(0, due - now));

    std::vector<pollfd> watched;
    watched.push_back({master_, static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0});
    watched.push_back({signals_, POLLIN, 0});
    const std::size_t stdin_index = watched.size();
    if (stdin_open_) {
      watched.push_back({STDIN_FILENO, POLLIN, 0});
    }
    const std::size_t control_index = watched.size();
    if (control_ >= 0) {
      watched.push_back({control_, POLLIN, 0});
    }

    if (poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      complain(errno_text("poll"));
      return kExitFailure;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      take_from_program();
    }
    if ((watched[1].revents & POLLIN) != 0) {
      return kExitSuccess;
    }
    if (stdin_open_ && watched[stdin_index].revents != 0) {
      read_commands(STDIN_FILENO, stdin_open_);
    }
    if (control_ >= 0 && watched[control_index].revents != 0) {
      bool still_open = true;
      read_commands(control_, still_open);
    }
  }
}

void Simulator::clean_up() {
  if (link_made_) {
    // Only our own link: another simulator may have replaced it meanwhile.
    std::array<char, 256> target{};
    const ssize_t length = readlink(options_.link.c_str(), target.data(), target.size() - 1);
    if (length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == slave_path_) {
      unlink(options_.link.c_str());
    }
  }
  if (control_created_) {
    unlink(options_.control.c_str());
  }
  for (int fd : {control_, control_keeper_, log_, events_, signals_, slave_keeper_, master_}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

}  // namespace
}  // namespace kestran::modem_sim

int main(int argc, char** argv) {
  using namespace kestran::modem_sim;
  Options options;
  if (auto problem = parse_options(argc, argv, options)) {
    complain(*problem);
    std::cerr << kUsage;
    return kExitUsage;
  }
  if (options.help) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  Simulator simulator(options);
  if (auto problem = simulator.start()) {
    complain(*problem);
    return kExitFailure;
  }
  return simulator.run();
}
