// The terminal's control of the cursor's shape (DECSCUSR, "CSI n SP q"), which
// shows the line editor's insert mode as a block and overwrite as an underline.
// terminfo names it in two extended capabilities, `Ss` (set the style, one
// parameter) and `Se` (back to the terminal's own); terminals of the xterm family
// and a few others that share its sequences have it even where their terminfo
// entry leaves it out. Without it the cursor keeps one shape.
#pragma once

#include <optional>
#include <string>

namespace kestran {

// What the terminal type offers, with `Ss` already expanded for the styles used.
struct CursorShapeFacts {
  std::optional<std::string> set_block;      // Ss with 2, a steady block
  std::optional<std::string> set_underline;  // Ss with 4, a steady underline
  std::optional<std::string> set_default;    // Ss with 0, the terminal's own style
  std::optional<std::string> reset;          // Se
  std::string terminal_type;                 // TERM
};

// The bytes for each shape and for the terminal's own style again.
struct CursorShapeControl {
  std::string block;
  std::string underline;
  std::string reset;
  friend bool operator==(const CursorShapeControl&, const CursorShapeControl&) = default;
};

// terminfo's sequences where it has them, else DECSCUSR itself for the terminal
// types known to follow it; nothing for the rest.
std::optional<CursorShapeControl> cursor_shape_control(const CursorShapeFacts& facts);

}  // namespace kestran
