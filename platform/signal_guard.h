// The process's signal handlers, one set for the whole program. Every way out of
// the program must leave the user's terminal as it was found and no lock file
// behind; the normal way is the Terminal's destructor,
// and this guard covers the others: on SIGTERM, SIGHUP, SIGINT, SIGQUIT and the
// crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) its handler writes the
// prepared bytes that leave the alternate screen and the program's terminal modes,
// puts the saved termios back, silences a console speaker, runs the cleanups other
// modules registered, and then lets the signal take its default course. A resize
// (SIGWINCH) only makes a self-pipe readable, so that the wait for input notices it.
//
// Everything the handlers touch is prepared beforehand; they call nothing but
// async-signal-safe system calls.
#pragma once

#include <termios.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/platform_error.h"

namespace kestran {

class SignalGuard {
 public:
  // Saves the termios of `tty_fd` and installs the handlers. Only one guard exists
  // at a time; a signal ignored when the program started stays ignored.
  static std::variant<std::unique_ptr<SignalGuard>, PlatformError> install(int tty_fd);
  // Puts the handlers that were there before back.
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  const termios& saved_termios() const { return saved_termios_; }

  // The bytes a fatal signal writes to the terminal (at most kRestoreCapacity).
  void set_restore_sequence(std::string_view bytes);
  // The console whose speaker a fatal signal silences (-1: none).
  void set_console_speaker(int fd);

  // Readable after a resize; `take_resize` empties it and tells whether one came.
  int resize_fd() const { return resize_read_fd_; }
  bool take_resize();

  static constexpr std::size_t kRestoreCapacity = 512;

 private:
  SignalGuard(int resize_read_fd, const termios& saved)
      : resize_read_fd_(resize_read_fd), saved_termios_(saved) {}
  int resize_read_fd_;
  termios saved_termios_;
};

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE, which
// the writer reports, instead of ending the program (SIGPIPE ignored for the whole
// process). The children's own programs get the default back: spawn_process and
// the resident shell reset every signal before they run them.
void ignore_broken_pipes();

// True when tigetstr found the string capability.
bool is_terminfo_string(const char* capability);

// Joins terminfo capabilities into the bytes that put the terminal back, padding
// marks ("$<5>") taken out and absent capabilities (null) left out. The bytes begin
// with CAN, which cuts short a sequence the program may have been half-way through.
std::string restore_sequence(std::initializer_list<const char*> capabilities);

// Cleanups for the signal handler, such as unlinking a lock file: each must be
// async-signal-safe. They run on a fatal signal while a guard is installed. At most
// kEmergencyCleanupSlots at once; the result is the slot (for removal), or -1.
using EmergencyCleanup = void (*)(void* context);
inline constexpr int kEmergencyCleanupSlots = 8;
int add_emergency_cleanup(EmergencyCleanup cleanup, void* context);
// A file to unlink (the path is copied), such as a lock file.
int add_emergency_unlink(std::string_view path);
void remove_emergency_cleanup(int slot);

}  // namespace kestran
