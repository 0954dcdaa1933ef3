// Matching the hot-key's sequences byte by byte, with the part of one that a read
// cut off kept for the next.
#include "platform/terminal/session_hotkey.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr std::array<std::string_view, 6> kHotkeySequences = {
    "\x1b[27;6;49~",  // modifyOtherKeys: Ctrl+Shift and the 1 key
    "\x1b[27;6;33~",  // the same with Shift applied to the key: "!"
    "\x1b[27;5;33~",  // ... and left out of the modifiers, as tmux reports it
    "\x1b[49;6u",     // the CSI u form
    "\x1b[33;6u",    "\x1b[33;5u",
};
// A held prefix is at least ESC and "[": a lone ESC is passed on at once.
constexpr std::size_t kShortestHeldPrefix = 2;
constexpr std::uint8_t kControlMask = 0x1F;
constexpr std::uint8_t kLastControl = 0x1F;
constexpr int kHexBase = 16;

// A key report: `CSI 27 ; modifiers ; code ~` (modifyOtherKeys) or
// `CSI code [; modifiers] u`. Its parameters are digits and ";" only, and it is
// never longer than this (larger numbers are no key).
constexpr std::string_view kReportStart = "\x1b[";
constexpr std::string_view kReportParameterBytes = "0123456789;";
constexpr std::size_t kLongestKeyReport = 20;
constexpr int kModifyOtherKeysReport = 27;
constexpr char32_t kLastCodePoint = 0x10FFFF;
// The modifiers' bits, counted from the report's value minus 1.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kControlBit = 4;
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kDelete = 0x7F;

bool is_prefix_of_hotkey(std::string_view bytes) {
  for (const std::string_view sequence : kHotkeySequences) {
    if (sequence.starts_with(bytes)) return true;
  }
  return false;
}

// Whether `bytes` may still become a key report.
bool is_prefix_of_key_report(std::string_view bytes) {
  return bytes.starts_with(kReportStart) && bytes.size() < kLongestKeyReport &&
         bytes.find_first_not_of(kReportParameterBytes, kReportStart.size()) ==
             std::string_view::npos;
}

struct KeyReport {
  std::size_t length = 0;
  int modifiers = 1;  // 1: none
  char32_t code = 0;
};

// The key report `bytes` starts with, if it is one.
std::optional<KeyReport> key_report_at(std::string_view bytes) {
  if (!bytes.starts_with(kReportStart)) return std::nullopt;
  const std::size_t end = bytes.find_first_not_of(kReportParameterBytes, kReportStart.size());
  if (end == std::string_view::npos || end >= kLongestKeyReport) return std::nullopt;
  std::string_view parameters = bytes.substr(kReportStart.size(), end - kReportStart.size());
  std::array<int, 3> numbers{};
  std::size_t count = 0;
  for (bool more = true; more; ++count) {
    if (count == numbers.size()) return std::nullopt;
    const std::size_t separator = parameters.find(';');
    const std::string_view field = parameters.substr(0, separator);
    const auto [last, error] =
        std::from_chars(field.data(), field.data() + field.size(), numbers[count]);
    if (field.empty() || error != std::errc{} || last != field.data() + field.size())
      return std::nullopt;
    more = separator != std::string_view::npos;
    if (more) parameters.remove_prefix(separator + 1);
  }
  KeyReport report{end + 1, 1, 0};
  if (bytes[end] == 'u' && count <= 2) {
    report.code = static_cast<char32_t>(numbers[0]);
    if (count == 2) report.modifiers = numbers[1];
  } else if (bytes[end] == '~' && count == 3 && numbers[0] == kModifyOtherKeysReport) {
    report.modifiers = numbers[1];
    report.code = static_cast<char32_t>(numbers[2]);
  } else {
    return std::nullopt;
  }
  if (report.modifiers < 1 || report.code > kLastCodePoint) return std::nullopt;
  return report;
}

// The control byte Ctrl gives the key, as xterm sends it without key reports.
std::optional<std::uint8_t> control_byte(char32_t code) {
  if ((code >= 'a' && code <= 'z') || (code >= '@' && code <= '_'))
    return static_cast<std::uint8_t>(code & kControlMask);
  switch (code) {
    case ' ':
    case '2':
      return 0;
    case '3':
      return kEscape;
    case '4':
      return '\\' & kControlMask;
    case '5':
      return ']' & kControlMask;
    case '6':
    case '~':
      return '^' & kControlMask;
    case '7':
    case '/':
      return '_' & kControlMask;
    case '8':
    case '?':
      return kDelete;
    default:
      return std::nullopt;
  }
}

// The bytes a terminal sends for the reported key when it reports no modifiers of
// its own: Alt as an ESC before the key, Ctrl as the control byte where there is
// one (else the key alone), Shift on a letter as the capital.
std::string legacy_bytes(const KeyReport& report) {
  const int bits = report.modifiers - 1;
  std::string out;
  if ((bits & kAltBit) != 0) out.push_back(static_cast<char>(kEscape));
  char32_t code = report.code;
  if ((bits & kControlBit) != 0) {
    if (const std::optional<std::uint8_t> control = control_byte(code)) {
      out.push_back(static_cast<char>(*control));
      return out;
    }
  }
  if ((bits & kShiftBit) != 0 && code >= 'a' && code <= 'z') code -= 'a' - 'A';
  append_utf8(out, code);
  return out;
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

std::string second_hotkey_name() {
  int byte = kDefaultSecondHotkey;
  if (const char* chosen = std::getenv(kHotkeyVariable); chosen != nullptr) {
    byte = second_hotkey_from(chosen).value_or(byte);
  }
  if (byte == kNoSecondHotkey) return {};
  return std::string("Ctrl+") + static_cast<char>(byte + '@');
}

FilteredKeys HotkeyFilter::push(std::string_view bytes, KeyReports reports) {
  std::string input = std::move(held_);
  held_.clear();
  input.append(bytes);
  const bool legacy = reports == KeyReports::kLegacy;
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
    if (rest.size() >= kShortestHeldPrefix &&
        (is_prefix_of_hotkey(rest) || (legacy && is_prefix_of_key_report(rest)))) {
      held_ = std::string(rest);
      break;
    }
    if (const std::optional<KeyReport> report = legacy ? key_report_at(rest) : std::nullopt) {
      out.passed += legacy_bytes(*report);
      at += report->length;
      continue;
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
