// Wiring the phone book editor and the setup screen to the manual viewer.
#include "app/screens.h"

#include "phonebook/phone_book_editor.h"
#include "setup/setup_screen.h"

namespace kestran {

void open_phone_book_editor(Program& program) {
  PhoneBookEditorServices services;
  services.view_manual = [&program](int first_line) { program.viewer.view_manual(first_line); };
  edit_phone_book(program.ui, program.phone_book, program.run.phone_book_path, services);
}

void open_setup_screen(Program& program) {
  setup_screen(program.ui, program.config, program.modem, program.platform.serial,
               [&program](int first_line) { program.viewer.view_manual(first_line); });
}

}  // namespace kestran
