// The monitor's core: taking calls, the control socket, the modem's watch and the
// way to end.
#include "app/monitor_core.h"

#include <utility>
#include <variant>

#include "platform/event_loop.h"
#include "platform/process_facts.h"
#include "platform/stop_signals.h"

namespace kestran {

std::optional<int> MonitorCore::run(const std::function<void()>& front_end) {
  // Held to the end of the run (the signals stay taken while the held calls get
  // their last try: a second signal cannot cut it short).
  const auto taken = StopSignals::take(loop_);
  if (const auto* error = std::get_if<PlatformError>(&taken))
    files_.reports.report(error->message() + "; a stop signal ends the monitor at once");
  std::optional<int> stopped_by;
  try {
    const EventLoop::StopUnwinds unwinds(loop_);
    front_end();
  } catch (const StopRequested& request) {
    stopped_by = request.signal_number;
  }
  stop_taking_calls();
  return stopped_by;
}

std::optional<PlatformError> MonitorCore::answer_control(
    std::function<bool()> can_remove, std::function<bool()> stand_down,
    std::function<void(const std::string&)> report) {
  ResidentControlHooks hooks;
  hooks.can_remove = std::move(can_remove);
  // A modem initialisation under way (the loop paused for it) is given up for /U.
  hooks.give_way = [this] { return loop_.give_up_pause(); };
  hooks.remove = [this, stand_down = std::move(stand_down)] {
    if (!stand_down()) return;
    stop_taking_calls();
    removed_ = true;
  };
  hooks.report = std::move(report);
  hooks.status = [this] { return delivery_status(calls_.receiver); };
  auto listening = ResidentControl::listen(control_place_, loop_, std::move(hooks));
  if (auto* error = std::get_if<PlatformError>(&listening)) return *error;
  control_ = std::move(std::get<0>(listening));
  control_task_.emplace(loop_, *control_);
  return std::nullopt;
}

void MonitorCore::take_calls() {
  if (!serving_) {
    calls_.deliveries.start(files_.config.log_file_path, files_.run.phone_book_path);
    // The start is over: what it freed need not stay with a monitor that waits all day.
    give_back_freed_memory();
  }
  serving_ = true;
  if (!receiving_) receiving_.emplace(loop_, calls_.receiver_task);
}

void MonitorCore::stop_taking_calls() {
  if (!receiving_ && !serving_) return;
  receiving_.reset();
  serial_.com_close();
  if (serving_) calls_.deliveries.stop();
  serving_ = false;
  modem_ = {};
}

std::optional<PlatformError> MonitorCore::take_modem_loss() {
  if (!receiving_ || modem_.lost) return std::nullopt;
  std::optional<PlatformError> failure = serial_.com_failure();
  if (!failure) return std::nullopt;
  serial_.com_close();
  calls_.receiver.drop_received_call();
  modem_ = {.lost = true, .next_look_ms = 0};
  return failure;
}

bool MonitorCore::modem_port_opens() {
  if (serial_.com_open(files_.config.port_record())) return false;
  serial_.com_close();  // the initialisation opens it as usual
  return true;
}

ModemLook MonitorCore::look_for_modem(const std::function<bool()>& initialise,
                                      std::int64_t rest_after_no_answer_ms) {
  const std::int64_t now = loop_.clock().now_ms();
  if (!modem_.lost || now < modem_.next_look_ms) return ModemLook::kNotYet;
  modem_.next_look_ms = now + kReconnectIntervalMs;
  if (!modem_port_opens()) return ModemLook::kNotYet;
  if (initialise()) {
    modem_.lost = false;
    return ModemLook::kAnswered;
  }
  serial_.com_close();
  modem_.next_look_ms = now + rest_after_no_answer_ms;
  return ModemLook::kNoAnswer;
}

}  // namespace kestran
