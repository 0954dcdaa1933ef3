// Everything the Caller-ID path keeps between its runs: the line being assembled,
// the call record, and the flags that keep the receiver and the hot-key popup out
// of each other's way. One instance lives in the program context for the life of
// the program; it refers to the screen, the settings and the platform it runs with.
#pragma once

#include <cstdint>

#include "callerid/call_record.h"
#include "callerid/modem_lines.h"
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

  std::uint8_t receiver_ready = 0;  // 1 once the first run has reset the record
  std::uint16_t receiver_busy = 0;  // 1 while bytes are handled, windows included
  std::uint16_t windows_seen = 0;   // 1 once Windows was seen in enhanced mode
  std::uint16_t popup_active = 0;   // set by the hot-key popup while its screen is up
};

}  // namespace kestran
