// Scanning the command line.
#include "app/command_line.h"

#include <cctype>

namespace kestran {
namespace {

constexpr std::string_view kOptionLetters = "?inpqstu";
constexpr int kLargestCountdown = 32767;
constexpr int kLargestSixteenBit = 65535;

bool ends_t_value(char c) {
  return c == ' ' || c == ',';
}

}  // namespace

std::vector<CommandOption> scan_command_line(std::string_view command_line) {
  std::string text(command_line.substr(0, kCommandLineCapacity));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::vector<CommandOption> options;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (kOptionLetters.find(c) == std::string_view::npos) continue;
    CommandOption option{c, {}};
    if (c == 't') {
      std::size_t end = i + 1;
      while (end < text.size() && !ends_t_value(text[end])) ++end;
      option.t_value = text.substr(i + 1, end - i - 1);
      i = end;  // the blank or comma itself is passed over
    }
    options.push_back(std::move(option));
  }
  return options;
}

std::optional<std::int16_t> parse_t_value(std::string_view value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  long number = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    number = number * 10 + (value[i] - '0');
    if (number > kLargestSixteenBit) return std::nullopt;
  }
  if (number > kLargestCountdown) return std::nullopt;
  return static_cast<std::int16_t>(negative ? -number : number);
}

LongOptions take_long_options(const std::vector<std::string>& arguments) {
  LongOptions result;
  for (const std::string& argument : arguments) {
    if (argument.rfind("--", 0) == 0) {
      if (argument == "--help") {
        result.help = true;
      } else if (argument == "--version") {
        result.version = true;
      } else if (result.unknown.empty()) {
        result.unknown = argument;
      }
      continue;
    }
    if (!result.command_line.empty()) result.command_line.push_back(' ');
    result.command_line += argument;
  }
  return result;
}

std::string help_text() {
  return "Usage: kestran [/? /I /U /N /Q /P /Tnnn /S]\n"
         "KESTRAN watches a Caller-ID modem, shows every call in a window and logs it.\n"
         "\n"
         "  /?      Show the manual.\n"
         "  /I      Initialise the modem and run your shell ($SHELL) with KESTRAN\n"
         "          resident behind it until the shell exits; LEFT-CTRL-SHIFT-1 (where\n"
         "          the terminal reports it) or Ctrl+] (KESTRAN_HOTKEY names another\n"
         "          key) opens the call log.\n"
         "  /U      Remove the resident copy.\n"
         "  /N      Run the monitor in the foreground (F1 call log, F2 phone book, ESC exit).\n"
         "  /Q      Program information.\n"
         "  /P      Edit the phone book (names.dat).\n"
         "  /Tnnn   Seconds the incoming-call window stays open (default 120; 0: no window,\n"
         "          calls are still logged).\n"
         "  /S      The setup screen (modem, serial port, colours, files, printer).\n"
         "\n"
         "Options are single letters, in either case, acting in the order given; the slash\n"
         "is optional. Without an option the usage screen is shown.\n"
         "\n"
         "  --help     Show this text.\n"
         "  --version  Show the version.\n"
         "\n"
         "Files live beside the executable: kestran.cfg, names.dat, CALLER.LOG, manual.doc.\n";
}

}  // namespace kestran
