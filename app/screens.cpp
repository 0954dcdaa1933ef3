// Wiring the phone book editor and the setup screen to the manual viewer, and the
// phone book editor to the report printer.
#include "app/screens.h"

#include <string>

#include "phonebook/phone_book_editor.h"
#include "print/report_printer.h"
#include "setup/setup_screen.h"

namespace kestran {

void open_phone_book_editor(Program& program) {
  PhoneBookEditorServices services;
  services.view_manual = [&program](int first_line) { program.viewer.view_manual(first_line); };
  services.print_phone_book = [&program](const std::string& phone_book_path) {
    print_report(program.ui, program.config.record, kReportOfPhoneBook, phone_book_path);
  };
  services.block_list_path = program.block_list.path();
  edit_phone_book(program.ui, program.phone_book, program.run.phone_book_path, services);
}

void open_setup_screen(Program& program) {
  const SourceSettings& source = program.settings.source;
  const std::string calls_from = source.from_ncid() ? "calls from NCID " + source.ncid->text() : "";
  setup_screen(
      program.ui, program.config, program.modem, program.platform.serial,
      [&program](int first_line) { program.viewer.view_manual(first_line); }, calls_from);
}

}  // namespace kestran
