// kestran.conf's reader under libFuzzer: arbitrary bytes as the file's text,
// through libinih and the tables of keys. Every problem names the file and a line
// that the text has, and the settings it gives are usable values: a time-out in
// its range, a port a socket can have, a hook named by an absolute path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kestran::LoadedSettings loaded = kestran::parse_settings(text, "kestran.conf");
  const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const kestran::SettingsProblem& problem : loaded.problems) {
    if (problem.file != "kestran.conf" || problem.line < 0 || problem.line > lines) std::abort();
  }
  const kestran::Settings& settings = loaded.settings;
  if (settings.hook.timeout_seconds < 1 ||
      settings.hook.timeout_seconds > kestran::kLongestHookTimeoutSeconds)
    std::abort();
  if (settings.mqtt.on() && (settings.mqtt.port < 1 || settings.mqtt.port > 65535)) std::abort();
  if (settings.hook.on() && !settings.hook.command.starts_with('/')) std::abort();
  return 0;
}
