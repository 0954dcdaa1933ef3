// What the command line chose for this run: the run mode, the incoming-call
// window's countdown, the program directory and the paths of the files in it. It
// sits beside the configuration record because every subsystem that reads settings
// reads these too (the receiver tells the resident monitor from the foreground one
// by `run_mode`).
#pragma once

#include <cstdint>
#include <string>

namespace kestran {

enum class RunMode : std::uint16_t {
  kModeNone = 0,
  kModeInstall = 1,
  kModeUninstall = 2,
  kModeForeground = 0x62,
  kModeAlreadyResident = 0x63,
  kModeDone = 0x99,
};

inline constexpr std::int16_t kDefaultPopupSeconds = 120;

struct RunState {
  RunMode run_mode = RunMode::kModeNone;
  std::int16_t popup_seconds = kDefaultPopupSeconds;
  std::string program_directory;
  std::string phone_book_path;
  std::string manual_path;
};

}  // namespace kestran
