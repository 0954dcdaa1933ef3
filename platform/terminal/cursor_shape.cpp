// Choosing the cursor-shape sequences from the terminal's facts.
#include "platform/terminal/cursor_shape.h"

#include <array>
#include <string_view>

namespace kestran {
namespace {

constexpr const char* kSteadyBlock = "\x1b[2 q";
constexpr const char* kSteadyUnderline = "\x1b[4 q";
constexpr const char* kTerminalsOwnStyle = "\x1b[0 q";

// Terminal types whose terminals all take DECSCUSR (xterm also covers the many
// emulators that call themselves xterm-something).
constexpr std::array<std::string_view, 4> kDecscusrFamilies = {"xterm", "tmux", "foot",
                                                               "alacritty"};

bool follows_decscusr(std::string_view terminal_type) {
  for (const std::string_view family : kDecscusrFamilies) {
    if (terminal_type.substr(0, family.size()) == family) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<CursorShapeControl> cursor_shape_control(const CursorShapeFacts& facts) {
  if (facts.set_block && facts.set_underline) {
    return CursorShapeControl{*facts.set_block, *facts.set_underline,
                              facts.reset.value_or(facts.set_default.value_or(kTerminalsOwnStyle))};
  }
  if (follows_decscusr(facts.terminal_type)) {
    return CursorShapeControl{kSteadyBlock, kSteadyUnderline, kTerminalsOwnStyle};
  }
  return std::nullopt;
}

}  // namespace kestran
