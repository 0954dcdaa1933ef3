// A modem that went away (a USB modem unplugged, its pseudo-terminal closed): the
// box that says so, and the probe that finds it back. The foreground monitor waits
// in the box; the resident copy shows it once and keeps relaying while it looks.
#pragma once

#include <string_view>

#include "app/program.h"
#include "platform/platform_error.h"
#include "ui/ui.h"

namespace kestran {

// How often a vanished modem is looked for.
inline constexpr int kReconnectIntervalMs = 2000;

inline constexpr std::string_view kModemLostText = "MODEM LOST - WAITING FOR IT TO RETURN";

// The box with the system's reason on its last interior row and `bottom` on its
// frame.
void draw_modem_lost_box(Ui& ui, const PlatformError& error, std::string_view bottom);

// Closes the port of the modem that went away (its lock goes with it) and drops the
// call it was sending: the returning modem's first carriage return must not finish
// a stale line.
void let_go_of_lost_modem(Program& program);

// True when the port opens again; the probe closes it at once so that the modem's
// initialisation opens it as usual.
bool modem_is_back(Program& program);

}  // namespace kestran
