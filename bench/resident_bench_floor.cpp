// The memory floors the resident benchmark sets kestran's beside: a C++ program
// that only waits for its standard input to close, built twice and linked as
// kestran is (the C++ runtime inside the program). Plain, it holds the
// C++ runtime alone; with KESTRAN_FLOOR_LIBRARIES it also loads and starts the
// libraries a resident copy cannot do without (ncursesw on the terminal, libtermkey,
// libvterm), as kestran does at its start.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#ifdef KESTRAN_FLOOR_LIBRARIES
#include <curses.h>
#include <termkey.h>
#include <vterm.h>
#endif

int main(int argc, char** argv) {
  // Something of the C++ library, so that the program needs it as kestran does.
  const std::string name = argc > 0 ? argv[0] : "floor";
#ifdef KESTRAN_FLOOR_LIBRARIES
  constexpr int kRows = 25;
  constexpr int kColumns = 80;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  TermKey* keys = termkey_new_abstract("xterm-256color", 0);
  VTerm* shadow = vterm_new(kRows, kColumns);
  vterm_screen_reset(vterm_obtain_screen(shadow), 1);
  endwin();
#endif
  std::array<char, 1> byte{};
  while (::read(STDIN_FILENO, byte.data(), byte.size()) > 0) {
  }
#ifdef KESTRAN_FLOOR_LIBRARIES
  vterm_free(shadow);
  termkey_destroy(keys);
  delscreen(screen);
#endif
  return name.empty() ? 1 : 0;
}
