// The single saved-screen buffer around every program screen drawn over the
// user's work. The cells are kept once (a second save replaces them); the cursor
// goes through the nesting `save_screen_state`, so an inner save keeps the cursor
// the outermost one recorded.
#include "ui/screen_save.h"

namespace kestran {

void save_screen(Ui& ui) {
  ui.init_video();
  ui.save_screen_state();
  ui.saved_screen().cells = ui.screen().cells;
}

void restore_screen(Ui& ui) {
  ui.screen().cells = ui.saved_screen().cells;
  ui.restore_screen_state();
  ui.set_pen(ui.video().cursor_column, ui.video().cursor_row);
  ui.place_cursor();
}

}  // namespace kestran
