// A modem that went away (a USB modem unplugged, its pseudo-terminal closed): the
// box that says so. The foreground monitor waits in it; the resident copy shows it
// once and keeps relaying while the monitor's core looks for the modem.
#pragma once

#include <string_view>

#include "platform/platform_error.h"
#include "ui/ui.h"

namespace kestran {

inline constexpr std::string_view kModemLostText = "MODEM LOST - WAITING FOR IT TO RETURN";

// The box with the system's reason on its last interior row and `bottom` on its
// frame.
void draw_modem_lost_box(Ui& ui, const PlatformError& error, std::string_view bottom);

}  // namespace kestran
