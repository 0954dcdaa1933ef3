// What of the programs' output reaches the shadow's emulator, and whether it is at
// rest: its parser in ground state (no escape,
// control sequence or string begun) and its scrolling region the whole screen,
// with no left and right margins. Only then may the shadow leave out plain text
// that scrolls away before anyone can see it (session_shadow.cpp says when).
//
// It follows the bytes given to libvterm as libvterm's parser reads them (C0
// controls act inside sequences and strings; CAN and SUB cancel; ESC \ or BEL
// end a string), and reads DECSTBM, DECSLRM's mode 69 from them. Where it cannot
// be sure, it says "not at rest": that only costs the shortcut, never a cell.
//
// libvterm 0.1.4 keeps a control sequence's arguments in an array of 16 and
// writes past it for every further one, so the parameters beyond the 16th
// argument are withheld from it: the command acts on its first 16, as a terminal
// with that limit takes it. (Where the parse is lost, any run of parameter bytes
// is counted so.)
#pragma once

#include <string>
#include <string_view>

namespace kestran {

class ShadowRest {
 public:
  // After one byte more; false for a byte that must not reach the emulator.
  bool follow(char byte);
  bool at_rest(int rows) const;

 private:
  enum class Parse { kGround, kEscape, kEscapeIntermediate, kCsi, kString, kStringEscape, kLost };
  void dispatch_csi(char final_byte);

  Parse parse_ = Parse::kGround;
  std::string csi_;            // a control sequence's parameters and intermediates
  bool csi_too_long_ = false;  // its parameters were cut off
  int csi_separators_ = 0;     // its arguments so far, less one
  int region_top_ = 0;         // DECSTBM's parameters; 0: not given
  int region_bottom_ = 0;
  bool region_known_ = true;         // false: a DECSTBM too long to read
  bool left_right_margins_ = false;  // mode 69 set, or perhaps set
};

}  // namespace kestran
