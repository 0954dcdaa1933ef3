// /I in a terminal: the resident monitor behind the user's shell. The receiver
// runs as the background task and each call's window, like the hot-key's call log,
// is an activation over the user's screen; the shell's exit ends the copy with the
// shell's exit status.
#pragma once

#include "app/program.h"
#include "platform/shell_session.h"

namespace kestran {

void run_resident_monitor(Program& program, ShellSession& shell);

}  // namespace kestran
