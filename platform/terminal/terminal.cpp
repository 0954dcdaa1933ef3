// The terminal as the program's display, keyboard, clock and speaker: taking the
// terminal over and giving it back, the wait for input, and the key queue.
//
// Output goes through ncursesw on standard output (raw, no echo, no newline
// translation, keypad transmit mode, the alternate screen, or a screen cleared at
// the end where there is none); input is read from standard input by this file and
// decoded by libtermkey, because the program waits on the terminal, a resize and
// the serial port together in one poll(2).
#include "platform/terminal/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/descriptor_poll.h"
#include "platform/signal_guard.h"
#include "platform/terminal/console_speaker.h"
#include "platform/terminal/curses_wide.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/video_mode.h"

namespace kestran {
namespace {

constexpr std::size_t kReadChunk = 256;
constexpr std::string_view kUtf8Codeset = "UTF-8";
constexpr const char* kUtf8Locale = "C.UTF-8";

// xterm's modifyOtherKeys, level 1: keys such as Ctrl+Shift+1 that a terminal
// cannot otherwise tell apart are reported as escape sequences, while every key
// with a well-known sequence (letters, Ctrl letters, Enter, Esc, Tab) stays as it
// was. Requested only from terminals of the xterm family, which either know it or
// ignore it; the second sequence puts the terminal's own setting back.
constexpr const char* kModifyOtherKeysOn = "\x1b[>4;1m";
constexpr const char* kModifyOtherKeysReset = "\x1b[>4m";
constexpr std::string_view kXtermFamily = "xterm";

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr std::int64_t kMsPerSecond = 1000;
  constexpr std::int64_t kNsPerMs = 1000000;
  return static_cast<std::int64_t>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

// Glyphs need a UTF-8 character type; the user's locale is taken when it is one.
void ensure_utf8_locale() {
  std::setlocale(LC_ALL, "");
  if (std::string_view(nl_langinfo(CODESET)) != kUtf8Codeset) {
    std::setlocale(LC_CTYPE, kUtf8Locale);
  }
}

// One poll entry a source, after `watched`'s own; a source with nothing to take is
// a negative descriptor, which poll leaves out.
void add_source_requests(const std::vector<InputSource*>& sources, std::vector<pollfd>& watched) {
  for (InputSource* source : sources) {
    const PollRequest request = source->poll_request();
    watched.push_back({request.fd, request.events, 0});
  }
}

// The sources read what poll found ready. What they have taken no longer keeps
// their descriptors readable, so bytes that came in end one wait, not every wait
// while they lie unread in a queue.
void take_ready_sources(const std::vector<InputSource*>& sources,
                        const std::vector<pollfd>& watched) {
  const std::size_t first = watched.size() - sources.size();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const pollfd& entry = watched[first + i];
    if (entry.fd >= 0 && entry.revents != 0) {
      sources[i]->take_ready(entry.revents);
    }
  }
}

int poll_timeout(int ms, std::optional<std::int64_t> deadline_ms, std::int64_t now_ms) {
  int timeout = ms == kWaitForever ? -1 : std::max(ms, 0);
  if (deadline_ms) {
    const auto until = static_cast<int>(std::max<std::int64_t>(*deadline_ms - now_ms, 0));
    timeout = timeout < 0 ? until : std::min(timeout, until);
  }
  return timeout;
}

}  // namespace

std::string quoted_terminal_type(std::string_view type) {
  constexpr char kFirstPrintable = ' ';
  constexpr char kLastPrintable = '~';
  constexpr const char* kHexDigits = "0123456789abcdef";
  constexpr unsigned kNibbleBits = 4;
  constexpr unsigned kNibbleMask = 0x0F;
  std::string quoted = "\"";
  for (const char character : type) {
    if (character == '"' || character == '\\') {
      quoted.push_back('\\');
      quoted.push_back(character);
    } else if (character >= kFirstPrintable && character <= kLastPrintable) {
      quoted.push_back(character);
    } else {
      const auto byte = static_cast<unsigned char>(character);
      quoted += "\\x";
      quoted.push_back(kHexDigits[byte >> kNibbleBits]);
      quoted.push_back(kHexDigits[byte & kNibbleMask]);
    }
  }
  quoted.push_back('"');
  return quoted;
}

struct Terminal::State {
  std::unique_ptr<SignalGuard> guard;
  std::FILE* output = nullptr;
  std::FILE* input = nullptr;
  SCREEN* curses = nullptr;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<KeyDecoder> decoder;
  std::unique_ptr<ConsoleSpeaker> speaker;
  bool keyboard_protocol = false;
  bool input_gone = false;
  // Without an alternate screen the program's screen would stay behind the shell's
  // prompt: it is cleared instead.
  const char* clear_on_exit = nullptr;
  TerminalGuest* guest = nullptr;  // the terminal is handed over

  TextScreen screen{};
  std::deque<KeyCode> keys;
  std::vector<InputSource*> sources;
  // What a wait polls, kept from wait to wait so that waking allocates nothing.
  std::vector<pollfd> polled;

  ~State();
  void send(const char* sequence) const;
  void accept(const DecodedInput& decoded);
  void read_terminal();
  void notice_resize();
  bool terminal_readable(int timeout_ms);
  void draw();
};

Terminal::State::~State() {
  speaker.reset();
  if (curses != nullptr) {
    if (keyboard_protocol) {
      send(kModifyOtherKeysReset);
    }
    if (renderer) {
      send(renderer->cursor_shape_reset().c_str());
    }
    if (guest == nullptr) {  // else curses let the terminal go when it was handed over
      keypad(stdscr, FALSE);
      curs_set(1);
      endwin();
      if (clear_on_exit != nullptr) {
        send(restore_sequence({clear_on_exit}).c_str());  // without its padding marks
      }
    }
    delscreen(curses);
  }
  if (output != nullptr) {
    std::fclose(output);
  }
  if (input != nullptr) {
    std::fclose(input);
  }
  if (guard) {
    ::tcsetattr(STDOUT_FILENO, TCSADRAIN, &guard->saved_termios());
  }
}

// Sequences curses has no call for go straight to the terminal: putp would leave
// them in the process's stdout buffer until the program ends.
void Terminal::State::send(const char* sequence) const {
  std::fputs(sequence, output);
  std::fflush(output);
}

void Terminal::State::accept(const DecodedInput& decoded) {
  keys.insert(keys.end(), decoded.keys.begin(), decoded.keys.end());
  // A character code page 437 cannot hold is not stored as something else.
  if (decoded.rejected_characters > 0) {
    ::beep();
  }
}

void Terminal::State::read_terminal() {
  std::array<char, kReadChunk> bytes{};
  const ssize_t count = ::read(STDIN_FILENO, bytes.data(), bytes.size());
  if (count > 0) {
    accept(decoder->push(std::string_view(bytes.data(), static_cast<std::size_t>(count)),
                         monotonic_ms()));
    return;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
    return;
  }
  // The terminal has hung up: no key can come any more. End as a hang-up ends the
  // program; where SIGHUP is ignored, stop listening to the terminal instead.
  input_gone = true;
  std::raise(SIGHUP);
}

void Terminal::State::notice_resize() {
  if (!guard->take_resize()) {
    return;
  }
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return;
  }
  renderer->resize(size.ws_col, size.ws_row);
  if (guest != nullptr) guest->resized(size.ws_col, size.ws_row);
}

bool Terminal::State::terminal_readable(int timeout_ms) {
  if (input_gone || guest != nullptr) {
    return false;
  }
  pollfd terminal{STDIN_FILENO, POLLIN, 0};
  return ::poll(&terminal, 1, timeout_ms) > 0;
}

std::variant<std::unique_ptr<Terminal>, PlatformError> Terminal::open() {
  if (::isatty(STDIN_FILENO) == 0) {
    return PlatformError{"terminal", "standard input is not a terminal"};
  }
  if (::isatty(STDOUT_FILENO) == 0) {
    return PlatformError{"terminal", "standard output is not a terminal"};
  }
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    return PlatformError{"terminal", "the terminal type is not set (TERM)"};
  }
  const std::string terminal_type = type;
  ensure_utf8_locale();

  auto state = std::make_unique<State>();
  // The handlers come first: curses installs its own only where none is set.
  auto guard = SignalGuard::install(STDOUT_FILENO);
  if (auto* error = std::get_if<PlatformError>(&guard)) {
    return *error;
  }
  state->guard = std::move(std::get<std::unique_ptr<SignalGuard>>(guard));

  // Own streams on duplicates, so that closing them leaves stdin and stdout open.
  state->output = ::fdopen(::dup(STDOUT_FILENO), "w");
  state->input = ::fdopen(::dup(STDIN_FILENO), "r");
  if (state->output == nullptr || state->input == nullptr) {
    return error_from_errno("terminal");
  }
  // The size is the terminal's own, never that of stale LINES and COLUMNS.
  use_env(FALSE);
  use_tioctl(TRUE);
  state->curses = newterm(terminal_type.c_str(), state->output, state->input);
  if (state->curses == nullptr) {
    return PlatformError{"terminal",
                         "unknown terminal type " + quoted_terminal_type(terminal_type)};
  }
  if (!is_terminfo_string(tigetstr("cup"))) {
    return PlatformError{"terminal", "the terminal type " + quoted_terminal_type(terminal_type) +
                                         " cannot place the cursor"};
  }
  if (!is_terminfo_string(tigetstr("smcup")) || !is_terminfo_string(tigetstr("rmcup"))) {
    const char* clear = tigetstr("clear");
    state->clear_on_exit = is_terminfo_string(clear) ? clear : nullptr;
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  typeahead(-1);  // the keyboard is read here, never by curses

  state->renderer = std::make_unique<Renderer>(terminal_type, state->output);
  try {
    state->decoder = std::make_unique<KeyDecoder>(terminal_type);
  } catch (const std::runtime_error& error) {
    return PlatformError{"terminal", error.what()};
  }
  state->speaker = std::make_unique<ConsoleSpeaker>(STDOUT_FILENO);
  state->guard->set_console_speaker(state->speaker->fd());
  state->keyboard_protocol = terminal_type.compare(0, kXtermFamily.size(), kXtermFamily) == 0;
  if (state->keyboard_protocol) {
    state->send(kModifyOtherKeysOn);
  }
  state->guard->set_restore_sequence(restore_sequence(
      {state->keyboard_protocol ? kModifyOtherKeysReset : nullptr,
       state->renderer->cursor_shape_reset().c_str(), tigetstr("sgr0"), tigetstr("cnorm"),
       tigetstr("rmkx"), tigetstr("rmcup"), state->clear_on_exit}));
  return std::unique_ptr<Terminal>(new Terminal(std::move(state)));
}

Terminal::Terminal(std::unique_ptr<State> state) : state_(std::move(state)) {}

Terminal::~Terminal() = default;

void Terminal::add_input_source(InputSource& source) {
  state_->sources.push_back(&source);
}

void Terminal::hand_over(TerminalGuest& guest, std::string_view guest_reset) {
  State& state = *state_;
  keypad(stdscr, FALSE);
  endwin();
  state.guest = &guest;
  // From here on a fatal signal finds the user's screen, not the program's.
  const std::string reset(guest_reset);
  state.guard->set_restore_sequence(restore_sequence(
      {state.keyboard_protocol ? kModifyOtherKeysReset : nullptr, reset.c_str(),
       state.renderer->cursor_shape_reset().c_str(), tigetstr("sgr0"), tigetstr("cnorm")}));
}

void Terminal::push_typed(std::string_view bytes) {
  state_->accept(state_->decoder->push(bytes, monotonic_ms()));
}

ColourDepth Terminal::colour_depth() const {
  return state_->renderer->depth();
}

TextScreen& Terminal::screen() {
  return state_->screen;
}

VideoState Terminal::video_state() {
  state_->notice_resize();
  const Renderer& renderer = *state_->renderer;
  VideoState state;
  state.mode = video_mode_for(
      {true, renderer.columns(), renderer.rows(), renderer.depth() != ColourDepth::kNone});
  state.cursor_column = state_->screen.cursor.column;
  state.cursor_row = state_->screen.cursor.row;
  state.width = renderer.columns();
  state.height = renderer.rows();
  return state;
}

bool Terminal::key_ready() {
  State& state = *state_;
  if (state.keys.empty()) {
    if (state.terminal_readable(0)) {
      state.read_terminal();
    }
    state.accept(state.decoder->advance(monotonic_ms()));
  }
  return !state.keys.empty();
}

KeyCode Terminal::take_key() {
  if (!key_ready()) {
    return 0;
  }
  const KeyCode key = state_->keys.front();
  state_->keys.pop_front();
  return key;
}

std::int64_t Terminal::now_ms() {
  return monotonic_ms();
}

void Terminal::State::draw() {
  if (guest != nullptr) {
    guest->show(screen);
  } else {
    renderer->draw(screen);
  }
}

void Terminal::wait_watching(int ms, std::span<WatchedDescriptor> descriptors) {
  State& state = *state_;
  state.notice_resize();
  state.draw();
  if (!state.keys.empty()) {
    return;
  }

  std::vector<pollfd>& watched = state.polled;
  watched.clear();
  const bool keys_watched = !state.input_gone && state.guest == nullptr;
  if (keys_watched) {
    watched.push_back({STDIN_FILENO, POLLIN, 0});
  }
  const std::size_t resize_entry = watched.size();
  watched.push_back({state.guard->resize_fd(), POLLIN, 0});
  const std::size_t first_descriptor = watched.size();
  add_poll_entries(descriptors, watched);
  add_source_requests(state.sources, watched);  // last: the sources' entries end the list

  const int timeout = poll_timeout(ms, state.decoder->deadline_ms(), monotonic_ms());
  const int ready = ::poll(watched.data(), watched.size(), timeout);
  if (ready < 0) watched.resize(first_descriptor);  // nothing found for the descriptors
  take_poll_results(descriptors, watched, first_descriptor);
  if (ready > 0) {
    if (keys_watched && (watched.front().revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      state.read_terminal();
    }
    // The sources first: the modem's bytes wait for nothing on the screen.
    take_ready_sources(state.sources, watched);
    if (watched[resize_entry].revents != 0) {
      state.notice_resize();
      state.draw();  // a resize shows the whole screen again
    }
  }
  state.accept(state.decoder->advance(monotonic_ms()));
}

void Terminal::bell() {
  ::beep();
}

void Terminal::speaker_on(int frequency_hz) {
  state_->speaker->on(frequency_hz);
}

void Terminal::speaker_off() {
  state_->speaker->off();
}

std::int64_t MonotonicClock::now_ms() {
  return monotonic_ms();
}

void MonotonicClock::add_input_source(InputSource& source) {
  sources_.push_back(&source);
}

void MonotonicClock::wait_watching(int ms, std::span<WatchedDescriptor> descriptors) {
  std::vector<pollfd>& watched = polled_;
  watched.clear();
  add_poll_entries(descriptors, watched);
  add_source_requests(sources_, watched);
  const int ready =
      ::poll(watched.data(), watched.size(), poll_timeout(ms, std::nullopt, monotonic_ms()));
  if (ready < 0) watched.clear();
  take_poll_results(descriptors, watched, 0);
  if (ready > 0) take_ready_sources(sources_, watched);
}

}  // namespace kestran
