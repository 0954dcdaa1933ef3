// Saving the user's screen before a program screen is drawn over it, and giving
// it back afterwards, cell for cell with its cursor.
#pragma once

#include "ui/ui.h"

namespace kestran {

void save_screen(Ui& ui);
void restore_screen(Ui& ui);

}  // namespace kestran
