// ncursesw with its wide-character calls and without its function-like macros
// (`erase()`, `move()`, `clear()` ... would otherwise rename C++ members). The
// terminal platform's files include curses through this header only.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS 1
#endif
#include <curses.h>
