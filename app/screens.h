// The program's own screens as its options and keys open them, each wired to the
// manual's passage for its F1: the phone book editor (/P, F2 of the wait box, F7 of
// the call log viewer) and the setup screen (/S and the first run).
#pragma once

#include "app/program.h"

namespace kestran {

void open_phone_book_editor(Ui& ui, ScreenData& screens, const ProgramFiles& files);
void open_setup_screen(Ui& ui, ProgramFiles& files, Modem& modem, SerialPort& serial,
                       Viewer& viewer);

}  // namespace kestran
