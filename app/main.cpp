// The kestran executable: long options, the terminal and the serial port of this
// machine, one program context, and the exit status.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "app/startup.h"
#include "platform/program_directory.h"
#include "platform/serial/tty_serial_port.h"
#include "platform/terminal/session_shell.h"
#include "platform/terminal/terminal.h"

namespace {

constexpr const char* kVersionText = "KESTRAN v1.3\n";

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

  auto opened = Terminal::open();
  if (auto* error = std::get_if<PlatformError>(&opened)) {
    std::cerr << "kestran: " << error->message() << "\n";
    return kExitFailure;
  }
  std::unique_ptr<Terminal> terminal = std::move(std::get<std::unique_ptr<Terminal>>(opened));

  const std::string program_directory = find_program_directory(argv0);
  TtySerialPort serial(program_directory);
  terminal->add_wake_fd(serial.wake_fd());
  SystemCalendar calendar;
  NoResidentCopy resident;
  Platform platform{*terminal, *terminal, *terminal, *terminal, serial, calendar, resident};
  Program program(platform, program_directory);
  auto shell = std::make_unique<ResidentShell>(*terminal);
  program.shell = shell.get();

  const int status = run_program(program, options.command_line);
  // Said again where it stays once the screen has gone: why the modem was unlocked.
  const std::optional<PlatformError> lock_warning = serial.com_warning();
  serial.com_close();
  shell.reset();     // the terminal's own settings, the shell hung up if it still runs
  terminal.reset();  // the terminal as it was before the program started
  if (lock_warning) std::cerr << "kestran: warning: " << lock_warning->message() << "\n";
  if (!program.exit_message.empty()) std::cerr << program.exit_message << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return run(arguments, argc > 0 ? argv[0] : nullptr);
}
