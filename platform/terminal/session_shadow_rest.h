// Whether the shadow's emulator is at rest: its parser in ground state (no escape,
// control sequence or string begun) and its scrolling region the whole screen,
// with no left and right margins. Only then may the shadow leave out plain text
// that scrolls away before anyone can see it (session_shadow.cpp says when).
//
// It follows the bytes given to libvterm as libvterm's parser reads them (C0
// controls act inside sequences and strings; CAN and SUB cancel; ESC \ or BEL
// end a string), and reads DECSTBM, DECSLRM's mode 69 from them. Where it cannot
// be sure, it says "not at rest": that only costs the shortcut, never a cell.
#pragma once

#include <string>
#include <string_view>

namespace kestran {

class ShadowRest {
 public:
  void follow(std::string_view bytes);
  // After one byte more; the byte's own effect only.
  void follow(char byte);
  bool at_rest(int rows) const;

 private:
  enum class Parse { kGround, kEscape, kEscapeIntermediate, kCsi, kString, kStringEscape, kLost };
  void dispatch_csi(char final_byte);

  Parse parse_ = Parse::kGround;
  std::string csi_;            // a control sequence's parameters and intermediates
  bool csi_too_long_ = false;  // its parameters were cut off
  int region_top_ = 0;         // DECSTBM's parameters; 0: not given
  int region_bottom_ = 0;
  bool region_known_ = true;         // false: a DECSTBM too long to read
  bool left_right_margins_ = false;  // mode 69 set, or perhaps set
};

}  // namespace kestran
