// The single-line editor of the setup screen and the phone book editor.
#pragma once

#include "ui/ui.h"

namespace kestran {

// Edits `buffer` (width + 1 bytes, zero-terminated) in a field of `width` cells
// starting at the pen, in the pen's attribute. `position` -1 starts on the first
// non-blank character; on return it holds the final position. Returns the key
// that ended the editing (Enter, Esc, a function or cursor key, a control key).
KeyCode edit_field(Ui& ui, char* buffer, int width, int& position);

}  // namespace kestran
