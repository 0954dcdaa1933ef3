// The monitor's core: what every run mode has. Calls are taken (the deliveries
// serve and the receiver runs in the event loop, so a call is logged whatever
// screen is up); the control socket lets /U and /N of the same user find the copy;
// a modem that went away is let go and looked for again; and a stop signal
// (SIGTERM, SIGINT, SIGHUP) is a request the event loop sees at its next wait,
// which unwinds whatever screen is up back to `run`, so that the monitor ends the
// normal way: the calls held for the log's lock get their last try, the port
// closes, the terminal is put back.
//
// The run modes are front ends on it (/N in foreground_monitor, /I over the shell
// in resident_monitor, headless in headless_monitor): each chooses a screen, or
// none, and what ends it besides a stop signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/program.h"
#include "callerid/receiver.h"
#include "platform/control_socket.h"
#include "platform/event_loop.h"
#include "platform/platform_error.h"

namespace kestran {

// How often a vanished modem is looked for.
inline constexpr int kReconnectIntervalMs = 2000;

// What a look for the vanished modem found.
enum class ModemLook {
  kNotYet,    // not due, or its port does not open yet
  kNoAnswer,  // back, but its initialisation failed (the port is closed again)
  kAnswered,  // back and initialised: calls are taken again
};

class MonitorCore {
 public:
  // The port is the modem's; `control_place` is where /U and /N find the copy.
  MonitorCore(EventLoop& loop, SerialPort& serial, ProgramFiles& files, CallTaking& calls,
              const ControlSocketPlace& control_place)
      : loop_(loop), serial_(serial), files_(files), calls_(calls), control_place_(control_place) {}
  // The core of the program's run.
  explicit MonitorCore(Program& program)
      : MonitorCore(program.ui.event_loop(), program.platform.serial, program.files, program.calls,
                    program.installation.control_place) {}
  // Takes no more calls, if it took them.
  ~MonitorCore() { stop_taking_calls(); }
  MonitorCore(const MonitorCore&) = delete;
  MonitorCore& operator=(const MonitorCore&) = delete;

  // Runs the front end's loop with the stop signals taken, until it returns or a
  // stop signal unwound it: then that signal. Without the signals (a failure to
  // take them, reported) the loop runs all the same.
  std::optional<int> run(const std::function<void()>& front_end);

  // Answers on the control socket. `stand_down` is the front end's part of a
  // removal (false: the copy is not removed); after it the core takes no more
  // calls, before /U hears "REMOVED". `report` says a refused peer or a failing
  // socket.
  std::optional<PlatformError> answer_control(std::function<bool()> can_remove,
                                              std::function<bool()> stand_down,
                                              std::function<void(const std::string&)> report);
  // True once /U removed the copy.
  bool removed() const { return removed_; }

  // Calls are taken from here on: the deliveries serve, the receiver runs.
  void take_calls();
  // No more calls (a copy standing down, the monitor's end): the receiver goes and
  // the held calls get their last try, the port closes, the deliveries stop.
  void stop_taking_calls();

  // The modem's failure, said once while calls are taken: its port is let go and
  // the call it was sending dropped (the returning modem's first carriage return
  // must not finish a stale line). The receiver stays, for the held calls.
  std::optional<PlatformError> take_modem_loss();
  bool modem_lost() const { return modem_.lost; }
  // Looks for the lost modem when due: when its port opens again, `initialise`
  // runs its initialisation where the front end shows it (true: it answered). A
  // modem that does not answer is looked at again after `rest_after_no_answer_ms`.
  ModemLook look_for_modem(const std::function<bool()>& initialise,
                           std::int64_t rest_after_no_answer_ms);

 private:
  struct ModemWatch {
    bool lost = false;
    std::int64_t next_look_ms = 0;
  };
  bool modem_port_opens();

  EventLoop& loop_;
  SerialPort& serial_;
  ProgramFiles& files_;
  CallTaking& calls_;
  const ControlSocketPlace& control_place_;
  std::optional<ReceiverRegistration> receiving_;
  bool serving_ = false;
  std::unique_ptr<ResidentControl> control_;
  std::optional<EventLoop::Registration> control_task_;
  bool removed_ = false;
  ModemWatch modem_;
};

}  // namespace kestran
