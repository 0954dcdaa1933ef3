// Where the receiver's calls come from: the modem on a serial port, or an NCID
// server on the network. The receiver takes what its source has through this one
// interface and handles each report the same way whichever source made it, so the
// call log, the window, the viewer and the deliveries cannot tell them apart.
//
// A modem reports in text lines that only the configured headers give a meaning,
// so its source hands the receiver the bytes and the receiver assembles them. An
// NCID server reports whole calls, so its source hands over each call's fields as
// the server sent them, made safe (no control bytes, each field cut to the call
// record's width).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/platform_error.h"

namespace kestran {

// One byte of the modem's report lines.
struct ModemByte {
  std::uint8_t byte = 0;
};

// A ring of the line.
struct SourceRing {};

// A whole call, in the raw forms a modem's lines give: date MMDDYY, time HHMM
// (24 hours), the number's digits (as the server wrote them when they are not
// digits alone), the name (empty when the server had none); blocked when the
// source hung up on it already (it is logged with the mark, never shown).
struct SourceCall {
  std::string date;
  std::string time;
  std::string number;
  std::string name;
  bool blocked = false;
};

using SourceReport = std::variant<ModemByte, SourceRing, SourceCall>;

class CallSource {
 public:
  virtual ~CallSource() = default;
  // The receiver's first run: from here on the source's reports are wanted.
  virtual void start_receiving() = 0;
  // The next report that has come in; nothing when none waits now. Never waits.
  virtual std::optional<SourceReport> next_report() = 0;
  // Whether next_report has one to give; looks at memory only (the receiver asks on
  // every wake of the program whether it has anything to do).
  virtual bool has_report() = 0;
  // Why no calls can come until the run mode brings the source back (a modem that
  // went away); nothing while it works. A source that recovers by itself (an NCID
  // server reconnected to) never fails.
  virtual std::optional<PlatformError> failure() = 0;
  // A line for the wait box's reason row: what the user should know about the
  // source while calls are awaited (a modem not locked, a server not reached).
  virtual std::optional<std::string> waiting_reason() = 0;
  // For the setup and information screens: "the modem", "NCID server 127.0.0.1:3333".
  virtual std::string description() const = 0;
};

}  // namespace kestran
