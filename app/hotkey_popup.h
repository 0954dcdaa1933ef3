// The call log over whatever the user is doing: F1 of the foreground monitor's
// wait box, and the hot-key of the resident monitor. It refuses while the receiver
// handles a call, and draws nothing outside the 80-column text modes.
#pragma once

#include "app/program.h"

namespace kestran {

void hotkey_popup(Program& program);

}  // namespace kestran
