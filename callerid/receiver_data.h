// Everything the Caller-ID path keeps between its runs: the source of its calls, the
// modem's line being assembled, the call record, when a call still waiting for its
// completing line is complete anyway, the completed calls whose windows are still to
// be shown, and the flags that keep the receiver and the hot-key popup out of each
// other's way. It refers to the screen, the settings and the platform it runs with.
//
// This is the receiver's own: its parts (line collection, hang-up, the windows)
// work on it directly, and everyone else reaches it through `ReceiverState`
// (callerid/receiver_state.h), which holds it privately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "callerid/call_blocker.h"
#include "callerid/call_delivery.h"
#include "callerid/call_log.h"
#include "callerid/call_record.h"
#include "callerid/held_calls.h"
#include "callerid/modem_lines.h"
#include "callerid/phone_book_lookup.h"
#include "config/configuration.h"
#include "config/run_state.h"
#include "platform/platform.h"
#include "platform/platform_error.h"
#include "sources/call_source.h"
#include "sources/modem_source.h"
#include "ui/ui.h"

namespace kestran {

// A completed call, logged (or not, and why) and waiting for its window.
struct QueuedCall {
  CallRecord call;
  std::optional<PlatformError> not_logged;
  bool held = false;  // waits in memory for the log's lock, which another program has
};

// How many windows may wait while a screen holds them. When a further call comes,
// the oldest waiting window is dropped: its call is logged all the same, and
// handed to `window_dropped` so that what it would have told is not lost.
inline constexpr std::size_t kQueuedCallCapacity = 16;

// A blocked call's hang-up: the off-hook command sent and the on-hook command due,
// then a short while in which the modem's answers to both are taken as answers.
struct HangUpState {
  enum class Step : std::uint8_t {
    kIdle,
    kOffHook,        // the line answered; the on-hook command is due at `due_ms`
    kTakingAnswers,  // the line let go; answers taken as such until `due_ms`
  };
  Step step = Step::kIdle;
  std::int64_t due_ms = 0;
  bool offhook_answered = false;  // the modem's final answer to the off-hook command came
};

struct ReceiverData {
  ReceiverData(Ui& ui_in, Configuration& config_in, RunState& run_in, Platform& platform_in)
      : ui(ui_in), config(config_in), run(run_in), platform(platform_in) {}
  ReceiverData(const ReceiverData&) = delete;
  ReceiverData& operator=(const ReceiverData&) = delete;

  Ui& ui;
  Configuration& config;
  RunState& run;
  Platform& platform;

  // Where the calls come from: the modem unless the program context chooses another.
  ModemSource modem_source{platform.serial};
  CallSource* source = &modem_source;

  LineBuffer line;
  CallRecord call;             // the call being collected
  PhoneBookLookup phone_book;  // names.dat kept between calls, read again when it changes
  HeldCalls call_log;          // the log kept open between calls, and the lines held for its lock

  // Completed and logged, oldest first, for the windows the wait box shows.
  std::deque<QueuedCall> queued_calls;
  // Told of each call whose window is dropped, before it goes (a failed append's
  // report, a headless monitor's line for the call).
  std::function<void(const QueuedCall&)> window_dropped;
  // Every call completed so far: a window ends when a further one completes.
  std::uint32_t calls_completed = 0;

  // Set when a number line has come in while names come from the modem: the call
  // is complete at this clock time (or at the next ring) even if its name never comes.
  std::optional<std::int64_t> call_due_ms;

  // Each completed call is also handed to these (the program context fills it).
  CallDeliveries deliveries;
  // Asked about each call before it is logged; none: no call is blocked.
  CallBlocker* blocker = nullptr;
  HangUpState hang_up;
  std::uint32_t blocked_calls = 0;  // for the wait box and the information screen
  // The last of them, as logged, for a run without a screen to tell of it.
  CallRecord last_blocked_call;
  // The rings of the current call so far, and the clock time of the last.
  int rings_counted = 0;
  std::optional<std::int64_t> last_ring_ms;

  bool receiver_ready = false;  // once the first run has reset the record
  bool receiver_busy = false;   // while windows (or the re-initialisation box) are up
  bool receiving = false;       // inside `receive_calls`, which must not nest
  bool windows_seen = false;    // once Windows was seen in enhanced mode
  bool popup_active = false;    // while the hot-key popup is open (popup_may_open)
};

}  // namespace kestran
