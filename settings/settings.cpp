// Reading kestran.conf through libinih. The library does the INI syntax; this file
// feeds it the text a line at a time (so it knows which line a key came from) and
// holds the table of the keys each section has.
#include "settings/settings.h"

#include <ini.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "platform/file_io.h"
#include "platform/file_trust.h"

namespace kestran {
namespace {

// libinih's line buffer holds this many bytes, line end and terminating zero
// included; a longer line would be split in two.
constexpr std::size_t kLibraryLineBuffer = 200;
constexpr std::size_t kLongestLine = kLibraryLineBuffer - 3;

// What a key's value sets, or why it does not (empty: it was taken).
using KeyReader = std::optional<std::string> (*)(std::string_view value, Settings& settings);

struct KeyRule {
  std::string_view section;
  std::string_view key;
  KeyReader read;
};

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Why a key naming a file or program is refused when its path is not absolute.
std::string not_absolute(std::string_view key, std::string_view value) {
  return std::string(key) + " must be an absolute path (starting with /), not " + quoted(value);
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> read_hook_command(std::string_view value, Settings& settings) {
  // Run as it stands, never through a shell or a search of PATH: a path that is
  // not absolute would name whichever program the working directory holds.
  if (!value.empty() && value.front() != '/') return not_absolute("command", value);
  settings.hook.command = std::string(value);
  return std::nullopt;
}

// A whole number of seconds from 1 to `longest`, or why `value` is not one.
std::optional<std::string> read_seconds(std::string_view key, std::string_view value, int longest,
                                        int& seconds) {
  int read = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
  if (value.empty() || error != std::errc{} || end != value.data() + value.size() || read < 1 ||
      read > longest) {
    return std::string(key) + " must be a whole number of seconds from 1 to " +
           std::to_string(longest) + ", not " + quoted(value);
  }
  seconds = read;
  return std::nullopt;
}

std::optional<std::string> read_hook_timeout(std::string_view value, Settings& settings) {
  return read_seconds("timeout", value, kLongestHookTimeoutSeconds, settings.hook.timeout_seconds);
}

// One of two words, or why `value` is neither.
std::optional<std::string> read_choice(std::string_view key, std::string_view value,
                                       std::string_view when_false, std::string_view when_true,
                                       bool& choice) {
  if (value == when_false) {
    choice = false;
  } else if (value == when_true) {
    choice = true;
  } else {
    return std::string(key) + " must be " + std::string(when_false) + " or " +
           std::string(when_true) + ", not " + quoted(value);
  }
  return std::nullopt;
}

std::optional<std::string> read_block_withheld(std::string_view value, Settings& settings) {
  return read_choice("withheld", value, "ring", "block", settings.block.block_withheld);
}

std::optional<std::string> read_block_only_known(std::string_view value, Settings& settings) {
  return read_choice("only_known", value, "no", "yes", settings.block.only_known);
}

// A modem command is sent as it stands, followed by a carriage return: one line
// of printable characters that begins with AT.
constexpr std::size_t kLongestModemCommand = 40;

std::optional<std::string> modem_command(std::string_view key, std::string_view value,
                                         std::string& command) {
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= ' ' && static_cast<unsigned char>(c) < 0x7F;
  });
  if (value.size() < 2 || value.size() > kLongestModemCommand || !printable ||
      !same_letters(value.substr(0, 2), "AT")) {
    return std::string(key) + " must be a modem command starting with AT, at most " +
           std::to_string(kLongestModemCommand) + " printable characters, not " + quoted(value);
  }
  command = std::string(value);
  return std::nullopt;
}

std::optional<std::string> read_block_offhook(std::string_view value, Settings& settings) {
  return modem_command("offhook", value, settings.block.offhook);
}

std::optional<std::string> read_block_onhook(std::string_view value, Settings& settings) {
  return modem_command("onhook", value, settings.block.onhook);
}

std::optional<std::string> read_block_offhook_seconds(std::string_view value, Settings& settings) {
  return read_seconds("offhook_seconds", value, kLongestOffHookSeconds,
                      settings.block.offhook_seconds);
}

std::optional<std::string> read_ncid_listen(std::string_view value, Settings& settings) {
  auto parsed = parse_listen_address(value);
  if (auto* reason = std::get_if<std::string>(&parsed))
    return "listen must be host:port (" + *reason + "), not " + quoted(value);
  settings.ncid.listen = std::get<ListenAddress>(parsed);
  return std::nullopt;
}

std::optional<std::string> read_source_ncid(std::string_view value, Settings& settings) {
  auto parsed = parse_listen_address(value);
  if (auto* reason = std::get_if<std::string>(&parsed))
    return "ncid must be host:port (" + *reason + "), not " + quoted(value);
  // The program never waits on a resolver: the server is named by its address.
  if (!is_numeric_host(std::get<ListenAddress>(parsed).host))
    return "ncid must be the server's IP address (such as 192.168.1.2:3333), not a name: " +
           quoted(value);
  settings.source.ncid = std::get<ListenAddress>(parsed);
  return std::nullopt;
}

std::optional<std::string> read_source_server_log(std::string_view value, Settings& settings) {
  if (value == "yes") {
    settings.source.server_log = true;
  } else if (value == "no") {
    settings.source.server_log = false;
  } else {
    return "server_log must be yes or no, not " + quoted(value);
  }
  return std::nullopt;
}

std::optional<std::string> read_mqtt_broker(std::string_view value, Settings& settings) {
  auto parsed = parse_listen_address(value, kDefaultMqttPort);
  if (auto* reason = std::get_if<std::string>(&parsed))
    return "broker must be host:port (" + *reason + "), not " + quoted(value);
  settings.mqtt.host = std::get<ListenAddress>(parsed).host;
  settings.mqtt.port = std::get<ListenAddress>(parsed).port;
  return std::nullopt;
}

std::optional<std::string> read_mqtt_username(std::string_view value, Settings& settings) {
  settings.mqtt.username = std::string(value);
  return std::nullopt;
}

// Permission bits that let others than the owner read a file.
constexpr unsigned kGroupAndOthersBits = 077;

// A password is read here, once, so that every problem with its file is told with
// the line that named it; the reasons never hold the file's contents.
std::optional<std::string> read_password_file(std::string_view value, std::string& path_out,
                                              std::string& password) {
  const std::string path(value);
  if (!path.starts_with('/')) return not_absolute("password_file", value);
  unsigned mode = 0;
  if (std::optional<PlatformError> error = file_mode(path, mode))
    return "password_file " + path + " cannot be read (" + error->reason + ")";
  // As ssh does with its keys: a secret that others may read is no secret.
  if ((mode & kGroupAndOthersBits) != 0)
    return "password_file " + path +
           " may be read by others than its owner; refused (chmod 600 it)";
  std::string text;
  if (std::optional<PlatformError> error = read_whole_file(path, text))
    return "password_file " + path + " cannot be read (" + error->reason + ")";
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.erase(end);
  if (text.empty()) return "password_file " + path + " holds no password on its first line";
  path_out = path;
  password = std::move(text);
  return std::nullopt;
}

std::optional<std::string> read_mqtt_password_file(std::string_view value, Settings& settings) {
  return read_password_file(value, settings.mqtt.password_file, settings.mqtt.password);
}

std::optional<std::string> read_mqtt_tls_ca(std::string_view value, Settings& settings) {
  if (!value.empty() && value.front() != '/') return not_absolute("tls_ca", value);
  settings.mqtt.tls_ca = std::string(value);
  return std::nullopt;
}

// A topic the program publishes under: no wildcards, no empty levels at its ends,
// not one of the broker's own ($SYS).
std::optional<std::string> read_mqtt_topic(std::string_view value, Settings& settings) {
  if (value.empty() || value.find_first_of("+#") != std::string_view::npos ||
      value.front() == '/' || value.back() == '/' || value.front() == '$')
    return "topic must be a topic without + or #, not starting with / or $ and not ending "
           "with /, not " +
           quoted(value);
  settings.mqtt.topic = std::string(value);
  return std::nullopt;
}

std::optional<std::string> read_mqtt_client_id(std::string_view value, Settings& settings) {
  settings.mqtt.client_id = std::string(value);
  return std::nullopt;
}

std::optional<std::string> read_mqtt_discovery(std::string_view value, Settings& settings) {
  if (value == "homeassistant") {
    settings.mqtt.discovery = true;
  } else if (value == "off") {
    settings.mqtt.discovery = false;
  } else {
    return "discovery must be homeassistant or off, not " + quoted(value);
  }
  return std::nullopt;
}

std::optional<std::string> read_web_listen(std::string_view value, Settings& settings) {
  auto parsed = parse_listen_address(value);
  if (auto* reason = std::get_if<std::string>(&parsed))
    return "listen must be host:port (" + *reason + "), not " + quoted(value);
  settings.web.listen = std::get<ListenAddress>(parsed);
  return std::nullopt;
}

std::optional<std::string> read_web_password_file(std::string_view value, Settings& settings) {
  return read_password_file(value, settings.web.password_file, settings.web.password);
}

std::optional<std::string> read_web_tls_cert(std::string_view value, Settings& settings) {
  if (!value.starts_with('/')) return not_absolute("tls_cert", value);
  settings.web.tls_cert = std::string(value);
  return std::nullopt;
}

// The key is a secret like a password: one that others may read is refused here.
std::optional<std::string> read_web_tls_key(std::string_view value, Settings& settings) {
  const std::string path(value);
  if (!path.starts_with('/')) return not_absolute("tls_key", value);
  unsigned mode = 0;
  if (std::optional<PlatformError> error = file_mode(path, mode))
    return "tls_key " + path + " cannot be read (" + error->reason + ")";
  if ((mode & kGroupAndOthersBits) != 0)
    return "tls_key " + path + " may be read by others than its owner; refused (chmod 600 it)";
  settings.web.tls_key = path;
  return std::nullopt;
}

constexpr std::array kKeyRules{
    KeyRule{"source", "ncid", read_source_ncid},
    KeyRule{"source", "server_log", read_source_server_log},
    KeyRule{"hook", "command", read_hook_command},
    KeyRule{"hook", "timeout", read_hook_timeout},
    KeyRule{"ncid", "listen", read_ncid_listen},
    KeyRule{"mqtt", "broker", read_mqtt_broker},
    KeyRule{"mqtt", "username", read_mqtt_username},
    KeyRule{"mqtt", "password_file", read_mqtt_password_file},
    KeyRule{"mqtt", "tls_ca", read_mqtt_tls_ca},
    KeyRule{"mqtt", "topic", read_mqtt_topic},
    KeyRule{"mqtt", "client_id", read_mqtt_client_id},
    KeyRule{"mqtt", "discovery", read_mqtt_discovery},
    KeyRule{"web", "listen", read_web_listen},
    KeyRule{"web", "password_file", read_web_password_file},
    KeyRule{"web", "tls_cert", read_web_tls_cert},
    KeyRule{"web", "tls_key", read_web_tls_key},
    KeyRule{"block", "withheld", read_block_withheld},
    KeyRule{"block", "only_known", read_block_only_known},
    KeyRule{"block", "offhook", read_block_offhook},
    KeyRule{"block", "onhook", read_block_onhook},
    KeyRule{"block", "offhook_seconds", read_block_offhook_seconds},
};

bool known_section(std::string_view section) {
  return std::any_of(kKeyRules.begin(), kKeyRules.end(),
                     [&](const KeyRule& rule) { return same_letters(rule.section, section); });
}

const KeyRule* rule_for(std::string_view section, std::string_view key) {
  const auto* found = std::find_if(kKeyRules.begin(), kKeyRules.end(), [&](const KeyRule& rule) {
    return same_letters(rule.section, section) && same_letters(rule.key, key);
  });
  return found == kKeyRules.end() ? nullptr : found;
}

struct Parse {
  std::string_view rest;  // the text still to be handed to the library
  int line = 0;           // the line the library has last been given
  const std::string& file;
  LoadedSettings loaded;
  std::set<std::pair<std::string, std::string>> keys_seen;

  void report(std::string reason) { loaded.problems.push_back({file, line, std::move(reason)}); }
};

// What the library skips at the start of a line (isspace's set).
constexpr std::string_view kBlanks = " \t\r\v\f";
// The byte order mark an editor may put before the first line; the library skips it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the first of `chars` stands in `line`, or npos when there is none before an
// inline comment (a ";" after a blank), as the library searches.
std::size_t find_before_comment(std::string_view line, std::string_view chars) {
  bool after_blank = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (chars.find(line[at]) != std::string_view::npos) return at;
    if (after_blank && line[at] == ';') break;
    after_blank = std::isspace(static_cast<unsigned char>(line[at])) != 0;
  }
  return std::string_view::npos;
}

// What the library will make of a line without its leading blanks: nothing (empty
// or a comment), a [section], a key = value (or key: value), or nothing it can
// read, which it would name only when it is the first such line.
enum class LineKind { kNothing, kSection, kSetting, kUnreadable };

LineKind line_kind(std::string_view line) {
  if (line.empty() || line.front() == ';' || line.front() == '#') return LineKind::kNothing;
  if (line.front() == '[') {
    return find_before_comment(line.substr(1), "]") == std::string_view::npos
               ? LineKind::kUnreadable
               : LineKind::kSection;
  }
  return find_before_comment(line, "=:") == std::string_view::npos ? LineKind::kUnreadable
                                                                   : LineKind::kSetting;
}

// The name in a [section] line, as the library takes it (blanks included).
std::string_view section_name(std::string_view line) {
  return line.substr(1, find_before_comment(line.substr(1), "]"));
}

// Reports what is wrong with the line itself; gives false for a line the library
// is to be given as empty.
bool check_line(Parse& parse, std::string_view line) {
  if (line.size() > kLongestLine) {
    parse.report("line longer than " + std::to_string(kLongestLine) + " characters; ignored");
    return false;
  }
  switch (line_kind(line)) {
    case LineKind::kUnreadable:
      parse.report("not a [section] or key = value line; ignored");
      return false;
    case LineKind::kSection:
      if (!known_section(section_name(line))) {
        parse.report("unknown section [" + std::string(section_name(line)) +
                     "]; its keys are ignored");
      }
      return true;
    case LineKind::kNothing:
    case LineKind::kSetting:
      return true;
  }
  return true;
}

// The library's reader: one line of the text each call. Leading blanks are dropped,
// so an indented line is a line of its own rather than the continuation of the
// value above it. Each line is checked here, so that every bad line is reported on
// its own number; the library is given a bad one as empty.
char* next_line(char* buffer, int size, void* stream) {
  auto& parse = *static_cast<Parse*>(stream);
  if (parse.rest.empty()) return nullptr;
  const std::size_t end = parse.rest.find('\n');
  std::string_view line = parse.rest.substr(0, end);
  parse.rest = end == std::string_view::npos ? std::string_view{} : parse.rest.substr(end + 1);
  ++parse.line;
  if (parse.line == 1 && line.starts_with(kByteOrderMark))
    line.remove_prefix(kByteOrderMark.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t first = line.find_first_not_of(kBlanks);
  line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
  if (!check_line(parse, line) || line.size() + 2 > static_cast<std::size_t>(size)) line = {};
  std::copy(line.begin(), line.end(), buffer);
  buffer[line.size()] = '\n';
  buffer[line.size() + 1] = '\0';
  return buffer;
}

int take_key(void* user, const char* section, const char* key, const char* value) {
  auto& parse = *static_cast<Parse*>(user);
  const std::string_view section_name(section);
  if (section_name.empty()) {
    parse.report("key " + quoted(key) + " comes before any [section]; ignored");
    return 1;
  }
  if (!known_section(section_name)) return 1;  // reported on its [section] line
  const KeyRule* rule = rule_for(section_name, key);
  if (rule == nullptr) {
    parse.report("unknown key " + quoted(key) + " in [" + std::string(section_name) + "]; ignored");
    return 1;
  }
  if (!parse.keys_seen.emplace(std::string(rule->section), std::string(rule->key)).second)
    parse.report(quoted(rule->key) + " is set again; this line's value counts");
  if (std::optional<std::string> reason = rule->read(value, parse.loaded.settings))
    parse.report(*reason + "; the setting keeps its earlier value");
  return 1;
}

}  // namespace

std::string SettingsProblem::message() const {
  if (line == 0) return file + ": " + reason;
  return file + ":" + std::to_string(line) + ": " + reason;
}

LoadedSettings parse_settings(std::string_view text, const std::string& file) {
  Parse parse{text, 0, file, {}, {}};
  // Every line the library could not read has been reported and given to it empty.
  ini_parse_stream(next_line, &parse, take_key, &parse);
  return std::move(parse.loaded);
}

LoadedSettings load_settings(const std::string& path) {
  const auto refused = [&path](const std::string& reason) {
    LoadedSettings defaults;
    defaults.problems.push_back({path, 0, reason + "; every setting keeps its default"});
    return defaults;
  };
  // It names the program run for each call: a file that someone else may write is
  // not read at all.
  if (std::optional<PlatformError> untrusted = check_trusted_file(path))
    return refused(untrusted->reason);
  std::string text;
  FileStart start;
  if (std::optional<PlatformError> error =
          read_file_start(path, kLargestSettingsFile, text, start, MissingFile::kIsEmpty)) {
    return refused("cannot be read (" + error->reason + ")");
  }
  if (start.cut) {
    // A device or pipe has no size but what was read: more than the limit.
    const std::string size = start.size > kLargestSettingsFile + 1
                                 ? std::to_string(start.size) + " bytes"
                                 : "more than " + std::to_string(kLargestSettingsFile) + " bytes";
    return refused(size + ", over the limit of " + std::to_string(kLargestSettingsFile) +
                   " bytes (64 KiB); not read");
  }
  return parse_settings(text, path);
}

}  // namespace kestran
