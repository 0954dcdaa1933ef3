// The kestran executable: long options, the terminal and the serial port of this
// machine, one program context, and the exit status.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "app/startup.h"
#include "platform/control_socket.h"
#include "platform/no_terminal.h"
#include "platform/program_directory.h"
#include "platform/serial/tty_serial_port.h"
#include "platform/terminal/terminal.h"

namespace {

constexpr const char* kVersionText = "KESTRAN v1.3\n";

// Why the resident copy could not be asked (a refused socket directory, a socket
// of another user).
void report_resident_failure(const kestran::SocketResidentServices& resident) {
  if (const auto& failure = resident.failure()) {
    std::cerr << "kestran: the resident copy: " << failure->message() << "\n";
  }
}

// /I and /U without a terminal: no screen, no keys, the messages on standard error.
int run_headless(const std::string& command_line, const std::string& program_directory,
                 kestran::SocketResidentServices& resident) {
  using namespace kestran;
  NoTerminal no_terminal;
  MonotonicClock clock;
  TtySerialPort serial(program_directory);
  clock.add_wake_fd(serial.wake_fd());
  SystemCalendar calendar;
  Platform platform{no_terminal, no_terminal, clock, no_terminal, serial, calendar, resident};
  Program program(platform, program_directory);
  program.control_place = resident.place();
  program.messages = &std::cerr;
  const int status = run_program(program, command_line);
  const std::optional<PlatformError> lock_warning = serial.com_warning();
  serial.com_close();
  if (lock_warning) std::cerr << "kestran: warning: " << lock_warning->message() << "\n";
  report_resident_failure(resident);
  if (!program.exit_message.empty()) std::cerr << program.exit_message << "\n";
  return status;
}

int run(const std::vector<std::string>& arguments, const char* argv0) {
  using namespace kestran;
  const LongOptions options = take_long_options(arguments);
  if (!options.unknown.empty()) {
    std::cerr << "kestran: unknown option '" << options.unknown << "'\nTry 'kestran --help'.\n";
    return kExitUsage;
  }
  if (options.help) {
    std::cout << help_text();
    return kExitSuccess;
  }
  if (options.version) {
    std::cout << kVersionText;
    return kExitSuccess;
  }

  const std::string program_directory = find_program_directory(argv0);
  SocketResidentServices resident(control_socket_place(program_directory));
  if (options.headless || ::isatty(STDIN_FILENO) == 0) {
    if (runs_headless(options.command_line)) {
      return run_headless(options.command_line, program_directory, resident);
    }
    if (options.headless) {
      std::cerr << "kestran: --headless runs /I and /U only; the other options need a terminal\n";
      return kExitUsage;
    }
  }

  auto opened = Terminal::open();
  if (auto* error = std::get_if<PlatformError>(&opened)) {
    std::cerr << "kestran: " << error->message() << "\n";
    return kExitFailure;
  }
  std::unique_ptr<Terminal> terminal = std::move(std::get<std::unique_ptr<Terminal>>(opened));

  TtySerialPort serial(program_directory);
  terminal->add_wake_fd(serial.wake_fd());
  SystemCalendar calendar;
  Platform platform{*terminal, *terminal, *terminal, *terminal, serial, calendar, resident};
  Program program(platform, program_directory);
  program.control_place = resident.place();

  const int status = run_program(program, options.command_line);
  // Said again where it stays once the screen has gone: why the modem was unlocked.
  const std::optional<PlatformError> lock_warning = serial.com_warning();
  serial.com_close();
  terminal.reset();  // the terminal as it was before the program started
  if (lock_warning) std::cerr << "kestran: warning: " << lock_warning->message() << "\n";
  report_resident_failure(resident);
  if (!program.exit_message.empty()) std::cerr << program.exit_message << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return run(arguments, argc > 0 ? argv[0] : nullptr);
}
