// The scan codes of a US PC keyboard, so that a typed character becomes the BIOS
// key code a PC would report for it (scan code times 256 plus character).
#pragma once

#include <cstdint>

#include "platform/key_codes.h"

namespace kestran {

// The key code for a character typed without Ctrl or Alt. Characters that no key of
// a US keyboard produces (code page 437 letters such as é) get scan code 0, as the
// PC's Alt+keypad entry gives them.
KeyCode bios_key_for_character(std::uint8_t character);

// Ctrl with a letter: scan code of the letter, character 1-26.
KeyCode bios_key_for_ctrl_letter(char letter);

// Alt with a letter or digit: scan code of the key, character 0.
KeyCode bios_key_for_alt(char character);

}  // namespace kestran
