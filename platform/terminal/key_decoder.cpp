// libtermkey's keys as BIOS key codes. The tables hold the codes of the PC's
// enhanced keyboard BIOS for the keys without a character (function and cursor keys,
// plain and with Shift, Ctrl or Alt); typed characters go through code page 437 and
// the US keyboard's scan codes.
#include "platform/terminal/key_decoder.h"

#include <termkey.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/us_keyboard.h"

namespace kestran {
namespace {

constexpr int kFunctionKeysPerGroup = 12;

// Scan codes of F1-F12, plain and with Shift, Ctrl and Alt (the character is 0).
constexpr std::array<std::uint8_t, kFunctionKeysPerGroup> kFunctionScan = {
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86};
constexpr std::array<std::uint8_t, kFunctionKeysPerGroup> kShiftFunctionScan = {
    0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88};
constexpr std::array<std::uint8_t, kFunctionKeysPerGroup> kCtrlFunctionScan = {
    0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A};
constexpr std::array<std::uint8_t, kFunctionKeysPerGroup> kAltFunctionScan = {
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C};

// Terminfo numbers the modified function keys of the xterm family on: F13-F24 are
// Shift+F1-F12, F25-F36 Ctrl, F37-F48 Ctrl+Shift, F49-F60 Alt, F61-F63 Alt+Shift.
enum class FunctionGroup : std::uint8_t { kPlain, kShift, kCtrl, kCtrlShift, kAlt, kAltShift };

struct KeyCodes {
  KeyCode plain;
  KeyCode ctrl;
  KeyCode alt;
};

constexpr KeyCode kNoKey = 0;
constexpr char kEscape = '\x1b';
constexpr char kCsiSecondByte = '[';
constexpr char kSs3SecondByte = 'O';

// The keys named by a termkey symbol, with their Ctrl and Alt codes (kNoKey where
// the PC has none).
std::optional<KeyCodes> codes_for_symbol(TermKeySym symbol) {
  switch (symbol) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:
      return KeyCodes{kKeyBackspace, 0x0E7F, 0x0E00};
    case TERMKEY_SYM_TAB:
      return KeyCodes{kKeyTab, 0x9400, 0xA500};
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      return KeyCodes{kKeyEnter, 0x1C0A, 0x1C00};
    case TERMKEY_SYM_ESCAPE:
      return KeyCodes{kKeyEsc, kNoKey, 0x0100};
    case TERMKEY_SYM_SPACE:
      return KeyCodes{kKeySpace, kKeySpace, kKeySpace};
    case TERMKEY_SYM_UP:
      return KeyCodes{kKeyUp, 0x8D00, 0x9800};
    case TERMKEY_SYM_DOWN:
      return KeyCodes{kKeyDown, 0x9100, 0xA000};
    case TERMKEY_SYM_LEFT:
      return KeyCodes{kKeyLeft, 0x7300, 0x9B00};
    case TERMKEY_SYM_RIGHT:
      return KeyCodes{kKeyRight, 0x7400, 0x9D00};
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:  // the VT220 keyboard's Home position, "CSI 1 ~"
      return KeyCodes{kKeyHome, 0x7700, 0x9700};
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:  // the VT220 keyboard's End position, "CSI 4 ~"
      return KeyCodes{kKeyEnd, 0x7500, 0x9F00};
    case TERMKEY_SYM_PAGEUP:
      return KeyCodes{kKeyPageUp, 0x8400, 0x9900};
    case TERMKEY_SYM_PAGEDOWN:
      return KeyCodes{kKeyPageDown, 0x7600, 0xA100};
    case TERMKEY_SYM_INSERT:
      return KeyCodes{kKeyInsert, 0x9200, 0xA200};
    case TERMKEY_SYM_DELETE:
      return KeyCodes{kKeyDelete, 0x9300, 0xA300};
    case TERMKEY_SYM_BEGIN:  // the keypad's 5
      return KeyCodes{0x4C00, 0x8F00, kNoKey};
    default:
      return std::nullopt;
  }
}

// Keypad keys that termkey leaves as symbols, as the characters they type.
std::optional<char> keypad_character(TermKeySym symbol) {
  if (symbol >= TERMKEY_SYM_KP0 && symbol <= TERMKEY_SYM_KP9) {
    return static_cast<char>('0' + (symbol - TERMKEY_SYM_KP0));
  }
  switch (symbol) {
    case TERMKEY_SYM_KPPLUS:
      return '+';
    case TERMKEY_SYM_KPMINUS:
      return '-';
    case TERMKEY_SYM_KPMULT:
      return '*';
    case TERMKEY_SYM_KPDIV:
      return '/';
    case TERMKEY_SYM_KPCOMMA:
      return ',';
    case TERMKEY_SYM_KPPERIOD:
      return '.';
    case TERMKEY_SYM_KPEQUALS:
      return '=';
    default:
      return std::nullopt;
  }
}

void add_symbol(const TermKeyKey& key, DecodedInput& out) {
  if (const std::optional<char> typed = keypad_character(key.code.sym)) {
    out.keys.push_back(bios_key_for_character(static_cast<std::uint8_t>(*typed)));
    return;
  }
  const std::optional<KeyCodes> codes = codes_for_symbol(key.code.sym);
  if (!codes) {
    return;
  }
  const bool shift = (key.modifiers & TERMKEY_KEYMOD_SHIFT) != 0;
  const bool alt = (key.modifiers & TERMKEY_KEYMOD_ALT) != 0;
  const bool ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  if (key.code.sym == TERMKEY_SYM_TAB && shift && !alt && !ctrl) {
    out.keys.push_back(kKeyShiftTab);
    return;
  }
  if (key.code.sym == TERMKEY_SYM_ESCAPE && alt && !ctrl) {
    // Esc pressed twice in quick succession reaches termkey as Alt+Esc.
    out.keys.push_back(kKeyEsc);
    out.keys.push_back(kKeyEsc);
    return;
  }
  KeyCode code = codes->plain;
  if (ctrl && alt) {
    code = kNoKey;
  } else if (ctrl) {
    code = codes->ctrl;
  } else if (alt) {
    code = codes->alt;
  }
  if (code != kNoKey) {
    out.keys.push_back(code);
  }
}

void add_function_key(const TermKeyKey& key, DecodedInput& out) {
  if (key.code.number < 1) {
    return;
  }
  const int index = (key.code.number - 1) % kFunctionKeysPerGroup;
  const int terminfo_group = (key.code.number - 1) / kFunctionKeysPerGroup;
  if (terminfo_group > static_cast<int>(FunctionGroup::kAltShift)) {
    return;
  }
  auto group = static_cast<FunctionGroup>(terminfo_group);
  if (group == FunctionGroup::kPlain) {
    // Keys reported with modifier parameters instead of their own numbers.
    if ((key.modifiers & TERMKEY_KEYMOD_ALT) != 0) {
      group = FunctionGroup::kAlt;
    } else if ((key.modifiers & TERMKEY_KEYMOD_CTRL) != 0) {
      group = FunctionGroup::kCtrl;
    } else if ((key.modifiers & TERMKEY_KEYMOD_SHIFT) != 0) {
      group = FunctionGroup::kShift;
    }
  }
  std::uint8_t scan = 0;
  switch (group) {
    case FunctionGroup::kPlain:
      scan = kFunctionScan[static_cast<std::size_t>(index)];
      break;
    case FunctionGroup::kShift:
      scan = kShiftFunctionScan[static_cast<std::size_t>(index)];
      break;
    case FunctionGroup::kCtrl:
    case FunctionGroup::kCtrlShift:
      scan = kCtrlFunctionScan[static_cast<std::size_t>(index)];
      break;
    case FunctionGroup::kAlt:
    case FunctionGroup::kAltShift:
      scan = kAltFunctionScan[static_cast<std::size_t>(index)];
      break;
  }
  out.keys.push_back(static_cast<KeyCode>(scan << 8));
}

bool is_ascii_letter(long code_point) {
  return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z');
}

bool is_ascii_digit(long code_point) {
  return code_point >= '0' && code_point <= '9';
}

void add_character(const TermKeyKey& key, DecodedInput& out) {
  const long code_point = key.code.codepoint;
  const bool alt = (key.modifiers & TERMKEY_KEYMOD_ALT) != 0;
  const bool ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  if (ctrl && !alt) {
    if (code_point == 'h') {
      out.keys.push_back(kKeyBackspace);  // ^H, what many terminals send for Backspace
    } else if (is_ascii_letter(code_point)) {
      out.keys.push_back(bios_key_for_ctrl_letter(static_cast<char>(code_point)));
    } else if (code_point == ' ') {
      out.keys.push_back(kKeySpace);
    }
    return;  // other Ctrl combinations have no BIOS code
  }
  if (alt && !ctrl) {
    if (is_ascii_letter(code_point) || is_ascii_digit(code_point)) {
      out.keys.push_back(bios_key_for_alt(static_cast<char>(code_point)));
    }
    return;
  }
  if (alt || ctrl) {
    return;
  }
  const std::optional<std::uint8_t> byte =
      code_point < 0 ? std::nullopt : unicode_to_cp437(static_cast<char32_t>(code_point));
  if (!byte) {
    ++out.rejected_characters;
    return;
  }
  out.keys.push_back(bios_key_for_character(*byte));
}

// libtermkey 0.22 leaves the symbol of some reports unset (ESC [ 27 u): only a
// symbol of its table is a key. The value is looked at as the number it is
// stored as, since one outside the table is no value of the type.
bool is_known_symbol(const TermKeyKey& key) {
  static_assert(sizeof(TermKeySym) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &key.code.sym, sizeof value);
  return value > TERMKEY_SYM_NONE && value < TERMKEY_N_SYMS;
}

void add_key(const TermKeyKey& key, DecodedInput& out) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
      add_character(key, out);
      break;
    case TERMKEY_TYPE_FUNCTION:
      add_function_key(key, out);
      break;
    case TERMKEY_TYPE_KEYSYM:
      if (is_known_symbol(key)) add_symbol(key, out);
      break;
    default:
      break;  // mouse, reports and unknown sequences are no keys
  }
}

// The bytes of a control sequence (ECMA-48): parameters, the private markers that
// may open them, intermediates, and the final byte.
constexpr char kFirstPrivateMarker = '<';
constexpr char kLastPrivateMarker = '?';
constexpr char kFirstIntermediate = ' ';
constexpr char kLastIntermediate = '/';

// No key is sent as a longer control sequence. A longer one is dropped before it
// could fill libtermkey's buffer (256 bytes), which it would have to be forced out
// of, out of step with the framing followed here.
constexpr int kLongestKeySequence = 64;
// No key has a parameter of more digits (a code point has 7); libtermkey reads
// a longer one into a long that can overflow, and indexes its tables with it.
constexpr int kLongestParameter = 9;
// libtermkey ends a sequence at any byte of 0x40-0x7F (DEL included).
constexpr unsigned kFirstFinalValue = 0x40;
constexpr unsigned kFirstHighValue = 0x80;
constexpr unsigned kEightBitCsi = 0x9B;
constexpr unsigned kEightBitStringTerminator = 0x9C;
// A mouse report in the X10 form (ESC [ M, with fewer than three parameters)
// takes the three bytes after it as they come.
constexpr char kMouseReportFinal = 'M';
constexpr int kMouseReportBytes = 3;
constexpr int kMostSeparatorsOfAnX10Report = 1;
// A key in xterm's modifyOtherKeys form, ESC [ 27 ; modifiers ; code ~. libtermkey
// 0.22 reads the code without looking whether it was given, from a number never
// set when it was not.
constexpr int kModifiedKeyForm = 27;
constexpr char kModifiedKeyFinal = '~';
constexpr int kSeparatorsBeforeTheCode = 2;
constexpr int kDecimalBase = 10;
constexpr unsigned kFirstUtf8Lead = 0xC0;

// How many continuation bytes libtermkey takes after a UTF-8 lead byte (the old
// five- and six-byte forms included); 0 for a byte that leads nothing.
int utf8_continuations_after(unsigned lead) {
  constexpr std::array<std::pair<unsigned, int>, 5> kLeads = {
      {{0xE0, 1}, {0xF0, 2}, {0xF8, 3}, {0xFC, 4}, {0xFE, 5}}};
  for (const auto& [below, count] : kLeads) {
    if (lead < below) return count;
  }
  return 0;
}

// Which ESC is the Alt key. A terminal sends Alt+x as ESC x in one write, which
// reaches the program in one read; an ESC typed on its own and a key typed after
// it are two writes and two reads, however quickly they follow each other. So an
// ESC that ended the previous read is the Esc key as soon as the next read begins
// with anything but the second byte of a CSI or SS3 sequence ('[' or 'O'): those
// are still joined, because a slow line can split the terminal's own sequence of
// a cursor or function key between reads.
bool continues_escape_sequence(std::string_view bytes) {
  return !bytes.empty() && (bytes.front() == kCsiSecondByte || bytes.front() == kSs3SecondByte);
}

// The bytes with which libtermkey begins a control sequence where it begins a key.
bool may_begin_control_sequence(char byte) {
  return byte == kEscape || static_cast<unsigned char>(byte) == kEightBitCsi;
}

// The byte with which libtermkey ends a string (ESC ], ESC P, 0x90) that it
// takes whole, 8-bit ST. ESC \ ends one too, but there the framing followed here
// reaches a key's start as well. (libtermkey 0.22 does not end one at BEL.)
bool ends_string(char byte) {
  return static_cast<unsigned char>(byte) == kEightBitStringTerminator;
}

}  // namespace

KeyDecoder::KeyDecoder(const std::string& terminal_type)
    : termkey_(termkey_new_abstract(terminal_type.c_str(), TERMKEY_FLAG_NOTERMIOS |
                                                               TERMKEY_FLAG_UTF8 |
                                                               TERMKEY_FLAG_CONVERTKP)) {
  if (termkey_ == nullptr) {
    throw std::runtime_error("libtermkey could not start a decoder");
  }
}

KeyDecoder::~KeyDecoder() {
  termkey_destroy(termkey_);
}

DecodedInput KeyDecoder::push(std::string_view bytes, std::int64_t now_ms) {
  DecodedInput out;
  if (bytes.empty()) {
    return out;
  }
  if (escape_pending_ && !continues_escape_sequence(bytes)) {
    take_pending_as_typed(out);
  }
  escape_pending_ = false;
  // The bytes pass on in runs; a control sequence that no key is sent as stops a
  // run where it turns out to be one.
  std::size_t run_start = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // libtermkey takes a string up to its terminator whole, which can end where
    // the framing followed here sees the middle of a sequence: where libtermkey
    // holds nothing, the next byte begins a key, here too. (Should the string
    // not end, libtermkey takes its bytes as keys, as they are framed here.)
    if (may_begin_control_sequence(bytes[at])) {
      feed(bytes.substr(run_start, at - run_start), now_ms, out);
      run_start = at;
      if (holds_nothing()) restart_framing();
    }
    if (pass_byte(bytes[at])) {
      if (ends_string(bytes[at])) {
        feed(bytes.substr(run_start, at + 1 - run_start), now_ms, out);
        run_start = at + 1;
        if (holds_nothing()) restart_framing();
      }
      continue;
    }
    feed(bytes.substr(run_start, at - run_start), now_ms, out);
    run_start = at + 1;
    // Its start went to libtermkey already: what it holds now is that start alone
    // (the keys before it were decoded), and it goes without a key. (Past the byte
    // that shows a sequence is no key, libtermkey holds nothing of it.)
    TermKeyKey key{};
    while (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
    }
    pending_since_ms_.reset();
  }
  feed(bytes.substr(run_start), now_ms, out);
  escape_pending_ = pending_since_ms_.has_value() && bytes.back() == kEscape;
  return out;
}

bool KeyDecoder::holds_nothing() const {
  return termkey_get_buffer_remaining(termkey_) == termkey_get_buffer_size(termkey_);
}

void KeyDecoder::restart_framing() {
  sequence_ = Sequence::kKeyStart;
  utf8_continuations_ = 0;
  mouse_report_bytes_ = 0;
}

// Follows each byte as libtermkey frames it. Keys are sent as plain control
// sequences (parameters and a final byte); one whose first byte is a private
// marker, or that holds an intermediate byte, is a terminal's report or stray
// output, which libtermkey 0.22 looks up outside its tables (ESC [ ( B ends the
// program), so it is kept from it: false for each of its bytes from the one that
// shows it, as is one too long for a key or with too long a number. libtermkey's framing: a control
// sequence begins with ESC [ or, where a key begins, a lone 0x9B, and runs to the first byte of
// 0x40-0x7F; a UTF-8 lead byte takes the continuation bytes that follow it.
bool KeyDecoder::pass_byte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (dropping_sequence_) {
    if (value >= kFirstFinalValue && value < kFirstHighValue) {
      dropping_sequence_ = false;
      sequence_ = Sequence::kKeyStart;
    }
    return false;
  }
  if (sequence_ == Sequence::kControlSequence || sequence_ == Sequence::kControlSequenceStart) {
    const bool first = sequence_ == Sequence::kControlSequenceStart;
    sequence_ = Sequence::kControlSequence;
    sequence_length_ = first ? 1 : sequence_length_ + 1;
    separators_ = (first ? 0 : separators_) + (byte == ';' ? 1 : 0);
    parameter_digits_ = byte >= '0' && byte <= '9' ? (first ? 0 : parameter_digits_) + 1 : 0;
    if ((first && byte >= kFirstPrivateMarker && byte <= kLastPrivateMarker) ||
        (byte >= kFirstIntermediate && byte <= kLastIntermediate) ||
        sequence_length_ > kLongestKeySequence || parameter_digits_ > kLongestParameter) {
      dropping_sequence_ = true;
      return false;
    }
    if (first) {
      first_parameter_ = 0;
      code_digits_ = 0;
    }
    // Past 27 the number stays past it, however many digits follow.
    if (parameter_digits_ > 0 && separators_ == 0 && first_parameter_ <= kModifiedKeyForm) {
      first_parameter_ = first_parameter_ * kDecimalBase + (byte - '0');
    } else if (parameter_digits_ > 0 && separators_ == kSeparatorsBeforeTheCode) {
      ++code_digits_;
    }
    if (value >= kFirstFinalValue && value < kFirstHighValue) {
      sequence_ = Sequence::kKeyStart;
      if (byte == kMouseReportFinal && separators_ <= kMostSeparatorsOfAnX10Report) {
        mouse_report_bytes_ = kMouseReportBytes;
      }
      // The modifyOtherKeys form without its code is no key.
      if (byte == kModifiedKeyFinal && first_parameter_ == kModifiedKeyForm && code_digits_ == 0) {
        return false;
      }
    }
    return true;
  }
  if (mouse_report_bytes_ > 0) {
    --mouse_report_bytes_;
    return true;
  }
  if (utf8_continuations_ > 0) {
    if (value >= kFirstHighValue && value < kFirstUtf8Lead) {
      --utf8_continuations_;
      return true;
    }
    utf8_continuations_ = 0;  // a broken character ends before this byte
  }
  if (sequence_ == Sequence::kEscape && byte == kCsiSecondByte) {
    sequence_ = Sequence::kControlSequenceStart;
    return true;
  }
  sequence_ = Sequence::kKeyStart;
  if (byte == kEscape) {
    sequence_ = Sequence::kEscape;
  } else if (value == kEightBitCsi) {
    sequence_ = Sequence::kControlSequenceStart;
  } else if (value >= kFirstUtf8Lead) {
    utf8_continuations_ = utf8_continuations_after(value);
  }
  return true;
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms, DecodedInput& out) {
  while (!bytes.empty()) {
    std::size_t taken = termkey_push_bytes(termkey_, bytes.data(), bytes.size());
    // A full buffer takes nothing: libtermkey says so with (size_t)-1.
    if (taken > bytes.size()) taken = 0;
    bytes.remove_prefix(taken);
    decode_available(out, now_ms);
    if (taken == 0 && !bytes.empty()) {
      // The buffer is full of an unfinished sequence: take it as it stands.
      TermKeyKey key{};
      if (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
        add_key(key, out);
      }
      pending_since_ms_.reset();
    }
  }
}

void KeyDecoder::take_pending_as_typed(DecodedInput& out) {
  TermKeyKey key{};
  while (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
    add_key(key, out);
  }
  pending_since_ms_.reset();
  // The next byte begins a key, unless libtermkey still waits for the rest of a
  // mouse report, which it does not take as it stands.
  if (holds_nothing()) restart_framing();
}

DecodedInput KeyDecoder::advance(std::int64_t now_ms) {
  DecodedInput out;
  const std::optional<std::int64_t> deadline = deadline_ms();
  if (!deadline || now_ms < *deadline) {
    return out;
  }
  take_pending_as_typed(out);
  escape_pending_ = false;
  return out;
}

std::optional<std::int64_t> KeyDecoder::deadline_ms() const {
  if (!pending_since_ms_) {
    return std::nullopt;
  }
  return *pending_since_ms_ + termkey_get_waittime(termkey_);
}

void KeyDecoder::decode_available(DecodedInput& out, std::int64_t now_ms) {
  TermKeyKey key{};
  TermKeyResult result = TERMKEY_RES_NONE;
  while ((result = termkey_getkey(termkey_, &key)) == TERMKEY_RES_KEY) {
    add_key(key, out);
  }
  // The wait for the rest of a sequence runs from the last byte received.
  if (result == TERMKEY_RES_AGAIN) {
    pending_since_ms_ = now_ms;
  } else {
    pending_since_ms_.reset();
  }
}

}  // namespace kestran
