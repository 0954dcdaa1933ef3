// The foreground monitor (/N): the call source opened (the modem initialised), the receiver
// registered as a background task of the event loop (so calls are logged the moment their line is
// in, under the viewer, the phone book editor or any box as well), the wait box on
// the screen, and a loop that reads keys and shows the windows of the calls that
// came, until ESC. An idle monitor sleeps and costs almost nothing. When the modem
// goes away (a USB modem unplugged), the loop says so and waits for it to come back,
// then initialises it again.
#pragma once

#include <optional>
#include <string>

#include "app/program.h"
#include "sources/call_source.h"

namespace kestran {

// Runs the monitor until ESC; the program's end (restoring the screen, closing the
// port) is the caller's.
void run_foreground_monitor(Program& program);

// The wait box: " KESTRAN-Waiting for a Call... ", with a reason row for the
// source's news and the calls blocked so far when there is any; gives that row.
std::optional<std::string> draw_wait_box(Ui& ui, ReceiverState& receiver);

}  // namespace kestran
