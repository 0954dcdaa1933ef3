// The three text attributes every screen draws with. The configuration derives
// them from its colours and the video mode; the program hands them to the `Ui`.
// A header of its own, without the drawing, so that the configuration can give
// them back without building on the drawing layer.
#pragma once

#include <cstdint>

namespace kestran {

struct Attributes {
  std::uint8_t normal = 0x17;
  std::uint8_t reverse = 0x71;
  std::uint8_t bright = 0x1F;
};

}  // namespace kestran
