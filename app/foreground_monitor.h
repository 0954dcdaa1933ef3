// The foreground monitor (/N): the modem initialised, the wait box on the screen,
// and a loop that reads keys and hands the modem's bytes to the receiver until ESC.
// The loop sleeps until a key or the modem's bytes arrive, so a call is handled the
// moment its line is in, and an idle monitor costs almost nothing. When the modem
// goes away (a USB modem unplugged), the loop says so and waits for it to come back,
// then initialises it again.
#pragma once

#include "app/program.h"

namespace kestran {

// Runs the monitor until ESC; the program's end (restoring the screen, closing the
// port) is the caller's.
void run_foreground_monitor(Program& program);

// The wait box: " KESTRAN-Waiting for a Call... ".
void draw_wait_box(Ui& ui);

}  // namespace kestran
