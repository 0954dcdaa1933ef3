// The usage screen (no option) and the information screen (/Q): framed tables of
// 69-character lines drawn from column 5, with "[" and "]" switching the blink bit
// on and off so that "PRESS ANY KEY TO CONTINUE" blinks between two blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_directory.h"
#include "ui/ui.h"

namespace kestran {

inline constexpr int kInfoScreenColumn = 5;
inline constexpr int kUsageFirstRow = 2;
inline constexpr int kInformationFirstRow = 1;

// The lines as CP437 bytes, top to bottom.
const std::vector<std::string>& usage_lines();

// What the information screen shows of this run: where the files are and why, and
// the figures measured (empty: could not be measured).
struct InformationFacts {
  std::string directory;
  DirectoryReason reason = DirectoryReason::kWritable;
  std::optional<std::int64_t> memory_kib;
  std::optional<std::int64_t> executable_kib;
  std::string deliveries;       // each delivery's status ("hook on, NCID off")
  std::string settings_status;  // what kestran.conf held that did not count
  std::string second_hotkey;    // "Ctrl+]"; empty: none
  bool man_page = false;        // installed: `man kestran` finds it
};
std::vector<std::string> information_lines(const InformationFacts& facts);

// Draws the lines from `first_row` down in the normal attribute, then waits for a key.
void show_info_table(Ui& ui, const std::vector<std::string>& lines, int first_row);

}  // namespace kestran
