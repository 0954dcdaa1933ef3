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
// How long the last bytes for the terminal (its modes put back) may wait for it when
// the program ends.
constexpr int kExitFlushMs = 500;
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

// The descriptor's file status flags before O_NONBLOCK was added; -1 when unknown.
int make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void restore_flags(int fd, int flags) {
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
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

ResidentShell::ResidentShell(Terminal& terminal, EventLoop& loop)
    : terminal_(terminal), loop_(loop), hotkeys_(kDefaultSecondHotkey) {
  if (const char* chosen = std::getenv(kHotkeyVariable); chosen != nullptr) {
    if (const auto second = second_hotkey_from(chosen)) hotkeys_ = HotkeyFilter(*second);
  }
}

ResidentShell::~ResidentShell() {
  unwatch_relayed();
  if (other_keys_requested_) write_terminal(kOtherKeysReset);
  flush_terminal_at_exit();
  restore_flags(STDOUT_FILENO, saved_output_flags_);
  restore_flags(STDIN_FILENO, saved_input_flags_);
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

  make_non_blocking(master_.get());
  ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
  shell_end_fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, shell_, 0)));
  running_ = true;
  // The terminal never holds up the loop. (Its open file is shared with the shell
  // that started the program, so the flags are put back at the end.)
  saved_input_flags_ = make_non_blocking(STDIN_FILENO);
  saved_output_flags_ = make_non_blocking(STDOUT_FILENO);
  watch_relayed();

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
  write_terminal(opening);
  shadow_->feed(kClearScreen);
  return std::nullopt;
}

void ResidentShell::watch_relayed() {
  typed_ = EventLoop::Watch(loop_, STDIN_FILENO, Interest::kRead,
                            [this](Readiness /*ready*/) { relay_input(); });
  shell_side_ = EventLoop::Watch(loop_, master_.get(), Interest::kRead, [this](Readiness ready) {
    if (ready.writable) send_to_shell();
    if (ready.readable) relay_output();
    watch_shell_side();
  });
  if (shell_end_fd_.valid()) {
    shell_end_ = EventLoop::Watch(loop_, shell_end_fd_.get(), Interest::kRead,
                                  [this](Readiness /*ready*/) { notice_shell_end(); });
  }
  terminal_out_ = EventLoop::Watch(loop_, STDOUT_FILENO, Interest::kNone,
                                   [this](Readiness /*ready*/) { flush_terminal(); });
}

void ResidentShell::unwatch_relayed() {
  typed_.reset();
  shell_side_.reset();
  shell_end_.reset();
  terminal_out_.reset();
}

void ResidentShell::watch_shell_side() {
  if (!running_) return;
  const bool read = !shell_hung_up_ && (activation_ || !terminal_lags());
  const bool write = !to_shell_.empty();
  shell_side_.set_interest(read && write ? Interest::kReadWrite
                           : read        ? Interest::kRead
                           : write       ? Interest::kWrite
                                         : Interest::kNone);
}

bool ResidentShell::terminal_lags() const {
  return terminal_backlog() >= kTerminalBacklogBytes;
}

void ResidentShell::write_terminal(std::string_view bytes) {
  if (terminal_sent_ == to_terminal_.size()) {
    to_terminal_.clear();
    terminal_sent_ = 0;
  }
  to_terminal_.append(bytes);
  flush_terminal();
}

void ResidentShell::flush_terminal() {
  while (terminal_sent_ < to_terminal_.size()) {
    const std::string_view rest = std::string_view(to_terminal_).substr(terminal_sent_);
    const ssize_t count = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (count > 0) {
      terminal_sent_ += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      terminal_sent_ = to_terminal_.size();  // the terminal has gone: its hang-up ends the run
    }
  }
  const bool waiting = terminal_sent_ < to_terminal_.size();
  if (!waiting) {
    // What a slow terminal made it hold is given back once it has caught up.
    if (to_terminal_.capacity() > kOutputChunk) {
      std::string().swap(to_terminal_);
    } else {
      to_terminal_.clear();
    }
    terminal_sent_ = 0;
  }
  terminal_out_.set_interest(waiting ? Interest::kWrite : Interest::kNone);
  watch_shell_side();
  if (!waiting && repaint_program_ && activation_) show(terminal_.screen());
}

void ResidentShell::flush_terminal_at_exit() {
  const std::int64_t give_up = terminal_.now_ms() + kExitFlushMs;
  while (terminal_backlog() > 0 && terminal_.now_ms() < give_up) {
    pollfd writable{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(give_up - terminal_.now_ms())) <= 0) return;
    flush_terminal();
  }
}

bool ResidentShell::take_hotkey() {
  const bool pressed = hotkey_pressed_;
  hotkey_pressed_ = false;
  return pressed;
}

// The relay itself runs from the watches; the task keeps its timers.
void ResidentShell::run_background() {
  if (!running_) return;
  if (held_since_ms_ && terminal_.now_ms() - *held_since_ms_ >= kHeldPartMs) {
    held_since_ms_.reset();
    pass_typed(hotkeys_.flush());
    send_to_shell();
    watch_shell_side();
  }
  if (!shell_end_fd_.valid()) notice_shell_end();
}

std::optional<std::int64_t> ResidentShell::next_due_ms() {
  if (!running_) return std::nullopt;
  std::optional<std::int64_t> due;
  const auto sooner = [&due](std::int64_t at) { due = due ? std::min(*due, at) : at; };
  if (held_since_ms_) sooner(*held_since_ms_ + kHeldPartMs);
  if (!shell_end_fd_.valid()) sooner(terminal_.now_ms() + kShellEndCheckMs);
  return due;
}

void ResidentShell::relay_output() {
  if (!master_.valid()) return;
  // Not filled in advance: only the pages that reads have used stay resident.
  if (!output_buffer_) output_buffer_ = std::make_unique_for_overwrite<char[]>(kOutputChunk);
  char* const bytes = output_buffer_.get();
  for (int read_count = 0; read_count < kOutputReadsPerRun; ++read_count) {
    if (!activation_ && terminal_lags()) return;  // the shell waits until the terminal reads
    const ssize_t count = ::read(master_.get(), bytes, kOutputChunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    if (count <= 0) {
      // EIO: no process holds the shell's side open any more; the shell's end is
      // noticed by its pidfd (or its timer), and its hang-up must not wake the loop.
      shell_hung_up_ = true;
      shell_side_.set_interest(Interest::kNone);
      return;
    }
    const std::string_view output(bytes, static_cast<std::size_t>(count));
    // The user's terminal first: the shadow's parsing is no part of what the user
    // waits for.
    if (!activation_) write_terminal(output);
    modes_.feed(output);
    shadow_->feed(output);
    // A program that switched the key reports off has taken the hot-key with it.
    // (During an activation the flag waits for its end.)
    if (!activation_ && modes_.take_other_keys_reset() && other_keys_requested_)
      write_terminal(kOtherKeysOn);
    // A read that did not fill the buffer took all there was: the next would only
    // say EAGAIN, and the wait wakes the relay when more comes.
    if (output.size() < kOutputChunk) return;
  }
}

void ResidentShell::relay_input() {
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
    send_to_shell();
    return;
  }
  // Key reports that come only of the session's request for the hot-key reach a
  // program that did not ask for them as the keys' usual bytes.
  const bool legacy = !activation_ && other_keys_requested_ && !modes_.asked_for_key_reports();
  const FilteredKeys filtered =
      hotkeys_.push(typed, legacy ? KeyReports::kLegacy : KeyReports::kAsTyped);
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
  send_to_shell();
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
      break;  // the rest when the shell's side has room (its watch says)
    } else {
      to_shell_.clear();
    }
  }
  watch_shell_side();
}

void ResidentShell::notice_shell_end() {
  int wait_status = 0;
  if (::waitpid(shell_, &wait_status, WNOHANG) != shell_) return;
  relay_output();  // its last words
  running_ = false;
  typed_.reset();
  shell_side_.reset();
  shell_end_.reset();  // what waits for the terminal still goes to it
  announce_news();     // whoever waits for the shell's end must not sleep on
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
  write_terminal(opening);
  watch_shell_side();  // the shell's output goes to the shadow only now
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
  repaint_program_ = false;
  write_terminal(out);
}

bool ResidentShell::stand_down() {
  if (activation_) return false;
  if (stood_down_) return true;
  stood_down_ = true;
  announce_news();  // the resident loop lets the receiver go
  if (other_keys_requested_) write_terminal(kOtherKeysReset);
  other_keys_requested_ = false;
  held_since_ms_.reset();
  to_shell_ += hotkeys_.flush();
  send_to_shell();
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
  // A terminal that does not read gets no queue of frames: the whole screen once
  // it has taken what waits.
  if (terminal_backlog() > 0 && (repaint_program_ || terminal_lags())) {
    if (!repaint_program_) painted_.cells.fill(kRepaintCell);
    repaint_program_ = true;
    return;
  }
  repaint_program_ = false;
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
  if (!out.empty()) write_terminal(out);
}

void ResidentShell::resized(int columns, int rows) {
  if (!master_.valid() || columns <= 0 || rows <= 0) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_.get(), TIOCSWINSZ, &size);
  shadow_->resize(columns, rows);
  // The terminal has moved, dropped or taken back from its scrollback lines of
  // its own (perhaps a popup's, drawn over the shell's): the user's screen is
  // drawn again from the shadow, which resized as a plain terminal does, and a
  // popup that is up goes over it again.
  std::string out = shadow_->repaint();
  if (activation_) {
    out += kHideCursor;
    painted_.cells.fill(kRepaintCell);
  }
  write_terminal(out);
}

}  // namespace kestran
