// The phone book editor as the program opens it (/P, F2 of the wait box, F7 of the
// call log viewer), with F1 leading to the manual's phone book help.
#pragma once

#include "app/program.h"

namespace kestran {

void open_phone_book_editor(Program& program);

}  // namespace kestran
