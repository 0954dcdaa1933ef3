// The hot-key in the bytes the user types into the resident session. The terminal
// reports Ctrl+Shift+1 only under xterm's modifyOtherKeys (`CSI 27;6;49~`, or with
// the Shift applied `CSI 27;6;33~`) or the `CSI u` keyboard protocol (`CSI 49;6u`,
// `CSI 33;6u`); a second hot-key, one byte that every terminal can send (Ctrl+]
// unless the environment names another), serves the terminals that cannot.
//
// Each hot-key is taken out of the stream. The terminal reports other modified
// keys in the same forms once the session has asked for the hot-key's; a program
// that never asked for them gets them back as the bytes a terminal sends without
// (Ctrl+B as 0x02, Alt+x as ESC x), and one that asked gets every byte exactly as
// it came. A read that ends part-way into such a sequence keeps that part back
// until the next read shows whether the sequence is completed; a lone ESC is never
// kept back, so the ESC key reaches the shell's program at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestran {

// The environment variable that names the second hot-key.
inline constexpr const char* kHotkeyVariable = "KESTRAN_HOTKEY";
// Ctrl+], the group separator: sent by every terminal, used by few programs.
inline constexpr std::uint8_t kDefaultSecondHotkey = 0x1D;

// The second hot-key this process's environment chooses (KESTRAN_HOTKEY, else
// Ctrl+]), by its name as a user types it ("Ctrl+]", "Ctrl+T"); empty for none.
std::string second_hotkey_name();

// No second hot-key at all.
inline constexpr int kNoSecondHotkey = -1;

// The second hot-key from the environment's value: "^X" or "C-x" for a Ctrl key,
// "0xNN" for a control byte, "none" for no second hot-key (kNoSecondHotkey);
// nothing when the value is not understood (the default then holds).
std::optional<int> second_hotkey_from(std::string_view value);

// What becomes of the terminal's reports of modified keys other than the hot-key.
enum class KeyReports : std::uint8_t {
  kAsTyped,  // the program asked for them (or the popup's keys decode them)
  kLegacy,   // the bytes of the same key without the reports
};

struct FilteredKeys {
  std::string passed;  // the bytes for whoever takes the keys now
  int hotkeys = 0;     // hot-key presses taken out
};

class HotkeyFilter {
 public:
  // `second_hotkey`: a byte, or kNoSecondHotkey.
  explicit HotkeyFilter(int second_hotkey) : second_hotkey_(second_hotkey) {}

  FilteredKeys push(std::string_view bytes, KeyReports reports = KeyReports::kAsTyped);
  // The bytes kept back, given up as typed (no further byte has come).
  std::string flush();
  bool holding() const { return !held_.empty(); }

 private:
  int second_hotkey_;
  std::string held_;
};

}  // namespace kestran
