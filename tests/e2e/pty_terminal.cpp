// Running the binary on a pseudo-terminal and reading its screen through libvterm.
//
// The harness keeps the pseudo-terminal's slave side open itself, so that the
// termios can be read after the program has ended and the master never reports a
// hang-up while output is still being taken in.
#include "tests/e2e/pty_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/cp437.h"
#include "tests/support/eventually.h"
#include "tests/support/system_failure.h"

// Runs a program either on pipes or on a pseudo-terminal and hands a test what it wrote and how it
// ended. ProgramDirectory supplies the binary's copy and working directory, ExecArguments is
// filled before fork, and the child goes through exec_child. On a pseudo-terminal, output travels
// from the master through pump into libvterm, whose screen the reading methods query; keys travel
// back through libvterm's output callback and send. The screen is as fresh as the last pump, so a
// test waits or settles before it reads. Once reap has yielded an end, the pid must not be
// signalled or waited for again.
extern char**
    environ;  // NOLINT(readability-redundant-declaration): POSIX, not declared by <unistd.h> in C++

namespace kestran::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One wait inside the polling loops lasts at most this long, so a deadline is noticed soon after
// it passes even when the program is silent.
constexpr milliseconds kPollSlice{20};
constexpr std::size_t kReadChunk = 4096;

// argv and envp for execve, built before fork: the child may only make
// async-signal-safe calls.
struct ExecArguments {
  // Owns the bytes that argv points into, as environment does for envp. A copy of this struct
  // would still point into the original's strings, so it is handed on by reference.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;

  ExecArguments(const std::string& executable, const std::vector<std::string>& arguments,
                const std::vector<std::string>& settings) {
    strings.push_back(executable);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // Pointers are taken only after the last insertion: a growing vector moves its strings, and a
    // short string keeps its characters inside the object, so earlier pointers would dangle.
    for (std::string& s : strings) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    // The test process's environment is read at this moment, so variables a fixture sets with
    // setenv before the start, such as PS1, reach the program.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      // "LC_ALL=C" gives "LC_ALL". An entry without "=" makes find return npos, and the whole
      // entry then counts as the name.
      const std::string_view name = variable.substr(0, variable.find('='));
      // The terminal's type, size and the character set are the harness's to set.
      if (name == "TERM" || name == "LANG" || name == "LINES" || name == "COLUMNS" ||
          name.rfind("LC_", 0) == 0) {
        continue;
      }
      environment.emplace_back(variable);
    }
    environment.insert(environment.end(), settings.begin(), settings.end());
    for (std::string& s : environment) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
  }
};

// In the child, after fork: default signal handling, then the program.
[[noreturn]] void exec_child(const std::string& directory, ExecArguments& exec) {
  // The signal mask survives both fork and execve, so a signal blocked in the test process would
  // stay blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across execve. run_without_terminal ignores SIGPIPE in the
  // test process, and without this reset programs started later would inherit that.
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH}) {
    ::signal(signal_number, SIG_DFL);
  }
  // The program starts inside its own directory, so relative names such as lines.txt resolve
  // there. Failure leaves through _exit, which skips the exit handlers and stream buffers
  // duplicated from the test process; 126 means the directory could not be entered, 127 that
  // execve failed.
  if (::chdir(directory.c_str()) != 0) {
    ::_exit(126);
  }
  ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
  ::_exit(127);
}

// With WNOHANG waitpid returns 0 while the child runs, which gives an empty result, as an error
// does; with options 0 it blocks until the end. A result with a value means the child has been
// collected and its pid may be reused, so callers keep the value instead of asking again.
std::optional<ProcessEnd> reap(pid_t pid, int options) {
  int status = 0;
  const pid_t result = ::waitpid(pid, &status, options);
  if (result != pid) {
    return std::nullopt;
  }
  ProcessEnd end;
  // "exit 7" gives exited true, exit_code 7 and signal 0; a SIGKILL gives exited false, exit_code
  // 0 and signal 9.
  end.exited = WIFEXITED(status);
  end.exit_code = end.exited ? WEXITSTATUS(status) : 0;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return end;
}

// The pid must be a child not yet collected. SIGKILL cannot be caught or ignored, so the blocking
// wait that follows is for a process already condemned.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid, 0);
}

int palette_index(const VTermColor& colour, bool foreground) {
  // The default test comes first because libvterm marks a default colour with a flag beside its
  // indexed or RGB form; tested later, a default could be reported as -2 or as an index.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    return colour.indexed.idx;
  }
  return -2;
}

// Reads until nothing is left. The descriptor must be non-blocking, or the last read would wait
// for more. An empty result stands for end-of-file, nothing waiting or an error alike, so the
// caller needs poll's answer to tell them apart.
std::string read_available(int fd) {
  std::string text;
  std::array<char, kReadChunk> buffer{};
  for (ssize_t n = 0; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::string kestran_binary() {
  return KESTRAN_BINARY;
}

// --- program directory -------------------------------------------------------

ProgramDirectory::ProgramDirectory(const std::string& binary) {
  // mkdtemp overwrites the six X's in place, which is why the pattern is a writable string and
  // becomes path_ only after the call.
  std::string pattern = (fs::temp_directory_path() / "kestran-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail_with_errno("mkdtemp");
  }
  path_ = pattern;
  executable_ = (fs::path(path_) / fs::path(binary).filename()).string();
  fs::copy_file(binary, executable_);
  // The copy is made executable whatever mode the source has. The tmux test relies on this: its
  // script comes from write_file, without an execute bit, and is run from a second
  // ProgramDirectory's copy.
  fs::permissions(executable_, fs::perms::owner_all, fs::perm_options::add);
}

ProgramDirectory::~ProgramDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ProgramDirectory::write_file(const std::string& name, std::string_view bytes) const {
  std::ofstream file(fs::path(path_) / name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open and a failed write both leave the stream in a failed state, so this one test
  // covers both.
  if (!file) {
    throw std::runtime_error("cannot write " + name);
  }
}

void ProgramDirectory::write_config(const ConfigRecord& record) const {
  write_file("kestran.cfg",
             std::string_view(reinterpret_cast<const char*>(&record), sizeof record));
}

// Counts newlines, so a last line still being written does not count until its "\n" is there, and
// wait_for_logged_calls does not take half a line for a call.
std::size_t ProgramDirectory::logged_calls() const {
  const std::string log = read_file("CALLER.LOG").value_or("");
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

// A file that cannot be opened gives an empty optional, while an existing file of no bytes gives
// an empty string.
std::optional<std::string> ProgramDirectory::read_file(const std::string& name) const {
  std::ifstream file(fs::path(path_) / name, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string describe(const std::optional<ProcessEnd>& end) {
  if (!end) {
    return "still running at the time-out";
  }
  if (end->exited) {
    return "exit status " + std::to_string(end->exit_code);
  }
  return "ended by signal " + std::to_string(end->signal) + " (" + strsignal(end->signal) + ")";
}

// --- without a terminal --------------------------------------------------------

CapturedRun run_without_terminal(const ProgramDirectory& directory,
                                 const std::vector<std::string>& arguments, std::string_view input,
                                 milliseconds timeout) {
  std::array<int, 2> in{};
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  // Close-on-exec removes the original pipe ends at execve, while the copies dup2 makes on 0, 1
  // and 2 stay open. If the program kept its own copy of in[1], its standard input would never
  // reach end-of-file.
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(err.data(), O_CLOEXEC) != 0) {
    fail_with_errno("pipe");
  }
  ExecArguments exec(directory.executable(), arguments, {"TERM=xterm-256color", "LANG=C.UTF-8"});
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail_with_errno("fork");
  }
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    exec_child(directory.path(), exec);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Small inputs fit the pipe; the program's end of it then sees end-of-file. A
  // program that ended without reading must not take the test process with it.
  ::signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
    fail_with_errno("write");
  }
  ::close(in[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);

  CapturedRun run;
  // One deadline covers both draining the output and waiting for the end.
  const auto deadline = Clock::now() + timeout;
  bool out_open = true;
  bool err_open = true;
  while ((out_open || err_open) && Clock::now() < deadline) {
    // poll skips a negative descriptor and reports no events for it, so a stream that has closed
    // drops out while the other is still followed.
    std::array<pollfd, 2> fds = {pollfd{out_open ? out[0] : -1, POLLIN, 0},
                                 pollfd{err_open ? err[0] : -1, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), static_cast<int>(kPollSlice.count()));
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      const std::string more = read_available(out[0]);
      // poll has just reported data or a hang-up, so reading nothing here means that the write
      // ends are closed and the data is used up.
      if (more.empty()) {
        out_open = false;
      }
      run.out += more;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      const std::string more = read_available(err[0]);
      if (more.empty()) {
        err_open = false;
      }
      run.err += more;
    }
  }
  // The end is awaited after the output, because a program blocked on a full pipe could not exit.
  // If the loop used up the time, the remainder is negative and is raised to 0.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  eventually([&] { return (run.end = reap(pid, WNOHANG)).has_value(); },
             std::max(left, milliseconds{0}), kPollSlice);
  // run.end stays empty after the kill, which is how the caller recognises a time-out.
  if (!run.end) {
    kill_and_reap(pid);
  }
  ::close(out[0]);
  ::close(err[0]);
  return run;
}

// --- the emulator's callbacks ----------------------------------------------------

// The lines scrolled off the top, the latest last.
struct PtyTerminal::Scrollback {
  std::deque<std::vector<VTermScreenCell>> lines;
};

// Static functions to suit libvterm's C interface; the user pointer is the PtyTerminal that its
// constructor registered, and friendship opens its private state to them.
struct VTermCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* terminal = static_cast<PtyTerminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
      terminal->alternate_screen_ = value->boolean != 0;
      // The used flag is set here and not cleared again, so a test can still see that the
      // alternate screen was entered after the program has left it.
      if (terminal->alternate_screen_) {
        terminal->alternate_screen_used_ = true;
      }
    } else if (prop == VTERM_PROP_CURSORVISIBLE) {
      terminal->cursor_visible_ = value->boolean != 0;
    } else if (prop == VTERM_PROP_CURSORSHAPE) {
      terminal->cursor_look_ =
          value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorLook::kUnderline
          : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorLook::kBar
                                                             : CursorLook::kBlock;
    }
    return 1;
  }
  static void output(const char* bytes, std::size_t length, void* user) {
    static_cast<PtyTerminal*>(user)->send_vterm_output(bytes, length);
  }
  // The cells are copied because libvterm lends them for the call only. Beyond 1000 lines the
  // oldest is dropped from the front.
  static int push_line(int columns, const VTermScreenCell* cells, void* user) {
    auto& lines = static_cast<PtyTerminal*>(user)->scrollback_->lines;
    lines.emplace_back(cells, cells + columns);
    if (lines.size() > kScrollbackLines) lines.pop_front();
    return 1;
  }
  // Gives back the newest line, fitted to the present width: a line stored at 70 columns and taken
  // back at 80 gets blanks in columns 70 to 79, and a longer one is cut. The blanks are set to
  // width 1 since a zeroed cell would claim to take up no column. Returning 0 says that there is
  // no line to give.
  static int pop_line(int columns, VTermScreenCell* cells, void* user) {
    auto& lines = static_cast<PtyTerminal*>(user)->scrollback_->lines;
    if (lines.empty()) return 0;
    const std::vector<VTermScreenCell>& line = lines.back();
    for (int column = 0; column < columns; ++column) {
      const auto at = static_cast<std::size_t>(column);
      cells[column] = at < line.size() ? line[at] : VTermScreenCell{};
      if (at >= line.size()) cells[column].width = 1;
    }
    lines.pop_back();
    return 1;
  }
  static constexpr std::size_t kScrollbackLines = 1000;
};

namespace {
// The entries are positional, in the order of libvterm's struct. Without the push and pop entries,
// lines scrolled off the top are gone.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, VTermCallbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
};
const VTermScreenCallbacks kScreenCallbacksWithScrollback = {
    nullptr,
    nullptr,
    nullptr,
    VTermCallbacks::settermprop,
    nullptr,
    nullptr,
    VTermCallbacks::push_line,
    VTermCallbacks::pop_line,
};
}  // namespace

// --- on a pseudo-terminal ----------------------------------------------------------

PtyTerminal::PtyTerminal(const ProgramDirectory& directory,
                         const std::vector<std::string>& arguments, const PtyOptions& options,
                         const Launch& launch)
    : rows_(options.rows), columns_(options.columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    fail_with_errno("openpty");
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
  if (::tcgetattr(slave_, &termios_before_) != 0) {
    fail_with_errno("tcgetattr");
  }

  vterm_ = vterm_new(options.rows, options.columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, VTermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vterm_);
  // Must exist before the callbacks that dereference it are registered.
  if (options.scrollback) scrollback_ = std::make_unique<Scrollback>();
  vterm_screen_set_callbacks(
      screen_, options.scrollback ? &kScreenCallbacksWithScrollback : &kScreenCallbacks, this);
  // libvterm disregards a switch to the alternate screen until this is enabled.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  if (!options.text_before.empty()) {
    if (::write(slave_, options.text_before.data(), options.text_before.size()) < 0) {
      fail_with_errno("write");
    }
    // Taken in before the fork, so this text is on the screen ahead of anything the program
    // writes.
    pump(milliseconds{100});
  }

  std::vector<std::string> settings = {"TERM=" + options.term, "LANG=C.UTF-8"};
  settings.insert(settings.end(), launch.environment.begin(), launch.environment.end());
  std::vector<std::string> command = launch.command;
  if (command.empty()) {
    command.push_back(directory.executable());
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  command_line_ = command.front();
  for (auto argument = command.begin() + 1; argument != command.end(); ++argument)
    command_line_ += " " + *argument;
  // ExecArguments puts the executable in as argv[0] itself, so only the rest of the command is
  // passed as arguments.
  ExecArguments exec(command.front(), {command.begin() + 1, command.end()}, settings);
  pid_ = ::fork();
  if (pid_ < 0) {
    fail_with_errno("fork");
  }
  // setsid comes first because only a session leader without a controlling terminal can acquire
  // one with TIOCSCTTY. With it, Ctrl-C and size changes become signals to the program. The copies
  // on 0, 1 and 2 do not inherit close-on-exec.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, STDIN_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
    ::dup2(slave_, STDERR_FILENO);
    exec_child(directory.path(), exec);
  }
}

PtyTerminal::~PtyTerminal() {
  // A failed test shows the screen it read, whichever assertion failed, and which
  // of the test's terminals it is.
  if (::testing::Test::HasFailure()) {
    std::cout << "The screen of `" << command_line_ << "` as the test left it:\n" << screen_text();
  }
  // Once end_ is set the pid has been collected and could belong to another process, so it is left
  // alone.
  if (pid_ > 0 && !end_) {
    kill_and_reap(pid_);
  }
  vterm_free(vterm_);
  ::close(master_);
  ::close(slave_);
}

// The master is non-blocking, so a write may take part of the bytes or none. When none fit, taking
// in output lets a program that is stuck writing go on and read its input.
void PtyTerminal::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written < 0 && errno != EAGAIN && errno != EINTR) {
      fail_with_errno("write to the pseudo-terminal");
    }
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (written <= 0) {
      pump(kPollSlice);  // make room by taking in the program's output
    }
  }
}

void PtyTerminal::send_vterm_output(const char* bytes, std::size_t length) {
  if (captured_output_ != nullptr) {
    captured_output_->append(bytes, length);
    return;
  }
  send(std::string_view(bytes, length));
}

// Has libvterm encode an Up key and diverts the bytes into a local string, so the program receives
// nothing. Application mode gives ESC O A, normal mode ESC [ A.
bool PtyTerminal::cursor_keys_in_application_mode() {
  std::string up;
  captured_output_ = &up;
  vterm_keyboard_key(vterm_, VTERM_KEY_UP, VTERM_MOD_NONE);
  captured_output_ = nullptr;
  return up == "\x1bOA";
}

void PtyTerminal::type(std::string_view utf8_text) {
  send(utf8_text);
}
// Like the other press methods, this leaves the encoding to libvterm, which follows the modes the
// program has set; the bytes return through the output callback to send.
void PtyTerminal::press_esc() {
  vterm_keyboard_key(vterm_, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
}
void PtyTerminal::press_enter() {
  vterm_keyboard_key(vterm_, VTERM_KEY_ENTER, VTERM_MOD_NONE);
}
void PtyTerminal::press_function(int number) {
  vterm_keyboard_key(vterm_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(number)), VTERM_MOD_NONE);
}
void PtyTerminal::press_up() {
  vterm_keyboard_key(vterm_, VTERM_KEY_UP, VTERM_MOD_NONE);
}
void PtyTerminal::press_down() {
  vterm_keyboard_key(vterm_, VTERM_KEY_DOWN, VTERM_MOD_NONE);
}
void PtyTerminal::press_left() {
  vterm_keyboard_key(vterm_, VTERM_KEY_LEFT, VTERM_MOD_NONE);
}
void PtyTerminal::press_right() {
  vterm_keyboard_key(vterm_, VTERM_KEY_RIGHT, VTERM_MOD_NONE);
}

ScreenCell PtyTerminal::cell(int column, int row) const {
  VTermScreenCell raw{};
  ScreenCell cell;
  // A position outside the screen gives a default cell, whose text is empty instead of a blank.
  if (vterm_screen_get_cell(screen_, VTermPos{row, column}, &raw) == 0) {
    return cell;
  }
  cell.text.clear();
  // A cell can hold a base character followed by combining ones; a zero ends the list early.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
    append_utf8(cell.text, raw.chars[i]);
  }
  if (cell.text.empty()) {
    cell.text.push_back(' ');  // not `= " "`: a false -Wrestrict of GCC 12 at -O3
  }
  cell.foreground = palette_index(raw.fg, true);
  cell.background = palette_index(raw.bg, false);
  cell.bold = raw.attrs.bold != 0;
  cell.blink = raw.attrs.blink != 0;
  cell.reverse = raw.attrs.reverse != 0;
  return cell;
}

// Length counts columns, not bytes, and is clipped at the right edge; a negative one means the
// rest of the row. row_text(11, 5, 69) reads columns 5 to 73.
std::string PtyTerminal::row_text(int row, int column, int length) const {
  const int end = length < 0 ? columns_ : std::min(columns_, column + length);
  std::string text;
  for (int c = column; c < end; ++c) {
    text += cell(c, row).text;
  }
  return text;
}

std::string PtyTerminal::screen_text() const {
  std::string text;
  for (int row = 0; row < rows_; ++row) {
    text += row_text(row) + "\n";
  }
  return text;
}

CursorView PtyTerminal::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.col, position.row, cursor_visible_, cursor_look_};
}

// The one way by which the program's output reaches the emulator. It waits once, up to the time
// given, then takes in all that is there; a time of 0 just looks.
void PtyTerminal::pump(milliseconds timeout) {
  pollfd master{master_, POLLIN, 0};
  if (::poll(&master, 1, static_cast<int>(timeout.count())) <= 0) {
    return;
  }
  const std::string output = read_available(master_);
  if (!output.empty()) {
    vterm_input_write(vterm_, output.data(), output.size());
  }
}

bool PtyTerminal::contains(std::string_view text, std::optional<int> row) const {
  if (row) {
    return row_text(*row).find(text) != std::string::npos;
  }
  // Rows are joined by "\n", so text that wraps onto the next row is not found, while a search for
  // "\nEND" matches only at the start of a row below the first.
  return screen_text().find(text) != std::string::npos;
}

bool PtyTerminal::wait_for_text(std::string_view text, std::optional<int> row,
                                milliseconds timeout) {
  return eventually_doing([&] { pump(kPollSlice); }, [&] { return contains(text, row); }, timeout,
                          milliseconds{0});
}

// Output is taken in between the checks, since a program blocked on a full terminal could not
// finish. The end is kept in end_, so a later call returns it without waiting on the pid again,
// and settle collects the last output.
std::optional<ProcessEnd> PtyTerminal::wait_for_exit(milliseconds timeout) {
  eventually(
      [&] {
        if (!end_) {
          pump(kPollSlice);
          end_ = reap(pid_, WNOHANG);
        }
        return end_.has_value();
      },
      timeout, milliseconds{0});
  if (end_) {
    settle();
  }
  return end_;
}

// Each arrival starts the quiet period afresh. The limit is checked between waits, so with the
// defaults the call can last slightly beyond 2000 ms, by up to one quiet period of 100 ms.
void PtyTerminal::settle(milliseconds quiet, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd master{master_, POLLIN, 0};
    if (::poll(&master, 1, static_cast<int>(quiet.count())) <= 0) {
      return;
    }
    pump(milliseconds{0});
  }
}

std::size_t PtyTerminal::unread_output() const {
  int waiting = 0;
  if (::ioctl(master_, FIONREAD, &waiting) != 0) return 0;
  return static_cast<std::size_t>(waiting);
}

void PtyTerminal::send_signal(int signal_number) const {
  if (pid_ > 0 && !end_) {
    ::kill(pid_, signal_number);
  }
}

void PtyTerminal::resize(int columns, int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The emulator changes size before the kernel is told, so what the program redraws on SIGWINCH
  // lands on a screen that already has the new size.
  vterm_set_size(vterm_, rows, columns);
  rows_ = rows;
  columns_ = columns;
  // The kernel signals the change to the terminal's foreground process group.
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) {
    fail_with_errno("TIOCSWINSZ");
  }
}

std::string PtyTerminal::termios_changes() const {
  termios now{};
  if (::tcgetattr(slave_, &now) != 0) {
    return std::string("tcgetattr: ") + std::strerror(errno);
  }
  std::ostringstream changes;
  const auto compare = [&changes](const char* name, auto before, auto after) {
    if (before != after) {
      changes << name << " " << std::hex << before << " -> " << after << "; ";
    }
  };
  compare("c_iflag", termios_before_.c_iflag, now.c_iflag);
  compare("c_oflag", termios_before_.c_oflag, now.c_oflag);
  compare("c_cflag", termios_before_.c_cflag, now.c_cflag);
  compare("c_lflag", termios_before_.c_lflag, now.c_lflag);
  compare("input speed", cfgetispeed(&termios_before_), cfgetispeed(&now));
  compare("output speed", cfgetospeed(&termios_before_), cfgetospeed(&now));
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (termios_before_.c_cc[i] != now.c_cc[i]) {
      // The control characters are bytes and would be printed as raw characters without the
      // conversion to int.
      changes << "c_cc[" << i << "] " << int{termios_before_.c_cc[i]} << " -> " << int{now.c_cc[i]}
              << "; ";
    }
  }
  return changes.str();
}

void quit_foreground_monitor(PtyTerminal& terminal, milliseconds limit) {
  constexpr std::string_view kWaitBox = " KESTRAN-Waiting for a Call... ";
  constexpr int kWaitBoxRow = 9;
  // Longer than the one second a call's window stays up, so a window that was open when the wait
  // box was seen has closed by the next look.
  constexpr milliseconds kLongerThanAWindow{1500};
  for (;;) {
    ASSERT_TRUE(terminal.wait_for_text(kWaitBox, kWaitBoxRow, limit)) << terminal.screen_text();
    std::this_thread::sleep_for(kLongerThanAWindow);
    terminal.settle();
    // Both must hold after the pause; if another call's window has opened meanwhile, the loop
    // starts over, so that ESC goes to the wait box and not to a call's window.
    if (terminal.row_text(kWaitBoxRow).find(kWaitBox) != std::string::npos &&
        terminal.screen_text().find("KESTRAN-Incoming Call") == std::string::npos) {
      break;
    }
  }
  terminal.press_esc();
  const auto end = terminal.wait_for_exit(limit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

// A failed ASSERT_TRUE returns from this function only; the calling test carries on unless it
// checks for the failure itself.
void wait_for_logged_calls(const ProgramDirectory& directory, std::size_t count,
                           milliseconds limit) {
  constexpr milliseconds kPollStep{10};
  ASSERT_TRUE(eventually([&] { return directory.logged_calls() >= count; }, limit, kPollStep))
      << "the call log has " << directory.logged_calls();
}

}  // namespace kestran::e2e
