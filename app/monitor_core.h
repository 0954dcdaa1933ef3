// What every run mode of the monitor has in common: the way it ends. A stop signal
// (SIGTERM, SIGINT, SIGHUP) is taken as a request that the event loop sees at its
// next wait; it unwinds whatever screen is up (the viewer, the editor, a call's
// window) back to the monitor, which ends the normal way: the calls held for the
// log's lock get their last try, the port closes, the terminal is put back, and the
// process then ends by that signal as it always did.
#pragma once

#include <functional>

#include "app/program.h"

namespace kestran {

// Runs `monitor_loop` with the stop signals taken; returns when it returns or a
// stop signal ended it (then `program.end_signal` names the signal). Without the
// signals (a failure to take them, reported) the loop runs all the same.
void run_until_stopped(Program& program, const std::function<void()>& monitor_loop);

}  // namespace kestran
