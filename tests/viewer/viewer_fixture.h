// A viewer on the simulated PC, over a program directory of its own in a temporary
// folder. Keys are pressed one a second, and the screen is kept as it stood each
// time the viewer waited, so a test can read what the user saw when pressing each
// key as well as what is left on the screen at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/run_state.h"
#include "platform/cp437.h"
#include "platform/sim/simulated_pc.h"
#include "tests/support/screen_dump.h"
#include "ui/ui.h"
#include "viewer/viewer.h"

namespace kestran {

inline constexpr std::uint8_t kNormal = 0x17;
inline constexpr std::uint8_t kReverse = 0xF1;  // with blink, unlike the title attribute
inline constexpr std::uint8_t kBright = 0x1F;
inline constexpr std::uint8_t kTitle = 0x71;  // the normal attribute's halves exchanged
inline constexpr char kBlock = static_cast<char>(cp437::kFullBlock);
inline constexpr char kRightArrow = static_cast<char>(cp437::kRightArrow);
inline constexpr char kLeftArrow = static_cast<char>(cp437::kLeftArrow);

// A call log line as the receiver writes it, without its CR LF: the name says which.
inline std::string call_line(int record) {
  char line[80];
  std::snprintf(line, sizeof line, "03/21/95    02:30pm     555-123-%04d     CALLER %d",
                record % 10000, record);
  return line;
}

// A call log of `records` lines, each ended by CR LF.
inline std::string call_log(int records) {
  std::string log;
  for (int i = 0; i < records; ++i) log += call_line(i) + "\r\n";
  return log;
}

class ViewerTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kKeyGapMs = 1000;

  ViewerTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestran-viewer-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    directory = pattern;
    run.program_directory = directory;
    run.manual_path = directory + "/manual.doc";
    log_path = directory + "/CALLER.LOG";
    ui.attributes = {kNormal, kReverse, kBright};
    pc.add_input_source([this]() -> std::optional<std::int64_t> {
      seen.emplace_back(pc.now_ms(), pc.screen());
      return std::nullopt;
    });
  }
  ~ViewerTest() override { std::filesystem::remove_all(directory); }

  static void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Presses the keys one a second, the first a second from now.
  void press(std::initializer_list<KeyCode> keys) {
    for (const KeyCode key : keys) {
      next_key_ms_ += kKeyGapMs;
      key_times_.push_back(next_key_ms_);
      pc.press(key, next_key_ms_);
    }
  }

  std::size_t keys_pressed() const { return key_times_.size(); }

  // The screen as it stood when the user pressed key number `key` (from 0).
  const TextScreen& screen_at_key(std::size_t key) const {
    const TextScreen* last = nullptr;
    for (const auto& [at_ms, screen] : seen) {
      if (at_ms < key_times_.at(key)) last = &screen;
    }
    if (last == nullptr) throw std::logic_error("the viewer never waited for that key");
    return *last;
  }

  static std::string text(const TextScreen& screen, int column, int row, int length) {
    std::string result;
    for (int i = 0; i < length; ++i)
      result.push_back(static_cast<char>(screen.at(column + i, row).character));
    return result;
  }
  static std::uint8_t attribute(const TextScreen& screen, int column, int row) {
    return screen.at(column, row).attribute;
  }
  // The record number shown on a text row of the call log ("" when none).
  static std::string record_on_row(const TextScreen& screen, int row) {
    const std::string number = text(screen, 2, row, 6);
    return number == "      " ? "" : number;
  }
  std::string text_now(int column, int row, int length) {
    return text(pc.screen(), column, row, length);
  }

  std::string directory;
  std::string log_path;
  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  Ui ui{pc.platform()};
  RunState run;
  Viewer viewer{ui, run};
  std::vector<std::pair<std::int64_t, TextScreen>> seen;

 private:
  std::int64_t next_key_ms_ = 0;
  std::vector<std::int64_t> key_times_;
};

}  // namespace kestran
