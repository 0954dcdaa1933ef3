// Scanning the command line.
#include "app/command_line.h"

#include <cctype>

namespace kestran {
namespace {

// Turns the program's arguments into options and holds the help text. take_long_options separates
// the long options and joins the rest into one line; scan_command_line picks the option letters
// out of such a line, and parse_t_value reads the number that a 't' option carries as text.
// runs_headless scans a line itself and only judges which letters are in it. Nothing here keeps
// state between calls.
constexpr std::string_view kOptionLetters = "?inpqstu";
constexpr int kLargestCountdown = 32767;
constexpr int kLargestSixteenBit = 65535;
constexpr std::string_view kShortHelp = "-h";

// A slash does not end the value: "/T30/N" gives one option with the value "30/n", and the N never
// acts.
bool ends_t_value(char c) {
  return c == ' ' || c == ',';
}

}  // namespace

std::vector<CommandOption> scan_command_line(std::string_view command_line) {
  // Characters past the capacity are dropped without a word, even in the middle of a /T value.
  std::string text(command_line.substr(0, kCommandLineCapacity));
  // The cast is needed because tolower is undefined for the negative values a signed char can
  // hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::vector<CommandOption> options;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Other characters are skipped one by one, so a word acts by its letters: "print" gives p, i,
    // n and t.
    if (kOptionLetters.find(c) == std::string_view::npos) continue;
    CommandOption option{c, {}};
    if (c == 't') {
      std::size_t end = i + 1;
      while (end < text.size() && !ends_t_value(text[end])) ++end;
      // Empty when a blank, a comma or the end follows the t at once; parse_t_value reads that as
      // 0.
      option.t_value = text.substr(i + 1, end - i - 1);
      i = end;  // the blank or comma itself is passed over
    }
    options.push_back(std::move(option));
  }
  return options;
}

// Reads an optional sign and the digits after it and ignores the rest, so "30/n" gives 30 and a
// value without digits gives 0.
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
    // Tested after each digit, so the number never grows past 655359 and a long string of digits
    // cannot overflow it.
    if (number > kLargestSixteenBit) return std::nullopt;
  }
  // The limit is applied before the sign, so results lie between -32767 and 32767; "40000" and
  // "-40000" both give no value.
  if (number > kLargestCountdown) return std::nullopt;
  return static_cast<std::int16_t>(negative ? -number : number);
}

LongOptions take_long_options(const std::vector<std::string>& arguments) {
  LongOptions result;
  for (const std::string& argument : arguments) {
    if (argument == kShortHelp) {
      result.help = true;
      continue;
    }
    if (argument.rfind("--", 0) == 0) {
      if (argument == "--help") {
        result.help = true;
      } else if (argument == "--version") {
        result.version = true;
      } else if (argument == "--headless") {
        result.headless = true;
      } else if (result.unknown.empty()) {
        result.unknown = argument;
      }
      continue;
    }
    // The blank ends a /T value before the next argument: "/T30" and "/N" become "/T30 /N", where
    // both act.
    if (!result.command_line.empty()) result.command_line.push_back(' ');
    result.command_line += argument;
  }
  return result;
}

bool runs_headless(std::string_view command_line) {
  bool installs_or_removes = false;
  for (const CommandOption& option : scan_command_line(command_line)) {
    if (option.letter == 'i' || option.letter == 'u') {
      installs_or_removes = true;
    } else if (option.letter != 't') {
      // One such letter decides, whatever else is there: "/I /T30" gives true, "/I /N" false, and
      // "/T30" alone false because nothing is installed or removed.
      return false;
    }
  }
  return installs_or_removes;
}

std::string help_text(const ProgramDirectoryChoice& directory, bool man_page) {
  std::string text =
      "Usage: kestran [/? /I /U /N /Q /P /Tnnn /S]\n"
      "KESTRAN watches a Caller-ID modem, shows every call in a window and logs it.\n"
      "\n"
      "  /?      Show the manual.\n"
      "  /I      Initialise the modem and run your shell ($SHELL) with KESTRAN\n"
      "          resident behind it until the shell exits; LEFT-CTRL-SHIFT-1 (where\n"
      "          the terminal reports it) or Ctrl+] (KESTRAN_HOTKEY names another\n"
      "          key) opens the call log. Without a terminal (or with --headless):\n"
      "          the receiver alone, messages on standard error.\n"
      "  /U      Remove the resident copy.\n"
      "  /N      Run the monitor in the foreground (F1 call log, F2 phone book, ESC exit).\n"
      "  /Q      Program information.\n"
      "  /P      Edit the phone book (names.dat).\n"
      "  /Tnnn   Seconds the incoming-call window stays open (default 120; 0: no window,\n"
      "          calls are still logged).\n"
      "  /S      The setup screen (modem, serial port, colours, files).\n"
      "\n"
      "Options are single letters, in either case, acting in the order given; the slash\n"
      "is optional. Without an option the usage screen is shown. Reports print on\n"
      "LPT1..LPT4 (an LPTn link or file in the program directory, else a CUPS queue).\n"
      "KESTRAN needs a terminal of at least 80x24.\n"
      "\n"
      "  -h, --help  Show this text.\n"
      "  --version   Show the version.\n"
      "  --headless  With /I: the receiver alone, messages on standard error (also\n"
      "              whenever standard input is not a terminal); /U removes it.\n"
      "\n"
      "kestran.conf sends each call also to a program of yours ([hook]), to NCID\n"
      "clients ([ncid]) and to an MQTT broker ([mqtt]): manual chapters 16 to 18;\n"
      "with [web] listen = 127.0.0.1:8080 a monitor serves the call log as a web page\n"
      "at http://127.0.0.1:8080/ (chapter 20).\n"
      "\n"
      "Files: kestran.cfg, kestran.conf, names.dat, CALLER.LOG and the COM1..COM4\n"
      "links live in\n"
      "  ";
  // An empty path would leave the list of files ending in nothing, so a word stands in for it.
  text += directory.path.empty() ? "(none)" : directory.path;
  text += "\n  (";
  text += reason_text(directory.reason);
  text +=
      ").\n"
      "KESTRAN_HOME names another directory. Without it, the program's own directory is\n"
      "used when it holds kestran.cfg or you may write it, unless the program is\n"
      "installed (a share/kestran beside its bin directory); else\n"
      "${XDG_DATA_HOME:-~/.local/share}/kestran. The directory, kestran.cfg,\n"
      "kestran.conf, the hook and the COMn/LPTn links must be yours or root's and\n"
      "writable by no one else. The manual: kestran /?";
  text += man_page ? " or man kestran.\n" : ".\n";
  return text;
}

}  // namespace kestran
