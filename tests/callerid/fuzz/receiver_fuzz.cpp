// The receiver under libFuzzer: arbitrary bytes arrive from the modem and go
// through receiver_poll on the simulated PC, windows, phone book lookups and call
// log writes included, while AddressSanitizer and UndefinedBehaviorSanitizer watch
// every buffer.
//
// The input's first byte picks the configuration (names from the modem or the
// book, modem dates and times, the ringer, the resident setting, a text or a
// graphics screen, an empty header, a return from Windows on the first run), the second the
// window's countdown (0-3 seconds, so that no window waits long); the rest is the modem's bytes, in
// chunks that arrive 400 ms apart so that lines straddle runs and windows. ESC is pressed now and
// then. Everything happens on the virtual clock, so a run never waits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "callerid/receiver.h"
#include "callerid/receiver_state.h"
#include "config/configuration.h"
#include "platform/sim/simulated_pc.h"
#include "tests/support/receiver_seam.h"

namespace kestran {
namespace {

constexpr std::size_t kChunkBytes = 32;
constexpr std::int64_t kChunkIntervalMs = 400;
constexpr std::int64_t kEscIntervalMs = 2500;
constexpr std::int64_t kSettleMs = 5000;
constexpr int kPollIntervalMs = 50;

enum ConfigBits : std::uint8_t {
  kNamesFromModem = 1 << 0,
  kModemDateAndTime = 1 << 1,
  kRinger = 1 << 2,
  kResident = 1 << 3,
  kGraphicsScreen = 1 << 4,
  kEmptyNumberHeader = 1 << 5,
  kZeroNameHeader = 1 << 6,
  kBackFromWindows = 1 << 7,
};

template <std::size_t N>
void set_field(char (&field)[N], std::string_view text) {
  std::string_view cut = text.substr(0, N - 1);
  std::fill(field, field + N, '\0');
  std::copy(cut.begin(), cut.end(), field);
}

// One directory per fuzzing process, with a phone book of plain, wildcard, short
// and over-long lines; the call log in it is removed after every input.
const std::filesystem::path& work_directory() {
  static const std::filesystem::path directory = [] {
    const auto path =
        std::filesystem::temp_directory_path() / ("kestran-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::ofstream(path / "names.dat", std::ios::binary)
        << "5551234567,JOHN SMITH\r\n555???????,AREA 555\n?,SHORT\n1\n,\n"
        << std::string(120, '9') << "," << std::string(90, 'N')
        << "\n\x80\xFF,\x1B[2J\r\nLAST,NO LINE FEED";
    return path;
  }();
  return directory;
}

void run_one(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::uint8_t bits = data[0];
  const auto countdown = static_cast<std::int16_t>(data[1] % 4);
  const std::string_view modem(reinterpret_cast<const char*>(data + 2), size - 2);

  SimulatedPc pc;
  Ui ui(pc.platform());
  Configuration config;
  RunState run;
  config.record = default_config_record();
  config.log_file_path = (work_directory() / "CALLER.LOG").string();
  run.phone_book_path = (work_directory() / "names.dat").string();
  run.run_mode = (bits & kResident) != 0 ? RunMode::kModeInstall : RunMode::kModeForeground;
  run.popup_seconds = countdown;
  if ((bits & kNamesFromModem) != 0) set_field(config.record.name_header, "NAME =");
  if ((bits & kZeroNameHeader) != 0) set_field(config.record.name_header, "0");
  if ((bits & kModemDateAndTime) != 0) {
    set_field(config.record.date_header, "DATE =");
    set_field(config.record.time_header, "TIME =");
  }
  if ((bits & kEmptyNumberHeader) != 0) set_field(config.record.number_header, "");
  config.record.ringer = (bits & kRinger) != 0 ? 1 : 0;
  if ((bits & kGraphicsScreen) != 0) pc.set_video_mode(kVideoModeTooSmall);

  pc.serial().com_open(PortRecord{});
  std::int64_t last_arrival = 0;
  for (std::size_t offset = 0; offset < modem.size(); offset += kChunkBytes) {
    last_arrival = static_cast<std::int64_t>(offset / kChunkBytes) * kChunkIntervalMs;
    pc.serial().deliver(modem.substr(offset, kChunkBytes), last_arrival);
  }
  const std::int64_t end_ms = last_arrival + kSettleMs;
  for (std::int64_t at = kEscIntervalMs; at < end_ms; at += kEscIntervalMs) pc.press(kKeyEsc, at);

  if ((bits & kBackFromWindows) != 0) {
    // The re-initialisation's box waits for a key; it gets its own.
    pc.dos().windows_active = true;
    pc.dos().shell_current = true;
    pc.press(kKeySpace, 0);
  }

  ReceiverState state(ui, config, run, pc.platform());
  bool first_run = true;
  while (pc.now_ms() < end_ms) {
    receiver_poll(state);
    if (first_run) {
      pc.dos().windows_active = false;
      pc.dos().shell_current = false;
      first_run = false;
    }
    // Keys outside a window are the monitor's; they are taken so that time moves on.
    while (pc.key_ready()) pc.take_key();
    if (ReceiverSeam::data(state).line.length > kLineCapacity || state.showing_windows())
      std::abort();
    pc.wait_for_input(kPollIntervalMs);
  }
  std::filesystem::remove(config.log_file_path);
}

}  // namespace
}  // namespace kestran

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestran::run_one(data, size);
  return 0;
}
