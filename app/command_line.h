// The command line: the letters that act as options, scanned one character at a
// time as the program always has (upper and lower case alike, slashes and blanks
// passed over, letters written together acting one after the other), the /T value,
// and the long options of a Linux program (--help, --version) taken out first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_directory.h"

namespace kestran {

// The longest command line the scan looks at.
inline constexpr std::size_t kCommandLineCapacity = 127;

struct CommandOption {
  char letter;          // one of ? i n p q s t u
  std::string t_value;  // for 't': the characters up to the next blank, comma or end
  friend bool operator==(const CommandOption&, const CommandOption&) = default;
};

// The options in the order in which they stand.
std::vector<CommandOption> scan_command_line(std::string_view command_line);

// The countdown a /T value sets, or empty when it leaves `popup_seconds` as it is
// (a number above 32767, or digits making more than 65535).
std::optional<std::int16_t> parse_t_value(std::string_view value);

struct LongOptions {
  bool help = false;
  bool version = false;
  bool headless = false;     // --headless: no terminal even when there is one
  std::string unknown;       // the first unknown long option, if any
  std::string command_line;  // the other arguments, joined by blanks
};

// Takes every argument that begins with "--", and "-h", out before the letter
// scan, so that "--help" does not act as /P.
LongOptions take_long_options(const std::vector<std::string>& arguments);

// True when the options can be carried out without a terminal: /I, /U and /T
// only, at least one of /I and /U. Every other option needs a screen and keys.
bool runs_headless(std::string_view command_line);

// The text `kestran --help` prints, naming the directory the files live in.
// `man_page`: the man page was installed with the executable.
std::string help_text(const ProgramDirectoryChoice& directory, bool man_page);

}  // namespace kestran
