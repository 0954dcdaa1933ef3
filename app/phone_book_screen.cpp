// Wiring the phone book editor to the manual viewer.
#include "app/phone_book_screen.h"

#include "phonebook/phone_book_editor.h"

namespace kestran {

void open_phone_book_editor(Program& program) {
  PhoneBookEditorServices services;
  services.view_manual = [&program](int first_line) { program.viewer.view_manual(first_line); };
  edit_phone_book(program.ui, program.phone_book, program.run.phone_book_path, services);
}

}  // namespace kestran
