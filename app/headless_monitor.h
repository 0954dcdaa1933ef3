// /I without a terminal (a service manager, a script): the modem initialised, then
// the receiver alone, every call logged and said on the messages stream, until a
// stop signal, `kestran /U`, or the modem's loss ends it. The control socket
// answers for it as for a copy resident behind a shell.
#pragma once

#include "app/program.h"

namespace kestran {

// Leaves the exit status in the program: 0 after a stop signal or /U, 1 when the
// modem failed or the copy could not stay resident.
void run_headless_monitor(Program& program);

}  // namespace kestran
