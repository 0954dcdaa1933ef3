// Following libvterm's parser from outside, erring on "not at rest".
#include "platform/terminal/session_shadow_rest.h"

#include <charconv>

namespace kestran {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';
constexpr char kCancel = '\x18';
constexpr char kSubstitute = '\x1a';
constexpr char kFirstPrintable = ' ';
constexpr char kLastIntermediate = '/';
constexpr char kFirstFinal = '@';
constexpr char kLastFinal = '~';
constexpr char kStringTerminator = '\\';
constexpr int kLeftRightMarginMode = 69;
// The arguments of a control sequence libvterm has room for.
constexpr int kEmulatorArguments = 16;
// Parameters longer than any DECSTBM or DECSET this needs to read.
constexpr std::size_t kLongestParameters = 64;

bool is_intermediate(char byte) {
  return byte >= kFirstPrintable && byte <= kLastIntermediate;
}

bool is_final(char byte) {
  return byte >= kFirstFinal && byte <= kLastFinal;
}

// ESC with one of these opens a string: DCS, SOS, OSC, PM, APC.
bool opens_string(char byte) {
  return byte == 'P' || byte == 'X' || byte == ']' || byte == '^' || byte == '_';
}

// The numbers of a parameter string ("1;25", "?1049;69"), a missing one as 0.
template <typename Each>
void each_number(std::string_view parameters, Each each) {
  while (true) {
    const std::size_t end = parameters.find(';');
    const std::string_view number = parameters.substr(0, end);
    int value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    each(value);
    if (end == std::string_view::npos) return;
    parameters.remove_prefix(end + 1);
  }
}

}  // namespace

bool ShadowRest::follow(char byte) {
  if (byte == kCancel || byte == kSubstitute) {
    parse_ = Parse::kGround;
    return true;
  }
  if (byte == '\0' || byte == '\x7f') return true;
  const bool in_string = parse_ == Parse::kString || parse_ == Parse::kStringEscape;
  if (byte == kEscape) {
    parse_ = in_string ? Parse::kStringEscape : Parse::kEscape;
    csi_.clear();
    csi_separators_ = 0;
    return true;
  }
  if (byte == kBell && in_string) {
    parse_ = Parse::kGround;
    return true;
  }
  // Other C0 controls act wherever they come, and leave the parse as it was.
  if (static_cast<unsigned char>(byte) < static_cast<unsigned char>(kFirstPrintable)) return true;
  switch (parse_) {
    case Parse::kGround:
    case Parse::kString:
      break;
    case Parse::kEscape:
    case Parse::kEscapeIntermediate:
      // libvterm takes '[' and a string's opening byte after intermediates as it
      // takes them after ESC alone.
      if (byte == '[') {
        parse_ = Parse::kCsi;
        csi_too_long_ = false;
        csi_separators_ = 0;
      } else if (opens_string(byte)) {
        parse_ = Parse::kString;
      } else if (is_intermediate(byte)) {
        parse_ = Parse::kEscapeIntermediate;
      } else if (byte >= '0' && byte <= kLastFinal) {
        parse_ = Parse::kGround;  // an escape sequence, or a C1 control
      } else {
        parse_ = Parse::kLost;
      }
      break;
    case Parse::kCsi:
      if (is_final(byte)) {
        dispatch_csi(byte);
        parse_ = Parse::kGround;
      } else if (byte >= kFirstPrintable && byte < kFirstFinal) {
        if (byte == ';' || byte == ':') ++csi_separators_;
        const bool parameter = byte >= '0';
        if (parameter && csi_separators_ >= kEmulatorArguments) return false;
        if (csi_.size() < kLongestParameters) {
          csi_.push_back(byte);
        } else {
          csi_too_long_ = true;
        }
      } else {
        parse_ = Parse::kLost;
      }
      break;
    case Parse::kStringEscape:
      parse_ = byte == kStringTerminator ? Parse::kGround : Parse::kLost;
      break;
    case Parse::kLost:
      // libvterm may be in a control sequence here: a run of parameters is
      // counted all the same.
      if (byte >= '0' && byte < kFirstFinal) {
        if (byte == ';' || byte == ':') ++csi_separators_;
        return csi_separators_ < kEmulatorArguments;
      }
      csi_separators_ = 0;
      break;
  }
  return true;
}

void ShadowRest::dispatch_csi(char final_byte) {
  const std::string_view sequence = csi_;
  const bool plain_numbers = sequence.find_first_not_of("0123456789;") == std::string_view::npos;
  if (final_byte == 'r' && (csi_too_long_ || !plain_numbers)) {
    // With intermediates it is another command; with a leader or sub-parameters
    // perhaps DECSTBM in a form not read here.
    if (sequence.find_first_of(" !\"#$%&'()*+,-./") == std::string_view::npos) {
      region_known_ = false;
    }
  } else if (final_byte == 'r') {
    region_known_ = true;
    region_top_ = 0;
    region_bottom_ = 0;
    int index = 0;
    each_number(sequence, [&](int value) {
      if (index == 0) region_top_ = value;
      if (index == 1) region_bottom_ = value;
      ++index;
    });
  } else if ((final_byte == 'h' || final_byte == 'l') && sequence.starts_with('?')) {
    if (csi_too_long_) {
      left_right_margins_ = true;  // perhaps: it could not be read
      return;
    }
    each_number(sequence.substr(1), [&](int mode) {
      if (mode == kLeftRightMarginMode) left_right_margins_ = final_byte == 'h';
    });
  }
}

bool ShadowRest::at_rest(int rows) const {
  const bool whole_screen =
      region_known_ && region_top_ <= 1 && (region_bottom_ == 0 || region_bottom_ >= rows);
  return parse_ == Parse::kGround && whole_screen && !left_right_margins_;
}

}  // namespace kestran
