// The receiver's state as the rest of the program sees it: set up once with where
// the calls come from and where they go, then asked what it has received, and told
// when the port is lost or the hot-key popup opens and closes. What it keeps
// (callerid/receiver_data.h) is private to the receiver: its runs
// (callerid/receiver.h) and the operations below are the only ways to it. One
// instance lives in the program context for the life of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "callerid/call_blocker.h"
#include "callerid/call_delivery.h"
#include "callerid/call_record.h"
#include "callerid/receiver_data.h"
#include "config/configuration.h"
#include "config/run_state.h"
#include "platform/file_changes.h"
#include "platform/platform.h"
#include "platform/problem_reports.h"
#include "sources/call_source.h"
#include "ui/ui.h"

namespace kestran {

class ReceiverState {
 public:
  ReceiverState(Ui& ui, Configuration& config, RunState& run, Platform& platform)
      : data_(ui, config, run, platform) {}
  ReceiverState(const ReceiverState&) = delete;
  ReceiverState& operator=(const ReceiverState&) = delete;

  // Set up by the program context before the first run.
  // The calls come from `source` in place of the modem.
  void take_calls_from(CallSource& source) { data_.source = &source; }
  // Each completed call and each ring is handed to `delivery` too.
  void deliver_to(CallDelivery& delivery) { data_.deliveries.push_back(&delivery); }
  // `blocker` is asked about each call before it is logged.
  void block_with(CallBlocker& blocker) { data_.blocker = &blocker; }
  // `told` hears of each call whose window is dropped, before it goes (a failed
  // append's report, a headless monitor's line for the call).
  void tell_dropped_windows_to(std::function<void(const QueuedCall&)> told) {
    data_.window_dropped = std::move(told);
  }
  // The call log's lock held long, its release and the calls given up are reported
  // there.
  void report_log_problems_to(ProblemReports& reports) { data_.call_log.report_to(reports); }
  // names.dat is looked at only after `changes` saw it change (see PhoneBookLookup).
  void watch_book_changes_with(FileChanges& changes) {
    data_.phone_book.watch_changes_with(changes);
  }

  CallSource& source() { return *data_.source; }
  const CallDeliveries& deliveries() const { return data_.deliveries; }

  // What has been received.
  // Every call completed so far, blocked ones included.
  std::uint32_t calls_completed() const { return data_.calls_completed; }
  std::uint32_t blocked_calls() const { return data_.blocked_calls; }
  // The last blocked call, as logged, for a run without a screen to tell of it.
  const CallRecord& last_blocked_call() const { return data_.last_blocked_call; }
  // The call being collected (after a completed call: the fresh record).
  const CallRecord& call() const { return data_.call; }
  // The logged calls waiting for their windows, oldest first.
  const std::deque<QueuedCall>& queued_calls() const { return data_.queued_calls; }
  // The oldest of them, taken by a run without windows to tell of it.
  std::optional<QueuedCall> take_queued_call();
  // Log lines waiting in memory for the log's lock.
  std::size_t calls_held() const { return data_.call_log.held(); }

  // The port was lost or is set up again: the half-received line and the call
  // collected so far belong to no call the modem will finish.
  void drop_received_call();

  // The hot-key's screen over the current one and the receiver's windows exclude
  // each other: the popup asks whether it may open (not while the receiver shows
  // its windows; then, until it says it has closed, the receiver shows none).
  bool popup_may_open();
  void popup_closed() { data_.popup_active = false; }
  // While the receiver's windows (or its re-initialisation box) are up.
  bool showing_windows() const { return data_.receiver_busy; }

 private:
  friend void receive_calls(ReceiverState& receiver);
  friend void show_queued_calls(ReceiverState& receiver);
  friend void receiver_poll(ReceiverState& receiver);
  friend class ReceiverTask;
  friend struct ReceiverSeam;  // tests/support/receiver_seam.h

  ReceiverData data_;
};

}  // namespace kestran
