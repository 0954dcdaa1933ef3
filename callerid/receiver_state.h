// Everything the Caller-ID path keeps between its runs: the line being assembled,
// the call record, when a call still waiting for its completing line is complete
// anyway, and the flags that keep the receiver and the hot-key popup out of each
// other's way. One instance lives in the program context for the life of
// the program; it refers to the screen, the settings and the platform it runs with.
#pragma once

#include <cstdint>
#include <optional>

#include "callerid/call_record.h"
#include "callerid/modem_lines.h"
#include "callerid/phone_book_lookup.h"
#include "config/configuration.h"
#include "config/run_state.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace kestran {

struct ReceiverState {
  ReceiverState(Ui& ui_in, Configuration& config_in, RunState& run_in, Platform& platform_in)
      : ui(ui_in), config(config_in), run(run_in), platform(platform_in) {}

  Ui& ui;
  Configuration& config;
  RunState& run;
  Platform& platform;

  LineBuffer line;  // shared by `receiver_poll` and `poll_during_window`
  CallRecord call;
  PhoneBookLookup phone_book;  // names.dat kept between calls, read again when it changes

  // Set when a number line has come in while names come from the modem: the call
  // is complete at this clock time (or at the next ring) even if its name never comes.
  std::optional<std::int64_t> call_due_ms;

  bool receiver_ready = false;  // once the first run has reset the record
  bool receiver_busy = false;   // while bytes are handled, windows included
  bool windows_seen = false;    // once Windows was seen in enhanced mode
  bool popup_active = false;    // set by the hot-key popup while its screen is up
};

}  // namespace kestran
