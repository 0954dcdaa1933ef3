// The Caller-ID receiver, in two halves. `receive_calls` is the background half:
// whatever its source has reported taken (the modem's bytes assembled into lines,
// the ring line sounded, the report lines stored in the call record; a source's
// whole calls and rings alike), and each completed call completed
// (date, time, name) and appended to the call log at once, then queued for its
// window; it never draws. `ReceiverTask` runs it from the program's event loop, so
// calls are logged whatever screen is up. `show_queued_calls` is the foreground
// half: the incoming-call window of each queued call, in order, shown by the
// screen that owns the whole screen (the foreground monitor's wait box).
//
// Resident, `receiver_poll` is the routine run every 3 timer ticks: both halves,
// after the resident checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "callerid/receiver_state.h"
#include "platform/event_loop.h"

namespace kestran {

inline constexpr int kNextRunTicks = 3;

void receive_calls(ReceiverState& receiver);
// "call: <its log line>", "call NOT LOGGED (<why>): ...", or "call, held until the
// call log's lock is free: ...": a logged call told in words where no window
// tells it.
std::string call_report(const QueuedCall& queued);
void show_queued_calls(ReceiverState& receiver);
void receiver_poll(ReceiverState& receiver);

// The receiver as a task of the event loop: run when its source has reports, when
// the source fails, and when a call that waits for its name (a held log line, a
// hang-up's next step) falls due.
class ReceiverTask final : public BackgroundTask {
 public:
  explicit ReceiverTask(ReceiverState& state) : state_(state) {}
  // A call completed is news: the wait box shows its window without sleeping
  // first; so is the modem's loss, which the waiter recovers from.
  void run_background() override {
    const std::uint32_t completed = state_.calls_completed();
    const bool failed_before = failed_;
    receive_calls(state_);
    failed_ = state_.source().failure().has_value();
    if (state_.calls_completed() != completed || (!failed_before && failed_)) announce_news();
  }
  std::optional<std::int64_t> next_due_ms() override;
  // The first run starts the source; a failure is taken once, when it comes.
  bool has_input() override {
    const ReceiverData& state = state_.data_;
    return !state.receiver_ready || state.source->has_report() ||
           state.source->failure().has_value() != failed_;
  }
  // A call goes to the disk before the shell's output is relayed or a network
  // client is looked at.
  bool runs_first() const override { return true; }
  // The calls held for the log's lock get their last try; those it cannot write
  // are reported not logged.
  void finish_logging();

 private:
  ReceiverState& state_;
  bool failed_ = false;  // the source's failure as the last run left it
};

// The receiver registered with the event loop for as long as this lives: a monitor
// takes calls. When it goes, the calls still held for the log's lock get their
// last, short try before the monitor ends or stands down.
class ReceiverRegistration {
 public:
  ReceiverRegistration(EventLoop& loop, ReceiverTask& task) : task_(task) {
    registration_.emplace(loop, task);
  }
  ~ReceiverRegistration();
  ReceiverRegistration(const ReceiverRegistration&) = delete;
  ReceiverRegistration& operator=(const ReceiverRegistration&) = delete;

 private:
  ReceiverTask& task_;
  std::optional<EventLoop::Registration> registration_;
};

}  // namespace kestran
