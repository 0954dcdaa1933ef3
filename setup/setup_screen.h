// The setup screen: the full-screen form on which the user sets every value of the
// configuration, each field with its help text, saves them to kestran.cfg (F2, or
// Esc answered with Y), tests the modem with them (F3), goes back to the defaults
// (F4) and reads the setup passage of the manual (F1).
//
// The screen works on the configuration record in memory; nothing reaches the file
// until the user saves or tests the modem. A save that does not reach the file is
// said so, with the reason, and the screen stays, so that the settings on it are not
// lost; "CONFIGURATION FILE UPDATED" is shown only when all of the record was
// written.
#pragma once

#include <functional>
#include <string_view>

#include "config/configuration.h"
#include "docs/manual_anchors.h"  // kSetupHelpLine: where F1 opens the manual
#include "modem/modem_init.h"
#include "platform/serial.h"
#include "ui/ui.h"

namespace kestran {

// Shows the manual with the given line (counting from 0) first and returns when the
// user leaves it. Empty: the manual is not available, which F1 says in a message box.
using ManualOpener = std::function<void(int first_line)>;

// Runs the setup screen over the screen as it is and ends with `restore_screen`.
// Expects the configuration loaded (with its paths set) and the user's screen saved
// with `save_screen`. On return the record in memory holds the values as last
// changed, whether they were saved or not. The modem test opens `serial` and closes
// it again. `calls_from`, when the calls come from another source than the modem
// ("calls from NCID 127.0.0.1:3333"), stands in the modem box's heading.
void setup_screen(Ui& ui, Configuration& config, Modem& modem, SerialPort& serial,
                  const ManualOpener& view_manual, std::string_view calls_from = {});

}  // namespace kestran
