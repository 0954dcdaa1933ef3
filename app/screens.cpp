// Wiring the phone book editor and the setup screen to the manual viewer, and the
// phone book editor to the report printer.
#include "app/screens.h"

#include <string>

#include "phonebook/phone_book_editor.h"
#include "print/report_printer.h"
#include "setup/setup_screen.h"

namespace kestran {

void open_phone_book_editor(Ui& ui, ScreenData& screens, const ProgramFiles& files) {
  PhoneBookEditorServices services;
  Viewer& viewer = screens.viewer;
  services.view_manual = [&viewer](int first_line) { viewer.view_manual(first_line); };
  services.print_phone_book = [&ui, &files](const std::string& phone_book_path) {
    print_report(ui, files.config.record, kReportOfPhoneBook, phone_book_path);
  };
  services.block_list_path = screens.block_list.path();
  edit_phone_book(ui, screens.phone_book, files.run.phone_book_path, services);
}

void open_setup_screen(Ui& ui, ProgramFiles& files, Modem& modem, SerialPort& serial,
                       Viewer& viewer) {
  const SourceSettings& source = files.settings.source;
  const std::string calls_from = source.from_ncid() ? "calls from NCID " + source.ncid->text() : "";
  setup_screen(
      ui, files.config, modem, serial,
      [&viewer](int first_line) { viewer.view_manual(first_line); }, calls_from);
}

}  // namespace kestran
