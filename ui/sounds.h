// The program's two sounds, each a run of short tones that a waiting key cuts short.
#pragma once

#include "ui/ui.h"

namespace kestran {

void beep(Ui& ui);        // 1000-1500-2000-1500-1000 Hz, 20 ms each
void ring_sound(Ui& ui);  // twice up from 1000 to 2000 Hz and down again, 24 tones of 20 ms

}  // namespace kestran
