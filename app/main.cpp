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
#include "platform/messages_writer.h"
#include "platform/no_terminal.h"
#include "platform/printer/lpt_printer.h"
#include "platform/program_directory.h"
#include "platform/serial/tty_serial_port.h"
#include "platform/signal_guard.h"
#include "platform/stop_signals.h"
#include "platform/terminal/session_shell.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal_safe.h"

namespace {

constexpr const char* kTerminalAdvice =
    "kestran: it runs in a terminal window or on a console, with TERM set to that terminal's "
    "type (such as xterm-256color or linux); 'kestran --help' needs none.\n";
// A message as plain text: a device or file name, or a modem's reply, may hold
// control bytes that would act on the terminal.
std::string printable(const std::string& text) {
  return kestran::terminal_safe(text, kestran::LineEnds::kKept);
}

// Why the resident copy could not be asked (a refused socket directory, a socket
// of another user).
void report_resident_failure(const kestran::SocketResidentServices& resident) {
  if (const auto& failure = resident.failure()) {
    std::cerr << "kestran: the resident copy: " << failure->message() << "\n";
  }
}

// What the program says once the screen has gone (or when it never had one): why
// the modem was unlocked, the problems held meanwhile, why the resident copy could
// not be asked, and how the run ended.
void report_at_exit(kestran::ProblemReports& reports, const kestran::Program::Ending& ending,
                    const std::optional<kestran::PlatformError>& lock_warning,
                    const kestran::SocketResidentServices& resident) {
  if (lock_warning) std::cerr << printable("kestran: warning: " + lock_warning->message()) << "\n";
  reports.write_kept();
  report_resident_failure(resident);
  if (!ending.message.empty()) std::cerr << printable(ending.message) << "\n";
}

// The program context's paths from the chosen directory.
void place_program(kestran::Program& program, const kestran::ProgramDirectoryChoice& directory,
                   const std::string& executable_directory,
                   const kestran::SocketResidentServices& resident) {
  program.installation = {.directory_reason = directory.reason,
                          .man_page_installed = kestran::man_page_installed(executable_directory),
                          .second_hotkey = kestran::second_hotkey_name(),
                          .control_place = resident.place()};
  program.files.run.manual_path = kestran::find_manual(directory.path, executable_directory);
}

// /I and /U without a terminal: no screen, no keys, the messages on standard error.
int run_headless(const std::string& command_line, const kestran::ProgramDirectoryChoice& directory,
                 const std::string& executable_directory,
                 kestran::SocketResidentServices& resident) {
  using namespace kestran;
  const std::string& program_directory = directory.path;
  NoTerminal no_terminal;
  MonotonicClock clock;
  TtySerialPort serial(program_directory);
  clock.add_input_source(serial);
  SystemCalendar calendar;
  LptPrinter printer(program_directory, clock);
  NoDos dos;
  Platform platform{no_terminal, no_terminal, clock,    no_terminal, serial,
                    calendar,    dos,         resident, printer};
  Program program(platform, program_directory);
  place_program(program, directory, executable_directory, resident);
  // A logger that reads standard error slowly never holds up a call; everything
  // said from here to the end goes through it.
  MessagesWriter standard_error(program.ui.event_loop(), std::cerr, STDERR_FILENO);
  // Callers' names and modems' replies among the messages act on no terminal.
  TerminalSafeStream messages(std::cerr);
  program.headless.emplace(Program::Headless{messages.stream()});
  const int status = run_program(program, command_line);
  const std::optional<PlatformError> lock_warning = serial.com_warning();
  serial.com_close();
  report_at_exit(program.files.reports, program.ending, lock_warning, resident);
  standard_error.finish();
  return status;
}

int run(const std::vector<std::string>& arguments, const char* argv0) {
  using namespace kestran;
  const LongOptions options = take_long_options(arguments);
  if (!options.unknown.empty()) {
    std::cerr << "kestran: unknown option '" << options.unknown << "'\nTry 'kestran --help'.\n";
    return kExitUsage;
  }
  const std::string executable_directory = find_program_directory(argv0);
  const ProgramDirectoryChoice directory =
      choose_program_directory(facts_of_this_process(executable_directory));
  if (options.help) {
    std::cout << help_text(directory, man_page_installed(executable_directory));
    return kExitSuccess;
  }
  if (options.version) {
    std::cout << "KESTRAN v" << kRevisionNumber << "\n";
    return kExitSuccess;
  }

  if (const std::optional<PlatformError> error = prepare_program_directory(directory)) {
    std::cerr << printable("kestran: " + error->message()) << "\n";
    return kExitFailure;
  }
  // Settings, programs and links are taken from it: not from a directory or a
  // kestran.cfg that someone else may write.
  if (const std::optional<PlatformError> refused = check_program_directory(directory.path)) {
    std::cerr << printable("kestran: " + refused->message()) << "\n";
    return kExitFailure;
  }
  const std::string& program_directory = directory.path;
  SocketResidentServices resident(control_socket_place(program_directory));
  if (options.headless || ::isatty(STDIN_FILENO) == 0) {
    if (runs_headless(options.command_line)) {
      return run_headless(options.command_line, directory, executable_directory, resident);
    }
    if (options.headless) {
      std::cerr << "kestran: --headless runs /I and /U only; the other options need a terminal\n";
      return kExitUsage;
    }
  }

  auto opened = Terminal::open();
  if (auto* error = std::get_if<PlatformError>(&opened)) {
    std::cerr << "kestran: " << error->message() << "\n" << kTerminalAdvice;
    return kExitFailure;
  }
  std::unique_ptr<Terminal> terminal = std::move(std::get<std::unique_ptr<Terminal>>(opened));

  TtySerialPort serial(program_directory);
  terminal->add_input_source(serial);
  SystemCalendar calendar;
  LptPrinter printer(program_directory, *terminal);
  NoDos dos;
  Platform platform{*terminal, *terminal, *terminal, *terminal, serial,
                    calendar,  dos,       resident,  printer};
  Program program(platform, program_directory);
  place_program(program, directory, executable_directory, resident);
  auto shell = std::make_unique<ResidentShell>(*terminal, program.ui.event_loop());
  program.shell = shell.get();

  const int status = run_program(program, options.command_line);
  // Said again where it stays once the screen has gone: why the modem was unlocked.
  const std::optional<PlatformError> lock_warning = serial.com_warning();
  serial.com_close();
  shell.reset();     // the terminal's own settings, the shell hung up if it still runs
  terminal.reset();  // the terminal as it was before the program started
  report_at_exit(program.files.reports, program.ending, lock_warning, resident);
  if (program.ending.signal) StopSignals::end_by(*program.ending.signal);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A standard error, printer FIFO or client whose reader has gone is reported, and
  // the monitor goes on.
  kestran::ignore_broken_pipes();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return run(arguments, argc > 0 ? argv[0] : nullptr);
}
