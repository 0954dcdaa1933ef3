// Scan code table of the US PC keyboard's typing keys.
#include "platform/us_keyboard.h"

#include <array>
#include <cctype>

namespace kestran {
namespace {

// Scan code by ASCII character, 0 where no key types it.
constexpr std::array<std::uint8_t, 128> kScanCodes = [] {
  std::array<std::uint8_t, 128> table{};
  // The two tables run in step: the same position in both is one key, unshifted and shifted, so
  // paired rows need equal lengths. Scan codes rise by one along a row: "e", at index 2 of the
  // second row, gets 0x10 + 2 = 0x12.
  constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  constexpr const char* kShiftedRows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                          "|ZXCVBNM<>?"};
  constexpr std::uint8_t kFirstScan[] = {0x02, 0x10, 0x1E, 0x2B};
  for (int row = 0; row < 4; ++row) {
    for (int i = 0; kRows[row][i] != '\0'; ++i) {
      // The "`" key (0x29) sits apart from its row.
      std::uint8_t scan = static_cast<std::uint8_t>(kFirstScan[row] + i);
      if (row == 2 && i == 11) scan = 0x29;
      table[static_cast<unsigned char>(kRows[row][i])] = scan;
      table[static_cast<unsigned char>(kShiftedRows[row][i])] = scan;
    }
  }
  table[' '] = 0x39;
  table['\r'] = 0x1C;
  table['\t'] = 0x0F;
  table[0x08] = 0x0E;
  table[0x1B] = 0x01;
  return table;
}();

}  // namespace

KeyCode bios_key_for_character(std::uint8_t character) {
  // Characters from 128 up lie outside the table and take scan code 0. "a" gives 0x1E61 and "A"
  // 0x1E41.
  const std::uint8_t scan = character < kScanCodes.size() ? kScanCodes[character] : 0;
  return static_cast<KeyCode>(scan << 8 | character);
}

KeyCode bios_key_for_ctrl_letter(char letter) {
  // Either case gives the same code: "C" becomes "c", scan code 0x2E, character 3, so 0x2E03. The
  // argument must be a letter.
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  const std::uint8_t scan = kScanCodes[static_cast<unsigned char>(lower)];
  return static_cast<KeyCode>(scan << 8 | (lower - 'a' + 1));
}

KeyCode bios_key_for_alt(char character) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  // The mask keeps the index inside the 128 entries.
  return static_cast<KeyCode>(kScanCodes[static_cast<unsigned char>(lower) & 0x7F] << 8);
}

}  // namespace kestran
