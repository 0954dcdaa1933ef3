// The phone log viewer and the manual viewer: a text file on the full screen, one
// file line per row, paged with Home, End, PgUp, PgDn, Up and Down.
//
// `view_file` is the call log screen (mode 0), also used for the manual (mode 1):
// F3 marks the current line, and marked lines are left out when the file is written
// back through temp.dat on leaving; F4 deletes the whole file (but for calls logged
// after the viewer read it, which are kept). Neither acts on the
// manual, nor on a call log the user may only read (which is shown all the same,
// and a box says why nothing changes); F1 opens the manual's
// help for this screen; F2 prints the file, F7 opens the phone book editor and F8
// puts the current call's number on the block list (after asking once, showing
// the line added), through callbacks the program fills in. `view_manual` is the help screen behind
// F1 of several screens. Both leave after 60 seconds without a key as on ESC.
//
// One `Viewer` belongs to the program: it holds `view_mode` and the line index that
// both entry points share (whichever ran last owns its contents).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/run_state.h"
#include "docs/manual_anchors.h"  // kCallLogHelpLine: where F1 opens the manual
#include "platform/platform_error.h"
#include "platform/replacement_file.h"
#include "ui/ui.h"
#include "viewer/line_index.h"
#include "viewer/page.h"
#include "viewer/viewed_file.h"

namespace kestran {

// Screens the viewer opens that live elsewhere. An empty one means the feature is
// not available yet, and the key says so in a message box.
struct ViewerHooks {
  // Prints the file at `path` as a report of kind `view_mode`.
  std::function<void(const std::string& path, std::uint16_t view_mode)> print_file;
  std::function<void()> edit_phone_book;
  // Adds the number with the note to the block list; gives the line added.
  std::function<std::variant<std::string, PlatformError>(std::string_view number,
                                                         std::string_view note)>
      block_caller;
};

class Viewer {
 public:
  // `run` gives the program directory (where temp.dat is made) and the manual's path.
  Viewer(Ui& ui, const RunState& run) : ui_(ui), run_(run) {}

  // Mode 0: the call log at `path`; mode 1: the manual at `path`. Returns when the
  // user leaves (ESC, 60 seconds without a key, the file deleted with F4), or at
  // once when the file cannot be opened or read.
  void view_file(std::uint16_t mode, const std::string& path);
  // The manual with `first_line` on the first text row (at most its last line).
  // Leaves `view_mode` at 1.
  void view_manual(std::int64_t first_line);

  // What is being shown or printed: kViewModeCallLog, kViewModeManual, kViewModePhoneBook.
  std::uint16_t view_mode = kViewModeCallLog;
  ViewerHooks hooks;
  // A step of the rewrite that tests make fail.
  ReplacementFault rewrite_fault = ReplacementFault::kNone;
  // How tests make the call log's read-write open fail, as for a read-only file.
  OpenFault open_fault = OpenFault::kNone;

  const LineIndex& line_index() const { return index_; }

 private:
  bool open_viewed(ViewedFile& file, const std::string& path, std::uint16_t mode);
  bool read_file_into_index(ViewedFile& file, std::uint16_t mode);
  bool move_by_key(KeyCode key, std::uint16_t mode, const ViewedFile& file);
  // The rows the screen is laid out in from now on, from the display's size.
  void take_screen_rows();
  // PgUp's and PgDn's lines for the current layout.
  std::int64_t page_step() const;
  KeyCode next_key();
  void show_not_found(std::uint16_t mode);
  void show_unavailable(std::string_view text);
  // A box with the text, the file's name above it and the system's reason below.
  void show_failure(std::string_view text, const std::string& path, const std::string& reason);
  bool refused_as_read_only(std::string_view text, const ViewedFile& file, const std::string& path,
                            std::uint16_t mode);
  // After F1 or F7: the file open and indexed again; false when it will not open.
  bool reopen(ViewedFile& file, const std::string& path, std::uint16_t mode);
  // F2: prints through the hook and opens the file again; false when it will not open.
  bool print_file(ViewedFile& file, const std::string& path, std::uint16_t mode);
  bool delete_on_request(ViewedFile& file, const std::string& path, std::uint16_t mode);
  // F8: the current line's caller on the block list, once the user says yes.
  void block_on_request(const ViewedFile& file);
  void leave(ViewedFile& file, const std::string& path, bool modified);
  void show_new_lines(ViewedFile& file, std::uint16_t mode);
  std::string scratch_path() const;

  Ui& ui_;
  const RunState& run_;
  LineIndex index_;
  int screen_rows_ = kScreenRows;
  // Why the call log open now could not be written, when it could only be read.
  std::optional<std::string> read_only_reason_;
};

}  // namespace kestran
