// The call record: what the modem has told about the call being received, and the
// count of calls since the receiver's first run. The receiver and the window's poll
// fill it with the raw texts after the headers, `complete_call` turns them into
// their stored forms, the window shows them and the call log gets them.
//
// Every text lives in a fixed field of its own capacity plus a terminating zero. A
// value longer than its field is cut to the capacity when it is stored; a zero byte
// in a value ends it there, as it would end the zero-terminated field. Every other
// control byte (below 32, and 127) is stored as "?": the texts come from the modem
// and from names.dat, and go to the screen and into a log that is read with `cat`,
// where an escape sequence would be obeyed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestran {

template <std::size_t Capacity>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  void assign(std::string_view text) {
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    length_ = text.size() < Capacity ? text.size() : Capacity;
    // Copied, then changed in place: GCC 12's -O3 vectoriser otherwise warns of a
    // write past the array in a loop tail that cannot run.
    text.copy(chars_.data(), length_);
    for (std::size_t i = 0; i < length_; ++i) chars_[i] = shown_form(chars_[i]);
    chars_[length_] = '\0';
  }
  void clear() { assign({}); }

  std::string_view view() const { return {chars_.data(), length_}; }
  // Without the blanks that pad the field in the log ("07:41am ") or stand around
  // it: the field as every delivery of the call sends it.
  std::string_view trimmed() const {
    const std::string_view text = view();
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  static constexpr unsigned char kFirstPrintable = 32;
  static constexpr unsigned char kDelete = 127;
  static constexpr char kControlStandIn = '?';
  static char shown_form(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < kFirstPrintable || byte == kDelete ? kControlStandIn : c;
  }

  std::array<char, Capacity + 1> chars_{};
  std::size_t length_ = 0;
};

inline constexpr std::size_t kDateCapacity = 11;
inline constexpr std::size_t kTimeCapacity = 11;
inline constexpr std::size_t kNumberCapacity = 29;
inline constexpr std::size_t kNameCapacity = 49;

inline constexpr std::string_view kNameNotReceived = "NAME NOT RECEIVED";

struct CallRecord {
  FixedText<kDateCapacity> date;
  FixedText<kTimeCapacity> time;
  FixedText<kNumberCapacity> number;  // dashed by the completion, cut to 10 digits
  // The number as the modem sent it, kept by the completion for the peers that
  // format numbers themselves (the log and the window have the dashed form).
  FixedText<kNumberCapacity> modem_number;
  FixedText<kNameCapacity> name;
  std::int16_t total_calls = 0;  // only grows; the reset leaves it alone
  // Answered and hung up on, never shown: set by the receiver when the block list
  // names the caller, or by a call source that reports a call hung up elsewhere.
  // The log writes it as the name's first word (kBlockedMark).
  bool blocked = false;
};

// How a blocked call's name begins in the call log, within the name's capacity.
inline constexpr std::string_view kBlockedMark = "BLOCKED ";

// Empty date, time and number; the name "NAME NOT RECEIVED"; not blocked.
void reset_call_record(CallRecord& call);

// One more call counted. The count is a 16-bit word, so it wraps after 32767.
void count_call(CallRecord& call);

}  // namespace kestran
