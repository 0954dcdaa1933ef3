// The vanished modem's box and probe, shared by the foreground and resident monitors.
#include "app/modem_recovery.h"

#include "app/screens.h"
#include "ui/boxes.h"

namespace kestran {

void draw_modem_lost_box(Ui& ui, const PlatformError& error, std::string_view bottom) {
  message_box_with_reason(ui, kStatusScreenTitle, kModemLostText, error.message(), bottom);
}

void let_go_of_lost_modem(Program& program) {
  program.platform.serial.com_close();
  program.receiver.drop_received_call();
}

bool modem_is_back(Program& program) {
  SerialPort& serial = program.platform.serial;
  if (serial.com_open(program.config.port_record())) return false;
  serial.com_close();
  return true;
}

}  // namespace kestran
