// Reading the mode-setting sequences (DECSET, DECRST, DECKPAM, DECKPNM, xterm's
// key modifier options) out of a program's output.
#include "platform/terminal/session_modes.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kestran {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kShiftOut = '\x0e';
constexpr char kShiftIn = '\x0f';
constexpr int kCursorVisibleMode = 25;
// The alternate screen's three forms; all of them are one switch here.
constexpr std::array<int, 3> kAlternateScreenModes = {47, 1047, 1049};
constexpr int kAlternateScreenSwitch = 1049;
// The modes put back after a popup: cursor keys, mouse reports (X10, normal,
// button, any motion, UTF-8, SGR, urxvt), focus reports and bracketed paste.
constexpr std::array<int, 10> kRestoredModes = {1,    9,    1000, 1002, 1003,
                                                1004, 1005, 1006, 1015, 2004};
constexpr int kModifyOtherKeysResource = 4;
// The kitty keyboard protocol: how deep its stack of flags goes, and the modes of
// `CSI = flags ; mode u`.
constexpr std::size_t kKeyboardFlagsDepth = 16;
constexpr int kFlagsSet = 1;
constexpr int kFlagsAdded = 2;
constexpr int kFlagsRemoved = 3;
// Between ESC [ and the final byte, the bytes from space to ? are collected, and one from @ to ~
// ends the sequence. Other control bytes in between are skipped without ending it.
constexpr char kLastParameterByte = '?';
constexpr char kFirstFinalByte = '@';
constexpr char kLastFinalByte = '~';
constexpr char kFirstIntermediateByte = ' ';

// The modes kept: any others a program sets need nothing put back.
bool is_followed(int mode) {
  return mode == kCursorVisibleMode ||
         std::find(kAlternateScreenModes.begin(), kAlternateScreenModes.end(), mode) !=
             kAlternateScreenModes.end() ||
         std::find(kRestoredModes.begin(), kRestoredModes.end(), mode) != kRestoredModes.end();
}

std::string private_mode(int mode, bool set) {
  return "\x1b[?" + std::to_string(mode) + (set ? "h" : "l");
}

}  // namespace

// A mode that no program has mentioned counts as reset.
bool TerminalModes::mode_set(int mode) const {
  const auto found = modes_.find(mode);
  return found != modes_.end() && found->second;
}

bool TerminalModes::alternate_screen() const {
  for (const int mode : kAlternateScreenModes) {
    if (mode_set(mode)) return true;
  }
  return false;
}

// Here an unmentioned mode counts as set, the opposite of mode_set, because a terminal starts with
// its cursor shown.
bool TerminalModes::cursor_visible() const {
  const auto found = modes_.find(kCursorVisibleMode);
  return found == modes_.end() || found->second;
}

bool TerminalModes::take_other_keys_reset() {
  const bool reset = other_keys_reset_;
  other_keys_reset_ = false;
  return reset;
}

void TerminalModes::feed(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (parse_ == Parse::kGround) {
      // Text passes by: in it only ESC, SO and SI matter.
      while (at < bytes.size() && bytes[at] != kEscape && bytes[at] != kShiftOut &&
             bytes[at] != kShiftIn) {
        ++at;
      }
      if (at == bytes.size()) return;
    }
    const char byte = bytes[at];
    switch (parse_) {
      case Parse::kGround:
        if (byte == kEscape) {
          parse_ = Parse::kEscape;
        } else if (byte == kShiftOut) {
          shifted_out_ = true;
        } else if (byte == kShiftIn) {
          shifted_out_ = false;
        }
        break;
      case Parse::kCharsetG0:
        g0_ = byte;
        parse_ = Parse::kGround;
        break;
      case Parse::kCharsetG1:
        g1_ = byte;
        parse_ = Parse::kGround;
        break;
      case Parse::kEscape:
        parse_ = Parse::kGround;
        if (byte == '[') {
          parse_ = Parse::kCsi;
          csi_.clear();
        } else if (byte == '=') {
          application_keypad_ = true;
        } else if (byte == '>') {
          application_keypad_ = false;
        } else if (byte == '(') {
          parse_ = Parse::kCharsetG0;
        } else if (byte == ')') {
          parse_ = Parse::kCharsetG1;
        } else if (byte == 'c') {  // a full reset
          *this = TerminalModes{};
        } else if (byte == kEscape) {
          parse_ = Parse::kEscape;
        }
        break;
      case Parse::kCsi:
        if (byte == kEscape) {
          parse_ = Parse::kEscape;
        } else if (byte >= kFirstFinalByte && byte <= kLastFinalByte) {
          dispatch_csi(byte);
          parse_ = Parse::kGround;
        } else if (byte >= kFirstIntermediateByte && byte <= kLastParameterByte) {
          if (csi_.size() < kLongestControlSequence) {
            csi_.push_back(byte);
          } else {
            csi_.clear();
            parse_ = Parse::kCsiDropped;
          }
        }
        break;
      case Parse::kCsiDropped:
        if (byte == kEscape) {
          parse_ = Parse::kEscape;
        } else if (byte >= kFirstFinalByte && byte <= kLastFinalByte) {
          parse_ = Parse::kGround;
        }
        break;
    }
  }
}

void TerminalModes::dispatch_csi(char final_byte) {
  const std::string_view sequence = csi_;
  if (final_byte == 'r' && !sequence.starts_with('?')) {
    region_ = sequence;
  } else if (sequence.starts_with('?') && (final_byte == 'h' || final_byte == 'l')) {
    set_private_modes(sequence.substr(1), final_byte == 'h');
  } else if (final_byte == 'u' && !sequence.empty() &&
             std::string_view(">=<").find(sequence.front()) != std::string_view::npos) {
    set_keyboard_flags(sequence);
  } else if (sequence.starts_with('>') && final_byte == 'm') {
    // `CSI > 4 m` resets the option, `CSI > 4 ; 0 m` switches it off.
    const std::string_view parameters = sequence.substr(1);
    int resource = -1;
    std::from_chars(parameters.data(), parameters.data() + parameters.size(), resource);
    if (resource != kModifyOtherKeysResource) return;
    int level = 0;
    if (const std::size_t separator = parameters.find(';'); separator != std::string_view::npos) {
      std::from_chars(parameters.data() + separator + 1, parameters.data() + parameters.size(),
                      level);
    }
    other_keys_level_ = level;
    if (level == 0) other_keys_reset_ = true;
  }
}

// The kitty protocol's stack of flags: a push keeps the current value aside (as
// deep as the terminals keep it), a pop takes values back, `=` changes the current.
void TerminalModes::set_keyboard_flags(std::string_view sequence) {
  const char kind = sequence.front();
  const std::string_view parameters = sequence.substr(1);
  int first = 0;
  std::from_chars(parameters.data(), parameters.data() + parameters.size(), first);
  if (kind == '>') {
    if (pushed_keyboard_flags_.size() == kKeyboardFlagsDepth)
      pushed_keyboard_flags_.erase(pushed_keyboard_flags_.begin());
    pushed_keyboard_flags_.push_back(keyboard_flags_);
    keyboard_flags_ = first;
  } else if (kind == '<') {
    for (int count = std::max(first, 1); count > 0; --count) {
      keyboard_flags_ = pushed_keyboard_flags_.empty() ? 0 : pushed_keyboard_flags_.back();
      if (!pushed_keyboard_flags_.empty()) pushed_keyboard_flags_.pop_back();
    }
  } else if (kind == '=') {
    int mode = 1;
    if (const std::size_t separator = parameters.find(';'); separator != std::string_view::npos) {
      std::from_chars(parameters.data() + separator + 1, parameters.data() + parameters.size(),
                      mode);
    }
    if (mode == kFlagsSet) keyboard_flags_ = first;
    if (mode == kFlagsAdded) keyboard_flags_ |= first;
    if (mode == kFlagsRemoved) keyboard_flags_ &= ~first;
  }
}

void TerminalModes::set_private_modes(std::string_view parameters, bool set) {
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view number = parameters.substr(0, end);
    int mode = 0;
    const auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), mode);
    if (error == std::errc{} && last == number.data() + number.size() && is_followed(mode))
      modes_[mode] = set;
    if (end == std::string_view::npos) break;
    parameters.remove_prefix(end + 1);
  }
}

std::string TerminalModes::screen_change_from(const TerminalModes& from) const {
  if (alternate_screen() == from.alternate_screen()) return {};
  return private_mode(kAlternateScreenSwitch, alternate_screen());
}

// The regions are compared as the text the program sent. An empty region_ against a set one gives
// ESC [r, which puts the region back to the whole screen.
std::string TerminalModes::region_change_from(const TerminalModes& from) const {
  if (region_ == from.region_) return {};
  return "\x1b[" + region_ + "r";
}

// Gives the full state and not a difference, so it holds whatever sets the terminal has now. With
// line drawing in G0 and G0 in use the result is ESC (0, ESC )B and then shift in.
std::string TerminalModes::character_sets() const {
  std::string sets = "\x1b(";
  sets.push_back(g0_);
  sets += "\x1b)";
  sets.push_back(g1_);
  sets.push_back(shifted_out_ ? kShiftOut : kShiftIn);
  return sets;
}

std::string TerminalModes::plain_character_set() {
  return "\x1b(B\x0f";
}

// This object is the state wanted and `from` the one the terminal is in, so swapping them gives
// the opposite sequences. The cursor's visibility is not among the modes compared; cursor_visible
// reports it.
std::string TerminalModes::changes_from(const TerminalModes& from) const {
  std::string changes;
  for (const int mode : kRestoredModes) {
    if (mode_set(mode) != from.mode_set(mode)) changes += private_mode(mode, mode_set(mode));
  }
  if (application_keypad_ != from.application_keypad_)
    changes += application_keypad_ ? "\x1b=" : "\x1b>";
  if (other_keys_level_ != from.other_keys_level_ && other_keys_level_ != 0)
    changes += "\x1b[>4;" + std::to_string(other_keys_level_) + "m";
  return changes;
}

}  // namespace kestran
