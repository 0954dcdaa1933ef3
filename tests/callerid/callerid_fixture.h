// The Caller-ID path on a simulated PC: a receiver with the default configuration
// in a program directory of its own (call log and names.dat in it), the serial port
// open, and the local time set to 21 March 1995, 14:30. Tests script modem bytes
// and keys on the virtual clock and read the screen, the sounds, the bytes sent and
// the call log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "callerid/receiver.h"
#include "callerid/receiver_state.h"
#include "config/configuration.h"
#include "platform/sim/simulated_pc.h"
#include "tests/support/screen_dump.h"

namespace kestran {

// The attributes the default colours give (white on blue).
inline constexpr std::uint8_t kNormal = 0x17;
inline constexpr std::uint8_t kBright = 0x1F;
inline constexpr std::uint8_t kReverse = 0x71;

inline constexpr LocalDateTime kMarch21At1430{1995, 3, 21, 14, 30, 0};

template <std::size_t N>
void set_field(char (&field)[N], std::string_view text) {
  std::fill(std::begin(field), std::end(field), '\0');
  std::copy_n(text.begin(), std::min(text.size(), N - 1), field);
}

class CallerIdTest : public ::testing::Test {
 protected:
  CallerIdTest() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    directory_ = std::filesystem::temp_directory_path() /
                 ("kestran-callerid-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);

    config.record = default_config_record();
    config.log_file_path = (directory_ / "CALLER.LOG").string();
    run.run_mode = RunMode::kModeForeground;
    run.phone_book_path = (directory_ / "names.dat").string();
    pc.set_local_time(kMarch21At1430);
    pc.serial().com_open(PortRecord{});
  }
  ~CallerIdTest() override { std::filesystem::remove_all(directory_); }

  void poll() { receiver_poll(state); }
  void deliver(std::string_view bytes, std::int64_t at_ms = 0) {
    pc.serial().deliver(bytes, at_ms);
  }

  std::string log_contents() const { return file_contents(config.log_file_path); }
  bool log_exists() const { return std::filesystem::exists(config.log_file_path); }
  void write_phone_book(std::string_view bytes) const {
    std::ofstream(run.phone_book_path, std::ios::binary) << bytes;
  }
  static std::string file_contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // Calls `look` once, at the first wait of the program at or after `at_ms`.
  void at_moment(std::int64_t at_ms, std::function<void()> look) {
    auto done = std::make_shared<bool>(false);
    pc.add_input_source(
        [this, at_ms, look = std::move(look), done]() -> std::optional<std::int64_t> {
          if (*done) return std::nullopt;
          if (pc.now_ms() < at_ms) return at_ms;
          *done = true;
          look();
          return std::nullopt;
        });
  }
  // The screen as it is at the first wait at or after `at_ms`.
  std::shared_ptr<TextScreen> screen_at(std::int64_t at_ms) {
    auto seen = std::make_shared<TextScreen>();
    at_moment(at_ms, [this, seen] { *seen = pc.screen(); });
    return seen;
  }

  // A screen the user had before the program drew over it.
  void fill_user_screen() {
    for (std::size_t i = 0; i < pc.screen().cells.size(); ++i) {
      pc.screen().cells[i] = Cell{static_cast<std::uint8_t>('a' + i % 26), 0x07};
    }
  }

  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  Ui ui{pc.platform()};
  Configuration config;
  RunState run;
  ReceiverState state{ui, config, run, pc.platform()};
  // The receiver runs in the background of every wait, as under the monitor.
  ReceiverTask receiver_task{state};
  EventLoop::Registration receiving{ui.event_loop(), receiver_task};

 private:
  std::filesystem::path directory_;
};

// The characters of a row span of a screen, as CP437 bytes.
inline std::string text_of(const TextScreen& screen, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i)
    text.push_back(static_cast<char>(screen.at(column + i, row).character));
  return text;
}

}  // namespace kestran
