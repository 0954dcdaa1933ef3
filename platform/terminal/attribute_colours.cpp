// Attribute bytes to colour pairs and video attributes.
//
// Pairs are numbered background * colours + (foreground XOR 7), so that grey on
// black, the PC's default attribute 0x07, is pair 0: the one pair curses keeps for
// itself and the renderer sets through assume_default_colors.
#include "platform/terminal/attribute_colours.h"

#include <array>

namespace kestran {
namespace {

constexpr int kBasicColours = 8;
constexpr int kAllColours = 16;
constexpr int kBackgroundCount = 8;  // bits 4-6; bit 7 is blink
constexpr int kPairZeroForeground = 7;
constexpr std::uint8_t kForegroundMask = 0x0F;
constexpr std::uint8_t kIntensityBit = 0x08;
constexpr std::uint8_t kBasicColourMask = 0x07;
constexpr int kBackgroundShift = 4;
constexpr std::uint8_t kBlinkBit = 0x80;

constexpr std::array<int, kBasicColours> kAnsiForPc = {0, 4, 2, 6, 1, 5, 3, 7};

// How light each PC colour looks (luma of the CGA palette, 0-255), to tell on a
// terminal without colours whether a cell is dark on light.
constexpr std::array<int, kAllColours> kLightness = {0,  19,  100, 119, 51,  70,  101, 170,
                                                     85, 104, 185, 204, 136, 155, 236, 255};

int colours_of(ColourDepth depth) {
  return depth == ColourDepth::kSixteen ? kAllColours : kBasicColours;
}

}  // namespace

int ansi_colour(int pc_colour) {
  return kAnsiForPc[static_cast<std::size_t>(pc_colour & kBasicColourMask)];
}

ColourDepth colour_depth_for(int colours, int colour_pairs) {
  if (colours >= kAllColours && colour_pairs >= kAllColours * kBackgroundCount) {
    return ColourDepth::kSixteen;
  }
  if (colours >= kBasicColours && colour_pairs >= kBasicColours * kBackgroundCount) {
    return ColourDepth::kEight;
  }
  return ColourDepth::kNone;
}

int colour_pairs_used(ColourDepth depth) {
  return depth == ColourDepth::kNone ? 0 : colours_of(depth) * kBackgroundCount;
}

PairColours pair_colours(int pair, ColourDepth depth) {
  const int colours = colours_of(depth);
  const int foreground = (pair % colours) ^ kPairZeroForeground;
  const int bright = (foreground & kIntensityBit) != 0 ? kBasicColours : 0;
  return {ansi_colour(foreground) + bright, ansi_colour(pair / colours)};
}

CellStyle cell_style(std::uint8_t attribute, ColourDepth depth) {
  const int foreground = attribute & kForegroundMask;
  const int background = (attribute >> kBackgroundShift) & kBasicColourMask;
  const bool bright = (attribute & kIntensityBit) != 0;
  CellStyle style;
  style.blink = (attribute & kBlinkBit) != 0;
  switch (depth) {
    case ColourDepth::kSixteen:
      style.pair = background * kAllColours + (foreground ^ kPairZeroForeground);
      break;
    case ColourDepth::kEight:
      style.pair =
          background * kBasicColours + ((foreground & kBasicColourMask) ^ kPairZeroForeground);
      style.bold = bright;
      break;
    case ColourDepth::kNone:
      style.reverse = kLightness[static_cast<std::size_t>(background)] >
                      kLightness[static_cast<std::size_t>(foreground)];
      // The monochrome display's intensity: 0x0F stands out from 0x07.
      style.bold = bright;
      break;
  }
  return style;
}

}  // namespace kestran
