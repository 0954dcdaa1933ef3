// BIOS key codes: scan code times 256 plus character code, compared as 16-bit
// values. These are the codes every screen of the program compares against; the
// terminal's key decoder produces them from what the terminal sends.
#pragma once

#include <cstdint>

namespace kestran {

using KeyCode = std::uint16_t;

inline constexpr KeyCode kKeyEsc = 0x011B;
inline constexpr KeyCode kKeyEnter = 0x1C0D;
inline constexpr KeyCode kKeySpace = 0x3920;
inline constexpr KeyCode kKeyBackspace = 0x0E08;
inline constexpr KeyCode kKeyTab = 0x0F09;
inline constexpr KeyCode kKeyShiftTab = 0x0F00;
inline constexpr KeyCode kKeyF1 = 0x3B00;
inline constexpr KeyCode kKeyF2 = 0x3C00;
inline constexpr KeyCode kKeyF3 = 0x3D00;
inline constexpr KeyCode kKeyF4 = 0x3E00;
inline constexpr KeyCode kKeyF5 = 0x3F00;
inline constexpr KeyCode kKeyF6 = 0x4000;
inline constexpr KeyCode kKeyF7 = 0x4100;
inline constexpr KeyCode kKeyF8 = 0x4200;
inline constexpr KeyCode kKeyF9 = 0x4300;
inline constexpr KeyCode kKeyF10 = 0x4400;
inline constexpr KeyCode kKeyF11 = 0x8500;
inline constexpr KeyCode kKeyF12 = 0x8600;
inline constexpr KeyCode kKeyHome = 0x4700;
inline constexpr KeyCode kKeyUp = 0x4800;
inline constexpr KeyCode kKeyPageUp = 0x4900;
inline constexpr KeyCode kKeyLeft = 0x4B00;
inline constexpr KeyCode kKeyRight = 0x4D00;
inline constexpr KeyCode kKeyEnd = 0x4F00;
inline constexpr KeyCode kKeyDown = 0x5000;
inline constexpr KeyCode kKeyPageDown = 0x5100;
inline constexpr KeyCode kKeyInsert = 0x5200;
inline constexpr KeyCode kKeyDelete = 0x5300;

inline constexpr std::uint8_t key_character(KeyCode key) {
  return static_cast<std::uint8_t>(key & 0xFF);
}
inline constexpr std::uint8_t key_scan_code(KeyCode key) {
  return static_cast<std::uint8_t>(key >> 8);
}

}  // namespace kestran
