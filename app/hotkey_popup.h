// The call log over whatever the user is doing: F1 of the foreground monitor's
// wait box, and the hot-key of the resident monitor. It refuses while an
// incoming-call window is up, and draws nothing outside the 80-column text modes.
// The receiver keeps logging calls in the background while the popup is up.
#pragma once

#include "app/program.h"

namespace kestran {

// `dos` says whether the screen may be taken now; the log and the run mode are in
// `files`.
void hotkey_popup(Ui& ui, ReceiverState& receiver, DosServices& dos, const ProgramFiles& files,
                  Viewer& viewer);

}  // namespace kestran
