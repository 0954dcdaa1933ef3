// The lines an NCID server sends its clients, read as outside input: what a line
// means for the receiver (a call, a ring, a call the server blocked, or nothing),
// with every field made safe. A pure function of the line, so that any bytes at
// all can be fed to it (the fuzz target does).
//
//   CID: *DATE*01032027*TIME*1552*LINE*-*NMBR*5551234567*MESG*NONE*NAME*JOHN*
//   CIDINFO: *LINE*-*RING*2*TIME*15:52:10*
//   HUP: *DATE*...*NMBR*...*NAME*...*    (BLK: alike)
//
// A field is the text between the "*" after its label and the next "*". Its value
// is taken as UTF-8 and turned into code page 437 (the call log's and the
// screen's), every control byte is removed, blanks at its ends are dropped, and it
// is cut to the width of its call record field. The server's own words for a
// missing name or number ("NO NAME", "NO-NUMBER") count as none. Every other line
// (the greeting, 2xx and 300 answers, CIDLOG:, MSG:, garbage) means nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sources/call_source.h"

namespace kestran {

// A line longer than this is no line the protocol makes: it is dropped whole.
inline constexpr std::size_t kNcidServerLongestLine = 1024;

enum class NcidLineKind : std::uint8_t {
  kNothing,  // not a line that concerns the receiver
  kCall,     // CID:
  kRing,     // CIDINFO: with a ring count of 1 or more
  kBlocked,  // HUP: or BLK:, a call the server hung up on or blocked
};

struct NcidLine {
  NcidLineKind kind = NcidLineKind::kNothing;
  SourceCall call;  // kCall and kBlocked
};

NcidLine read_ncid_line(std::string_view line);

// A field's value as the call record may hold it: CP437, no control bytes, no
// blanks at its ends, at most `capacity` characters.
std::string safe_field(std::string_view value, std::size_t capacity);

}  // namespace kestran
