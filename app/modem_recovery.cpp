// The vanished modem's box, for the foreground and resident monitors.
#include "app/modem_recovery.h"

#include "ui/boxes.h"

namespace kestran {

void draw_modem_lost_box(Ui& ui, const PlatformError& error, std::string_view bottom) {
  message_box_with_reason(ui, kStatusScreenTitle, kModemLostText, error.message(), bottom);
}

}  // namespace kestran
