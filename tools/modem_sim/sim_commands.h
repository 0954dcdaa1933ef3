// The simulator's control language: one command a line, from its standard input,
// its control FIFO or a script file. Each line becomes an action for the loop:
// bytes to send down the line as the modem, a pause, a wait for the program to
// switch Caller-ID on, or the end.
//
//   call FIELD=VALUE ...   a call: RING, a blank line, "FIELD = VALUE" for each
//                          field in the given order, RING (quote values with blanks)
//   ringing FIELD=VALUE .. a call that rings on: RING, a blank line, the fields,
//                          then a RING at each ring interval until the fourth
//                          further ring, or until the program takes the line off hook
//   ring | rings N         ring lines
//   raw TEXT               TEXT and CR LF (escapes \r \n \t \\ \xHH)
//   send TEXT              TEXT alone, with the same escapes
//   noise N                N random bytes of any value, control bytes included
//   long N                 a line of N printable characters, then CR LF
//   sleep MS               pause the commands that follow (the modem still answers)
//   wait-cid [MS]          pause until the Caller-ID command was answered OK
//   quit                   end the simulator
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kestran::modem_sim {

struct Action {
  enum class Kind { kNothing, kSend, kRinging, kSleep, kWaitForCallerId, kQuit, kError };
  Kind kind = Kind::kNothing;
  std::string bytes;             // kSend, kRinging: what to send now; kError: what was wrong
  std::int64_t duration_ms = 0;  // kSleep; kWaitForCallerId (0: no limit)
};

Action parse_command(std::string_view line, std::mt19937& random);

// How many rings a `ringing` call has after its Caller-ID lines.
inline constexpr int kFurtherRings = 4;

// The bytes of a call with the given "FIELD=VALUE" words, as a modem sends them:
// RING, the fields and, unless the rings go on at the ring cadence, RING.
std::string call_bytes(const std::vector<std::string>& fields, bool final_ring = true);

// Words split at blanks; double quotes group blanks into a word and are removed.
std::vector<std::string> split_words(std::string_view text);

// \r \n \t \\ and \xHH turned into their bytes; any other backslash stays.
std::string decode_escapes(std::string_view text);

}  // namespace kestran::modem_sim
