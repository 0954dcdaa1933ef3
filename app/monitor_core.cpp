// The monitor's way to end.
#include "app/monitor_core.h"

#include <memory>
#include <variant>

#include "platform/event_loop.h"
#include "platform/stop_signals.h"

namespace kestran {

void run_until_stopped(Program& program, const std::function<void()>& monitor_loop) {
  EventLoop& loop = program.ui.event_loop();
  auto taken = StopSignals::take(loop);
  if (auto* error = std::get_if<PlatformError>(&taken)) {
    program.reports.report(error->message() + "; a stop signal ends the monitor at once");
    monitor_loop();
    return;
  }
  const std::unique_ptr<StopSignals> stop = std::move(std::get<0>(taken));
  try {
    const EventLoop::StopUnwinds unwinds(loop);
    monitor_loop();
  } catch (const StopRequested& request) {
    program.end_signal = request.signal_number;
  }
}

}  // namespace kestran
