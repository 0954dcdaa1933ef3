// The resident session: the shell started on its pseudo-terminal, the relay in both
// directions, the activations painted over the user's screen and the way back.
#include "platform/terminal/session_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr const char* kDefaultShell = "/bin/sh";
constexpr std::size_t kOutputChunk = 65536;
constexpr std::size_t kInputChunk = 4096;
// Reads of the shell's output in one run, so that keys and calls are not held up
// behind a program that writes without pause.
constexpr int kOutputReadsPerRun = 16;
// How long a read's part of a hot-key sequence waits for the rest.
constexpr std::int64_t kHeldPartMs = 50;
// How soon a shell that does not read its input is offered the typed bytes again.
constexpr std::int64_t kShellInputRetryMs = 10;
// Where the shell's end cannot be watched (no pidfd), how often it is looked for.
constexpr std::int64_t kShellEndCheckMs = 500;
constexpr int kExitBySignal = 128;
constexpr int kExecFailed = 127;
constexpr int kFallbackColumns = 80;
constexpr int kFallbackRows = 24;

constexpr std::string_view kOtherKeysOn = "\x1b[>4;1m";
constexpr std::string_view kOtherKeysReset = "\x1b[>4m";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPlainPen = "\x1b[0m";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
// Cancels a control sequence the shell's output may have left half-sent, so that
// the terminal reads the popup's first sequence as a sequence of its own.
constexpr std::string_view kCancelSequence = "\x18";
// The Linux console reads a private-marker SGR as an SGR.
constexpr std::string_view kConsoleType = "linux";

// A cell no screen draws: the user's own cell shows there.
constexpr Cell kUserCell{0, 0};
// Never equal to a cell, so that a cell marked with it is painted again.
constexpr Cell kRepaintCell{0xFF, 0xFF};

constexpr int kForegroundBase = 30;
constexpr int kBackgroundBase = 40;
constexpr int kBrightForegroundBase = 90;
constexpr int kBasicColours = 8;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, -1);
    } else if (count < 0 && errno != EINTR) {
      return;
    }
  }
}

bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string cursor_to(int column, int row) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// In the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_shell(const char* path, char* const* argv) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  constexpr unsigned kFirstInherited = 3;
  ::close_range(kFirstInherited, ~0U, 0);  // the serial port, the lock, the wake-ups
  ::execv(path, argv);
  ::_exit(kExecFailed);
}

}  // namespace

ResidentShell::ResidentShell(Terminal& terminal)
    : terminal_(terminal), hotkeys_(kDefaultSecondHotkey) {
  if (const char* chosen = std::getenv(kHotkeyVariable); chosen != nullptr) {
    if (const auto second = second_hotkey_from(chosen)) hotkeys_ = HotkeyFilter(*second);
  }
}

ResidentShell::~ResidentShell() {
  if (running_) {
    for (const int fd : relayed_fds()) terminal_.unwatch_descriptor(fd);
  }
  if (other_keys_requested_) write_all(STDOUT_FILENO, kOtherKeysReset);
  if (termios_saved_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_termios_);
  shell_end_fd_.reset();
  // A shell still running is hung up, as when its terminal goes away.
  master_.reset();
}

std::optional<PlatformError> ResidentShell::start() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = kFallbackColumns;
    size.ws_row = kFallbackRows;
  }
  const char* chosen = std::getenv("SHELL");
  std::string path = chosen != nullptr && *chosen != '\0' ? chosen : kDefaultShell;
  std::string name = path.substr(path.rfind('/') + 1);
  std::array<char*, 2> argv = {name.data(), nullptr};

  const char* type = std::getenv("TERM");
  const bool other_keys = type == nullptr || !std::string_view(type).starts_with(kConsoleType);
  // The terminal as the user had it, cooked; a fatal signal resets the key reports.
  terminal_.hand_over(*this, other_keys ? kOtherKeysReset : std::string_view{});
  if (::tcgetattr(STDIN_FILENO, &saved_termios_) != 0) return error_from_errno("terminal");
  termios_saved_ = true;

  int master = -1;
  shell_ = ::forkpty(&master, nullptr, &saved_termios_, &size);
  if (shell_ < 0) return error_from_errno("the shell's pseudo-terminal");
  if (shell_ == 0) exec_shell(path.c_str(), argv.data());
  master_.reset(master);

  ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
  shell_end_fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, shell_, 0)));
  running_ = true;
  for (const int fd : relayed_fds()) terminal_.watch_descriptor(fd);

  termios raw = saved_termios_;
  ::cfmakeraw(&raw);
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);

  // The shadow starts blank, so the terminal does too: both then agree on every
  // cell and on the cursor.
  shadow_ = std::make_unique<ShadowScreen>(size.ws_col, size.ws_row);
  std::string opening(kClearScreen);
  if (other_keys) {
    opening += kOtherKeysOn;
    other_keys_requested_ = true;
  }
  write_all(STDOUT_FILENO, opening);
  shadow_->feed(kClearScreen);
  return std::nullopt;
}

bool ResidentShell::take_hotkey() {
  const bool pressed = hotkey_pressed_;
  hotkey_pressed_ = false;
  return pressed;
}

void ResidentShell::run_background() {
  if (!running_) return;
  relay_output();
  relay_input();
  if (held_since_ms_ && terminal_.now_ms() - *held_since_ms_ >= kHeldPartMs) {
    held_since_ms_.reset();
    pass_typed(hotkeys_.flush());
  }
  send_to_shell();
  notice_shell_end();
}

std::optional<std::int64_t> ResidentShell::next_due_ms() {
  if (!running_) return std::nullopt;
  std::optional<std::int64_t> due;
  const auto sooner = [&due](std::int64_t at) { due = due ? std::min(*due, at) : at; };
  if (held_since_ms_) sooner(*held_since_ms_ + kHeldPartMs);
  if (!to_shell_.empty()) sooner(terminal_.now_ms() + kShellInputRetryMs);
  if (!shell_end_fd_.valid()) sooner(terminal_.now_ms() + kShellEndCheckMs);
  return due;
}

// The descriptors the program's one wait watches while the shell runs; the relay
// reads them itself.
std::vector<int> ResidentShell::relayed_fds() const {
  std::vector<int> fds{STDIN_FILENO, master_.get()};
  if (shell_end_fd_.valid()) fds.push_back(shell_end_fd_.get());
  return fds;
}

void ResidentShell::relay_output() {
  if (!master_.valid()) return;
  std::vector<char>& bytes = output_buffer_;
  bytes.resize(kOutputChunk);
  for (int read_count = 0; read_count < kOutputReadsPerRun; ++read_count) {
    const ssize_t count = ::read(master_.get(), bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    // EAGAIN: nothing more now. EIO: no process holds the shell's side open any
    // more; the shell's end is noticed by its pidfd.
    if (count <= 0) return;
    const std::string_view output(bytes.data(), static_cast<std::size_t>(count));
    // The user's terminal first: the shadow's parsing is no part of what the user
    // waits for.
    if (!activation_) write_all(STDOUT_FILENO, output);
    modes_.feed(output);
    shadow_->feed(output);
    // A program that switched the key reports off has taken the hot-key with it.
    // (During an activation the flag waits for its end.)
    if (!activation_ && modes_.take_other_keys_reset() && other_keys_requested_)
      write_all(STDOUT_FILENO, kOtherKeysOn);
  }
}

void ResidentShell::relay_input() {
  if (!readable(STDIN_FILENO)) return;
  std::array<char, kInputChunk> bytes{};
  const ssize_t count = ::read(STDIN_FILENO, bytes.data(), bytes.size());
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (count <= 0) {
    // The terminal has hung up: the program ends as a hang-up ends it.
    std::raise(SIGHUP);
    return;
  }
  const std::string_view typed(bytes.data(), static_cast<std::size_t>(count));
  if (stood_down_) {
    to_shell_.append(typed);
    return;
  }
  const FilteredKeys filtered = hotkeys_.push(typed);
  // Pressed during an activation, the hot-key does nothing.
  if (filtered.hotkeys > 0 && !activation_) {
    hotkey_pressed_ = true;
    announce_news();  // the resident loop opens the popup without sleeping first
  }
  pass_typed(filtered.passed);
  if (hotkeys_.holding()) {
    held_since_ms_ = terminal_.now_ms();
  } else {
    held_since_ms_.reset();
  }
}

void ResidentShell::pass_typed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (activation_) {
    terminal_.push_typed(bytes);
  } else {
    to_shell_.append(bytes);
  }
}

void ResidentShell::send_to_shell() {
  while (!to_shell_.empty() && master_.valid()) {
    const ssize_t count = ::write(master_.get(), to_shell_.data(), to_shell_.size());
    if (count > 0) {
      to_shell_.erase(0, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && errno == EAGAIN) {
      return;
    } else {
      to_shell_.clear();
    }
  }
}

void ResidentShell::notice_shell_end() {
  int wait_status = 0;
  if (::waitpid(shell_, &wait_status, WNOHANG) != shell_) return;
  relay_output();  // its last words
  running_ = false;
  for (const int fd : relayed_fds()) terminal_.unwatch_descriptor(fd);
  announce_news();  // whoever waits for the shell's end must not sleep on
  status_ =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : kExitBySignal + WTERMSIG(wait_status);
}

void ResidentShell::begin_activation() {
  activation_ = true;
  modes_before_ = modes_;
  TextScreen& screen = terminal_.screen();
  screen.cells.fill(kUserCell);
  painted_ = screen;
  std::string opening(kCancelSequence);
  opening += kHideCursor;
  opening += kPlainPen;
  opening += TerminalModes::plain_character_set();
  write_all(STDOUT_FILENO, opening);
}

void ResidentShell::end_activation() {
  activation_ = false;
  std::string out(kPlainPen);
  out += modes_.screen_change_from(modes_before_);
  out += modes_.region_change_from(modes_before_);
  out += shadow_->repaint();
  out += modes_.changes_from(modes_before_);
  out += modes_.character_sets();
  out += modes_.cursor_visible() ? kShowCursor : kHideCursor;
  if (modes_.take_other_keys_reset() && other_keys_requested_) out += kOtherKeysOn;
  write_all(STDOUT_FILENO, out);
}

bool ResidentShell::stand_down() {
  if (activation_) return false;
  if (stood_down_) return true;
  stood_down_ = true;
  announce_news();  // the resident loop lets the receiver go
  if (other_keys_requested_) write_all(STDOUT_FILENO, kOtherKeysReset);
  other_keys_requested_ = false;
  held_since_ms_.reset();
  to_shell_ += hotkeys_.flush();
  return true;
}

void ResidentShell::paint_cell(std::string& out, const Cell& cell, int column, int row) const {
  if (cell == kUserCell) {
    out += shadow_->cell(column, row);
    return;
  }
  const ColourDepth depth = terminal_.colour_depth();
  const CellStyle style = cell_style(cell.attribute, depth);
  out += "\x1b[0";
  if (style.bold) out += ";1";
  if (style.blink) out += ";5";
  if (style.reverse) out += ";7";
  if (depth != ColourDepth::kNone) {
    const PairColours colours = pair_colours(style.pair, depth);
    const int foreground = colours.foreground < kBasicColours
                               ? kForegroundBase + colours.foreground
                               : kBrightForegroundBase + colours.foreground - kBasicColours;
    out += ";" + std::to_string(foreground) + ";" +
           std::to_string(kBackgroundBase + colours.background % kBasicColours);
  }
  out += "m";
  append_utf8(out, cp437_to_unicode(cell.character));
}

void ResidentShell::show(const TextScreen& screen) {
  if (!activation_) return;
  const int columns = std::min(kScreenColumns, shadow_->columns());
  const int rows = std::min(kScreenRows, shadow_->rows());
  std::string out;
  for (int row = 0; row < rows; ++row) {
    bool placed = false;  // the terminal's cursor is at this cell
    for (int column = 0; column < columns; ++column) {
      const Cell& cell = screen.at(column, row);
      if (cell == painted_.at(column, row)) {
        placed = false;
        continue;
      }
      if (!placed) out += cursor_to(column, row);
      paint_cell(out, cell, column, row);
      painted_.at(column, row) = cell;
      // A wide character of the user's moves the cursor on by two.
      placed = cell != kUserCell;
    }
  }
  if (!out.empty()) write_all(STDOUT_FILENO, out);
}

void ResidentShell::resized(int columns, int rows) {
  if (!master_.valid() || columns <= 0 || rows <= 0) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_.get(), TIOCSWINSZ, &size);
  shadow_->resize(columns, rows);
  if (activation_) {
    // The terminal may have moved or dropped what was drawn: everything again.
    write_all(STDOUT_FILENO, shadow_->repaint() + std::string(kHideCursor));
    painted_.cells.fill(kRepaintCell);
  }
}

}  // namespace kestran
