// Start-up, the command line's options, the run modes and the ways the program
// ends. A step that ends the program returns `Flow::kEnd`; the exit status and any
// words for standard error are left in the program context.
#include "app/startup.h"

#include <ostream>
#include <string>

#include "app/command_line.h"
#include "app/foreground_monitor.h"
#include "app/headless_monitor.h"
#include "app/info_screens.h"
#include "app/resident_monitor.h"
#include "app/screens.h"
#include "modem/modem_init.h"
#include "platform/files.h"
#include "platform/process_facts.h"
#include "platform/program_directory.h"
#include "platform/serial/serial_device.h"
#include "ui/boxes.h"
#include "ui/screen_save.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

enum class Flow { kContinue, kEnd };

constexpr int kClosingPauseMs = 3000;
constexpr std::string_view kFirstRunText = "ENTER THE PARAMETERS ON THE NEXT SCREEN";
constexpr std::string_view kAlreadyInstalled = "PROGRAM ALREADY INSTALLED IN MEMORY!!!";
constexpr std::string_view kNotFound = "PROGRAM NOT FOUND IN MEMORY!!!";
// Under the resident copy's own words on the information screen.
constexpr std::string_view kLiveDeliveries = "(as the resident copy has them now)";
constexpr std::string_view kUninstalled = "PROGRAM UNINSTALLED FROM MEMORY";
constexpr std::string_view kCannotRemove = "PROGRAM CANNOT BE REMOVED FROM MEMORY!!!";

constexpr std::string_view kMessageStart = "kestran: ";
constexpr std::string_view kBuiltInDevicePrefix = "/dev/ttyS";
constexpr std::string_view kSetupAdvice = "the setup screen (kestran /S)";

std::string port_name(const Configuration& config) {
  return "COM" + std::to_string(config.port_number);
}

// What the user can do about the port: the link in the program directory that
// stands for it, or another port chosen in the setup screen.
std::string port_advice(const ProgramFiles& files) {
  const Configuration& config = files.config;
  const std::string com = port_name(config);
  const std::string link = join_path(files.run.program_directory, com);
  const std::string device = device_for_port(files.run.program_directory, config.port_number);
  const std::string built_in =
      std::string(kBuiltInDevicePrefix) + std::to_string(config.port_number - 1);
  std::string advice = std::string(kMessageStart) + com;
  if (device == built_in) {
    advice += " is " + built_in + "; for a modem elsewhere (a USB modem) make " + link +
              " a link to its device (ln -s /dev/ttyUSB0 " + link + ")";
  } else {
    advice += " is the link " + link + " to " + device +
              "; point it at the modem's device (ln -sfn /dev/ttyUSB0 " + link + ")";
  }
  advice += ", or choose another port in " + std::string(kSetupAdvice) + ".";
  return advice;
}

// The words for standard error when the modem's initialisation ended the program:
// the port that would not open, or the modem that did not answer, and what to do.
std::string modem_failure_message(const ProgramFiles& files, const Modem& modem,
                                  SerialPort& serial) {
  const std::string com = port_name(files.config);
  if (modem.stopped_by_key) {
    return std::string(kMessageStart) + "the modem's initialisation on " + com +
           " was stopped by a key pressed during it; start KESTRAN again and let it finish.";
  }
  if (modem.failure && !serial.com_failure()) {
    // The port never opened (a device that failed in the dialogue is below).
    return std::string(kMessageStart) + "the modem's port " + com +
           " cannot be opened: " + modem.failure->message() + "\n" + port_advice(files);
  }
  std::string message = std::string(kMessageStart) + std::string(kModemInitFailedText) + " ";
  if (modem.failure) {
    message += "The modem on " + com + " failed: " + modem.failure->message() + ".";
  } else {
    message += "The modem on " + com + " (" +
               device_for_port(files.run.program_directory, files.config.port_number) +
               ") did not answer its initialisation as expected";
    const std::string_view reply = modem.reply_line();
    message +=
        reply.empty() ? " (no reply)." : " (its last reply: \"" + std::string(reply) + "\").";
  }
  message += "\n" + std::string(kMessageStart) +
             "check that the modem is switched on and connected to " + com +
             ", and its modem type in " + std::string(kSetupAdvice) + ".\n" + port_advice(files);
  return message;
}

// The immediate end of the process.
Flow end_program(Ui& ui) {
  restore_screen(ui);
  ui.discard_waiting_keys();
  return Flow::kEnd;
}

// The end for the paths that may have opened the modem's port.
void end_program_closing_port(Ui& ui, SerialPort& serial) {
  serial.com_close();
  end_program(ui);
}

// A mode whose screens this version does not have yet: said plainly on the screen
// and on standard error, and the process ends with a failure status.
Flow unavailable(Ui& ui, Program::Ending& ending, std::string_view option, std::string_view what) {
  std::string text = "OPTION ";
  text += option;
  text += " IS NOT AVAILABLE YET";
  message_box(ui, kStatusScreenTitle, text, kPressAnyKey);
  beep(ui);
  ui.read_key();
  ending.status = kExitUnavailable;
  ending.message = "kestran: ";
  ending.message += option;
  ending.message += " (";
  ending.message += what;
  ending.message += ") is not available in this version yet";
  return end_program(ui);
}

// The messages of /I and /U stay on the screen while the rest of the command line
// is read; the closing pause is their time-out.
void status_message(Ui& ui, const std::optional<Program::Headless>& headless,
                    std::string_view text) {
  message_box(ui, kStatusScreenTitle, text, kPressAnyKeyOrWait);
  if (headless) headless->messages << "kestran: " << text << std::endl;
}

RunMode install_option(ResidentServices& resident) {
  return resident.find_resident_copy() ? RunMode::kModeAlreadyResident : RunMode::kModeInstall;
}

// /U: the resident copy's removal, and the words for what came of it.
std::string_view uninstall_option(ResidentServices& resident, SerialPort& serial) {
  if (!resident.find_resident_copy()) return kNotFound;
  if (!resident.remove_resident_copy()) return kCannotRemove;
  serial.com_close();
  return kUninstalled;
}

// A resident copy tells where its calls go now (a broker connected or not, the
// clients it has); without one the screen says what kestran.conf sets up.
InformationFacts information_facts(const Program& program) {
  InformationFacts facts{program.files.run.program_directory,
                         program.installation.directory_reason,
                         resident_memory_kib(),
                         executable_size_kib(),
                         delivery_status(program.calls.receiver),
                         settings_status(program.files.settings_problems),
                         program.installation.second_hotkey,
                         program.installation.man_page_installed};
  if (auto live = program.platform.resident.resident_status()) {
    facts.deliveries = std::move(*live);
    facts.settings_status = std::string(kLiveDeliveries);
  }
  return facts;
}

Flow carry_out_option(Program& program, const CommandOption& option) {
  RunState& run = program.files.run;
  switch (option.letter) {
    case '?':
      program.screens.viewer.view_file(kViewModeManual, run.manual_path);
      return end_program(program.ui);
    case 'i':
      run.run_mode = install_option(program.platform.resident);
      if (run.run_mode == RunMode::kModeAlreadyResident)
        status_message(program.ui, program.headless, kAlreadyInstalled);
      return Flow::kContinue;
    case 'u':
      run.run_mode = RunMode::kModeUninstall;
      status_message(program.ui, program.headless,
                     uninstall_option(program.platform.resident, program.platform.serial));
      return Flow::kContinue;
    case 'n':
      run.run_mode = RunMode::kModeForeground;
      return Flow::kContinue;
    case 'p':
      open_phone_book_editor(program.ui, program.screens, program.files);
      return end_program(program.ui);
    case 'q':
      show_info_table(program.ui, information_lines(information_facts(program)),
                      kInformationFirstRow);
      run.run_mode = RunMode::kModeDone;
      return Flow::kContinue;
    case 's':
      program.ui.attributes = program.files.config.load_configuration(program.ui.video().mode);
      open_setup_screen(program.ui, program.files, program.calls.modem, program.platform.serial,
                        program.screens.viewer);
      run.run_mode = RunMode::kModeDone;
      return Flow::kContinue;
    case 't':
      if (const auto seconds = parse_t_value(option.t_value)) run.popup_seconds = *seconds;
      return Flow::kContinue;
    default:
      return Flow::kContinue;
  }
}

Flow read_command_line(Program& program, std::string_view command_line) {
  for (const CommandOption& option : scan_command_line(command_line)) {
    if (carry_out_option(program, option) == Flow::kEnd) return Flow::kEnd;
  }
  return Flow::kContinue;
}

// Without a usable kestran.cfg every start goes to the setup screen and ends.
Flow first_run(Program& program) {
  Ui& ui = program.ui;
  if (program.headless) {  // no screen to set the program up on
    program.headless->messages << "kestran: " << program.files.config.config_path()
                               << " cannot be opened for reading and writing; run kestran /S in a "
                                  "terminal to set the program up"
                               << std::endl;
    program.ending.status = kExitFailure;
    return end_program(ui);
  }
  ui.attributes = program.files.config.load_configuration(ui.video().mode);
  message_box(ui, kStatusScreenTitle, kFirstRunText, kPressAnyKey);
  beep(ui);
  ui.read_key();
  open_setup_screen(program.ui, program.files, program.calls.modem, program.platform.serial,
                    program.screens.viewer);
  program.files.run.run_mode = RunMode::kModeDone;
  return end_program(ui);
}

void closing_steps(Ui& ui, const RunState& run, bool headless, SerialPort& serial) {
  if (run.run_mode == RunMode::kModeNone) {
    show_info_table(ui, usage_lines(), kUsageFirstRow);
  } else if (!headless) {  // nobody reads a box without a terminal
    ui.delay_ms(kClosingPauseMs);
  }
  restore_screen(ui);
  if (run.run_mode != RunMode::kModeInstall) serial.com_close();
  ui.discard_waiting_keys();
}

// /I: the modem first, then the user's shell with the monitor resident behind it.
// Without a terminal to place a shell on, staying resident is not available.
void install_resident_monitor(Program& program) {
  Ui& ui = program.ui;
  if (open_call_source(program) == ModemInitResult::kFailed) {
    message_box(ui, kStatusScreenTitle, kModemInitFailedText, kPressAnyKey);
    beep(ui);
    ui.read_key();
    program.ending.status = kExitFailure;
    program.ending.message =
        modem_failure_message(program.files, program.calls.modem, program.platform.serial);
    end_program_closing_port(ui, program.platform.serial);
    return;
  }
  // The time-out that "CallerID Successfully Enabled" announces (no box for a server).
  if (!program.files.settings.source.from_ncid()) ui.delay_ms(kClosingPauseMs);
  if (program.shell == nullptr) {
    unavailable(ui, program.ending, "/I", "staying resident; the modem answered and is set up");
  } else {
    restore_screen(ui);
    ui.discard_waiting_keys();
    run_resident_monitor(program, *program.shell);
  }
  program.platform.serial.com_close();
}

void carry_out_run_mode(Program& program) {
  switch (program.files.run.run_mode) {
    case RunMode::kModeForeground:
      run_foreground_monitor(program);
      // The monitor ends with a failure only when the modem's initialisation failed.
      if (program.ending.status == kExitFailure && program.calls.modem.init_failed)
        program.ending.message =
            modem_failure_message(program.files, program.calls.modem, program.platform.serial);
      end_program_closing_port(program.ui, program.platform.serial);
      return;
    case RunMode::kModeInstall:
      if (program.headless) {
        run_headless_monitor(program);
      } else {
        install_resident_monitor(program);
      }
      return;
    case RunMode::kModeDone:
      end_program_closing_port(program.ui, program.platform.serial);
      return;
    case RunMode::kModeUninstall:
    case RunMode::kModeAlreadyResident:
    case RunMode::kModeNone:
      closing_steps(program.ui, program.files.run, program.headless.has_value(),
                    program.platform.serial);
      return;
  }
}

}  // namespace

int run_program(Program& program, std::string_view command_line) {
  Ui& ui = program.ui;
  Configuration& config = program.files.config;
  ui.init_video();
  program.files.run.popup_seconds = kDefaultPopupSeconds;
  save_screen(ui);
  ui.attributes = config.load_configuration(ui.video().mode);

  if (read_command_line(program, command_line) == Flow::kContinue) {
    if (!opens_for_reading(config.config_path())) {
      first_run(program);
    } else {
      ui.attributes = config.load_configuration(ui.video().mode);
      carry_out_run_mode(program);
    }
  }
  return program.ending.status;
}

}  // namespace kestran
