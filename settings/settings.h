// kestran.conf: the settings that kestran.cfg's fixed record has no room for, in an
// INI text file in the program directory. [source] says where calls come from, [block]
// which of them are hung up on before they are logged; each other section belongs to
// one way a logged call leaves the program ([hook], [ncid], [mqtt], [web]); a key is read
// by its row in one table, so a
// new section adds rows there and a member here.
//
// The file is optional: without it every setting keeps its default. A line the
// file cannot mean (an unknown section or key, a bad value, a line that is not
// `[section]` or `key = value`) is reported with the file, the line number and the
// reason, and the rest of the file still counts: a mistake never keeps the
// monitor from starting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_socket.h"

namespace kestran {

inline constexpr std::string_view kSettingsFileName = "kestran.conf";
// A settings file is a few lines; a larger one is refused without being read whole.
inline constexpr std::size_t kLargestSettingsFile = std::size_t{64} * 1024;

// [source]: where calls come from. Without an NCID server's address, the modem.
struct SourceSettings {
  std::optional<ListenAddress> ncid;  // a numeric address: a name's lookup would wait
  bool server_log = false;            // the server's call log asked for (not no_log)
  bool from_ncid() const { return ncid.has_value(); }
};

// [hook]: the user's program run for each logged call.
inline constexpr int kDefaultHookTimeoutSeconds = 10;
inline constexpr int kLongestHookTimeoutSeconds = 3600;

struct HookSettings {
  std::string command;  // an absolute path; empty: no hook
  int timeout_seconds = kDefaultHookTimeoutSeconds;
  bool on() const { return !command.empty(); }
};

// [ncid]: the server that NCID clients connect to; off without a listen address.
struct NcidSettings {
  std::optional<ListenAddress> listen;
  bool on() const { return listen.has_value(); }
};

// [mqtt]: the calls published to an MQTT broker.
inline constexpr std::uint16_t kDefaultMqttPort = 1883;

struct MqttSettings {
  std::string host;  // empty: no MQTT
  int port = kDefaultMqttPort;
  std::string username;
  std::string password_file;  // an absolute path; its first line is the password
  std::string password;       // read from password_file; never reported or shown
  std::string tls_ca;         // a CA certificate file: set, the connection is TLS
  std::string topic;          // empty: "kestran/" and this host's name
  std::string client_id;      // empty: "kestran-" and the topic's last level
  bool discovery = false;     // Home Assistant's discovery documents published
  bool on() const { return !host.empty(); }
};

// [web]: the call log as a web page; off without a listen address. An address
// off the loopback interface is served only with a password (HTTP basic
// authentication), and over HTTPS when both TLS files are set.
struct WebSettings {
  std::optional<ListenAddress> listen;
  std::string password_file;  // an absolute path; its first line is the password
  std::string password;       // read from password_file; never reported or shown
  std::string tls_cert;       // PEM certificate chain; with tls_key: HTTPS only
  std::string tls_key;        // PEM private key, readable by its owner alone
  bool on() const { return listen.has_value(); }
  bool tls() const { return !tls_cert.empty() && !tls_key.empty(); }
};

// [block]: which callers are hung up on, and the modem commands that do it.
inline constexpr int kDefaultOffHookSeconds = 2;
inline constexpr int kLongestOffHookSeconds = 30;

struct BlockSettings {
  bool block_withheld = false;  // withheld = block: private, out-of-area, no number
  bool only_known = false;      // only callers in names.dat ring
  std::string offhook = "ATH1";
  std::string onhook = "ATH0";
  int offhook_seconds = kDefaultOffHookSeconds;
};

struct Settings {
  SourceSettings source;
  HookSettings hook;
  NcidSettings ncid;
  MqttSettings mqtt;
  BlockSettings block;
  WebSettings web;
};

// One line of the file that did not count, or the file itself (line 0).
struct SettingsProblem {
  std::string file;
  int line = 0;
  std::string reason;
  // "kestran.conf:3: reason" (no line number for the file as a whole).
  std::string message() const;
};

struct LoadedSettings {
  Settings settings;
  std::vector<SettingsProblem> problems;
};

// The settings in `text`; `file` names it in the problems.
LoadedSettings parse_settings(std::string_view text, const std::string& file);

// The settings in the file at `path`: the defaults when there is none, and a
// problem (with the defaults) when it cannot be read, is larger than
// `kLargestSettingsFile`, or is not the user's or root's alone (file_trust.h).
LoadedSettings load_settings(const std::string& path);

}  // namespace kestran
