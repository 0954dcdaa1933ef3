// The shadow of the user's screen: everything the resident shell's programs send
// is also fed to libvterm's parser and state, whose callbacks keep the screen as
// the terminal shows it in a grid (both the normal and the alternate screen, cell
// by cell with its colours, and the pen).
// After a popup has drawn over the terminal, `repaint` gives the bytes that draw
// the user's screen again exactly: every cell in its colours and attributes, then
// the pen the programs had set and the cursor where they left it. libvterm's own
// answers to queries are dropped: the real terminal has answered them already.
//
// Like the terminals it stands for, the shadow keeps the lines scrolled off its
// top (the latest kShadowScrollbackLines) and takes them back when it grows
// taller, so that after a resize it shows what a plain terminal would.
//
// Plain text (printable ASCII, CR, LF, tab, backspace) that arrives while the
// emulator is at rest is held back, and of a long run of it only the lines that
// can still be seen are fed: see session_shadow.cpp.
//
// The repaint speaks the programs' own language: SGR with the colours as they
// chose them (the eight, the bright, the 256-colour palette or direct RGB) and the
// cursor placed with CUP.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/terminal/session_shadow_rest.h"

struct VTerm;
struct VTermState;

namespace kestran {

class ShadowGrid;

class ShadowScreen {
 public:
  ShadowScreen(int columns, int rows);
  ~ShadowScreen();
  ShadowScreen(const ShadowScreen&) = delete;
  ShadowScreen& operator=(const ShadowScreen&) = delete;

  void feed(std::string_view bytes);
  void resize(int columns, int rows);
  int columns() const;
  int rows() const;

  // The whole screen, the pen and the cursor's place (not its visibility).
  std::string repaint() const;
  // One cell in its colours, to be written where the cursor stands; the pen is
  // left as the cell's.
  std::string cell(int column, int row) const;
  // The SGR sequence of the programs' current pen.
  std::string pen() const;
  // CUP to the programs' cursor.
  std::string cursor_place() const;

 private:
  void hold(std::string_view plain);
  // Feeds what is held back, before anything else reaches the emulator or is
  // read from it.
  void settle() const;

  VTerm* vterm_;
  std::unique_ptr<ShadowGrid> grid_;
  ShadowRest rest_;
  mutable std::string held_;  // plain text not fed yet
};

}  // namespace kestran
