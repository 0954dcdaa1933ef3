// The terminal's keyboard: the bytes a terminal sends for its keys, turned into the
// BIOS key codes every screen compares against (scan code times 256 plus character).
//
// libtermkey does the decoding (function and cursor keys in their CSI and SS3 forms,
// the terminal type's own sequences from terminfo, UTF-8, modifier reports, the
// `CSI u` and modifyOtherKeys forms); this class only maps its keys to BIOS codes.
// The decoder never reads a device and never looks at a clock: bytes and the time
// they came are handed in, so a lone ESC, which could be the start of a sequence,
// becomes the Esc key once its wait has run out at a time the caller names, or at
// once when the next read brings a key of its own: Alt is only what the terminal
// sends as one piece (ESC and the key in one read), never an ESC typed before a key.
//
// A typed character is its code page 437 byte with the US keyboard's scan code; one
// that code page 437 cannot show is not passed on as anything else, it is counted as
// rejected so that the caller can ring the bell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_codes.h"

struct TermKey;

namespace kestran {

struct DecodedInput {
  std::vector<KeyCode> keys;    // in the order they were typed
  int rejected_characters = 0;  // typed characters without a code page 437 form
};

class KeyDecoder {
 public:
  // Decodes for the terminal type named (TERM); an unknown type still decodes the
  // common xterm and VT forms.
  explicit KeyDecoder(const std::string& terminal_type);
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Bytes read from the terminal at `now_ms`; the keys they complete.
  DecodedInput push(std::string_view bytes, std::int64_t now_ms);
  // The keys whose wait for further bytes is over at `now_ms` (a lone ESC).
  DecodedInput advance(std::int64_t now_ms);
  // When a partly received sequence must be taken as it stands, if one is pending.
  std::optional<std::int64_t> deadline_ms() const;

 private:
  bool pass_byte(char byte);
  void feed(std::string_view bytes, std::int64_t now_ms, DecodedInput& out);
  void decode_available(DecodedInput& out, std::int64_t now_ms);
  // Whatever waits for more bytes, taken as the keys it stands for now.
  void take_pending_as_typed(DecodedInput& out);
  // Whether libtermkey holds no byte of an unfinished frame.
  bool holds_nothing() const;
  // The next byte begins a key.
  void restart_framing();

  TermKey* termkey_;
  std::optional<std::int64_t> pending_since_ms_;
  bool escape_pending_ = false;  // the last read ended with an ESC still undecided
  // Where the bytes passed on stand in an escape sequence, and whether the rest of
  // a control sequence that is no key is being passed over.
  enum class Sequence : std::uint8_t {
    kKeyStart,
    kEscape,
    kControlSequenceStart,
    kControlSequence
  };
  Sequence sequence_ = Sequence::kKeyStart;
  int sequence_length_ = 0;     // the control sequence's bytes so far
  int parameter_digits_ = 0;    // the digits of its parameter so far
  int utf8_continuations_ = 0;  // the continuation bytes the last lead byte still takes
  int separators_ = 0;          // the control sequence's parameter separators so far
  int mouse_report_bytes_ = 0;  // the bytes a mouse report still takes as they come
  int first_parameter_ = 0;     // the control sequence's first number
  int code_digits_ = 0;         // the digits of its third parameter
  bool dropping_sequence_ = false;
};

}  // namespace kestran
