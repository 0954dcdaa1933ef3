// The hot-key popup: the exclusion with the receiver, the colours of the current
// video mode, and the call log viewer.
#include "app/hotkey_popup.h"

#include "ui/screen_save.h"
#include "ui/sounds.h"

namespace kestran {

void hotkey_popup(Ui& ui, ReceiverState& receiver, DosServices& dos, const ProgramFiles& files,
                  Viewer& viewer) {
  if (!dos.wait_dos_free(kDosWaitTicks)) return;
  if (!receiver.popup_may_open()) return;
  ui.init_video();
  ui.attributes = files.config.derive_attributes(ui.video().mode);
  if (shows_rows(ui.video(), kShortScreenRows)) {
    ui.set_attribute(ui.attributes.normal);
    // In the foreground the single saved screen still holds the start-up screen,
    // which the end of the program puts back; the wait box is drawn again after.
    if (files.run.run_mode != RunMode::kModeForeground) save_screen(ui);
    viewer.view_file(kViewModeCallLog, files.config.log_file_path);
    restore_screen(ui);
  } else {
    beep(ui);
  }
  receiver.popup_closed();
}

}  // namespace kestran
