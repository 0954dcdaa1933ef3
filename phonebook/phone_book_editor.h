// The phone book editor: a 70x19 window at column 5, rows 2-20, listing the book
// eleven entries at a time in file order. The first list row always shows the
// current entry, the one that F3 (edit) and F4 (mark) act on; Up, Down, PgUp, PgDn,
// Home and End scroll the list under that row. F2 adds an entry, F1 shows the
// manual, F5 prints the book, F6 switches to the block list (blocked.dat: numbers
// and name patterns, each with a note) and back, ESC leaves. The book shown is
// saved (marked entries left out) on ESC, before the manual, before printing and
// before F6 switches.
//
// The manual viewer and the printer belong to other subsystems; the editor reaches
// them through the services its caller hands in, so that it does not depend on
// them. A service that is not there yet is said so in a message box.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "docs/manual_anchors.h"  // kPhoneBookHelpLine, kBlockListHelpLine: F1's passages
#include "phonebook/phone_book_file.h"
#include "platform/platform_error.h"
#include "ui/ui.h"

namespace kestran {

struct PhoneBookEditorServices {
  // Shows the manual with the given line (0-based) first; returns when the user
  // leaves it. Empty: the manual is not available yet.
  std::function<void(int first_line)> view_manual;
  // Prints names.dat, given its path, as the phone book report. Empty: printing is
  // not available yet.
  std::function<void(const std::string& phone_book_path)> print_phone_book;
  // blocked.dat, the second book F6 switches to. Empty: there is none.
  std::string block_list_path;
};

// Runs the editor on `book` (reloaded from `phone_book_path`, created empty when
// missing) over the screen as it is, in the attributes of `ui`, and ends with
// `restore_screen`: the caller has saved the screen with `save_screen`. Gives the
// error of the last save, or of a book that could not be read, when there was one;
// the user has been shown it already.
std::optional<PlatformError> edit_phone_book(Ui& ui, PhoneBook& book,
                                             const std::string& phone_book_path,
                                             const PhoneBookEditorServices& services);

}  // namespace kestran
