// The terminal modes that the programs of the resident shell set, followed in the
// bytes they send: the alternate screen, the visible cursor, the application cursor
// keys and keypad, bracketed paste, focus reports and the mouse modes, the scrolling
// region, the character sets (line drawing) and their requests of xterm's
// modifyOtherKeys and of the kitty keyboard protocol. libvterm keeps the screen's cells but not
// these, and the real terminal must be left in them after KESTRAN has drawn over it:
// while a popup is up the programs' bytes go to the shadow screen only, so a mode
// they changed meanwhile reaches the terminal afterwards, as `changes_from` gives it.
//
// Only the control sequences that set these modes are read; everything else is
// passed over. A sequence split between two reads is taken up where it was cut.
// What a program sends is bounded here as a terminal bounds it: a control
// sequence longer than kLongestControlSequence is dropped whole (the bytes up to
// its end are passed over, as xterm does), and only the modes followed are kept.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestran {

// The longest control sequence (its parameter and intermediate bytes) that is
// read; a longer one is dropped.
inline constexpr std::size_t kLongestControlSequence = 4096;

class TerminalModes {
 public:
  void feed(std::string_view bytes);

  bool alternate_screen() const;
  bool cursor_visible() const;
  bool mode_set(int mode) const;
  bool application_keypad() const { return application_keypad_; }

  // The modifyOtherKeys level the programs asked for; 0 when none, or reset.
  int other_keys_level() const { return other_keys_level_; }

  // The kitty keyboard protocol's flags the programs have set (`CSI > flags u`
  // pushed, `CSI < u` popped, `CSI = flags ; mode u`); 0 when none.
  int keyboard_flags() const { return keyboard_flags_; }
  // Whether the programs asked for modified keys to be reported (either way), so
  // that they read the terminal's reports themselves.
  bool asked_for_key_reports() const { return other_keys_level_ > 0 || keyboard_flags_ != 0; }

  // True once after the programs switched modifyOtherKeys off (`CSI > 4 m`, or
  // level 0), so that the session can ask for it again and keep its hot-key.
  bool take_other_keys_reset();

  // The alternate screen's switch that takes a terminal showing `from`'s screen to
  // this one's (empty when both show the same).
  std::string screen_change_from(const TerminalModes& from) const;
  // The scrolling region's setting when it differs from `from`'s (it homes the
  // cursor, so it goes before the screen is drawn).
  std::string region_change_from(const TerminalModes& from) const;
  // The character sets as the programs have them (G0, G1 and which is in use).
  std::string character_sets() const;
  // ASCII in G0 and G0 in use: text written then shows as written.
  static std::string plain_character_set();

  // Every other mode that differs from `from`, as the sequences that set it (a
  // modifyOtherKeys level the programs raised included; one they reset is the
  // session's to ask for again).
  std::string changes_from(const TerminalModes& from) const;

 private:
  enum class Parse { kGround, kEscape, kCsi, kCsiDropped, kCharsetG0, kCharsetG1 };
  void dispatch_csi(char final_byte);
  void set_private_modes(std::string_view parameters, bool set);
  void set_keyboard_flags(std::string_view sequence);

  Parse parse_ = Parse::kGround;
  std::string csi_;
  std::map<int, bool> modes_;  // the DEC private modes followed, by number, once seen
  bool application_keypad_ = false;
  bool other_keys_reset_ = false;
  int other_keys_level_ = 0;
  int keyboard_flags_ = 0;
  std::vector<int> pushed_keyboard_flags_;  // the values a push put aside, bounded
  std::string region_;  // the parameters of the last DECSTBM; empty: the whole screen
  char g0_ = 'B';       // ASCII
  char g1_ = 'B';
  bool shifted_out_ = false;  // G1 in use
};

}  // namespace kestran
