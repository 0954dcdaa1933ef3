// Matching the hot-key's sequences byte by byte, with the part of one that a read
// cut off kept for the next.
#include "platform/terminal/session_hotkey.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace kestran {
namespace {

constexpr std::array<std::string_view, 4> kHotkeySequences = {
    "\x1b[27;6;49~",  // modifyOtherKeys: Ctrl+Shift and the 1 key
    "\x1b[27;6;33~",  // the same with Shift applied to the key: "!"
    "\x1b[49;6u",     // the CSI u form
    "\x1b[33;6u",
};
// A held prefix is at least ESC and "[": a lone ESC is passed on at once.
constexpr std::size_t kShortestHeldPrefix = 2;
constexpr std::uint8_t kControlMask = 0x1F;
constexpr std::uint8_t kLastControl = 0x1F;
constexpr int kHexBase = 16;

bool is_prefix_of_hotkey(std::string_view bytes) {
  for (const std::string_view sequence : kHotkeySequences) {
    if (sequence.starts_with(bytes)) return true;
  }
  return false;
}

// The longest hot-key sequence that starts at `bytes` (0: none).
std::size_t hotkey_at(std::string_view bytes) {
  for (const std::string_view sequence : kHotkeySequences) {
    if (bytes.starts_with(sequence)) return sequence.size();
  }
  return 0;
}

}  // namespace

std::optional<int> second_hotkey_from(std::string_view value) {
  if (value == "none") return kNoSecondHotkey;
  const bool caret = value.size() == 2 && value[0] == '^';
  const bool emacs = value.size() == 3 && (value[0] == 'C' || value[0] == 'c') && value[1] == '-';
  if (caret || emacs) {
    const auto key = static_cast<unsigned char>(value.back());
    const auto upper = static_cast<std::uint8_t>(std::toupper(key));
    if (upper >= '@' && upper <= '_') return upper & kControlMask;
    return std::nullopt;
  }
  if (value.starts_with("0x") || value.starts_with("0X")) {
    const std::string digits(value.substr(2));
    char* end = nullptr;
    const long byte = std::strtol(digits.c_str(), &end, kHexBase);
    if (!digits.empty() && end != nullptr && *end == '\0' && byte >= 1 && byte <= kLastControl)
      return static_cast<int>(byte);
  }
  return std::nullopt;
}

FilteredKeys HotkeyFilter::push(std::string_view bytes) {
  std::string input = std::move(held_);
  held_.clear();
  input.append(bytes);
  FilteredKeys out;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::string_view rest = std::string_view(input).substr(at);
    if (static_cast<std::uint8_t>(rest.front()) == second_hotkey_) {
      ++out.hotkeys;
      ++at;
      continue;
    }
    if (const std::size_t length = hotkey_at(rest); length > 0) {
      ++out.hotkeys;
      at += length;
      continue;
    }
    if (rest.size() >= kShortestHeldPrefix && is_prefix_of_hotkey(rest)) {
      held_ = std::string(rest);
      break;
    }
    out.passed.push_back(rest.front());
    ++at;
  }
  return out;
}

std::string HotkeyFilter::flush() {
  std::string held = std::move(held_);
  held_.clear();
  return held;
}

}  // namespace kestran
