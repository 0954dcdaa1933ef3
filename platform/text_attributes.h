// The three text attributes every screen draws with: bytes of the cells of the
// screen (platform/screen.h). The configuration derives them from its colours and
// the video mode; the program hands them to the `Ui`, which draws with them.
#pragma once

#include <cstdint>

namespace kestran {

struct Attributes {
  std::uint8_t normal = 0x17;
  std::uint8_t reverse = 0x71;
  std::uint8_t bright = 0x1F;
};

}  // namespace kestran
