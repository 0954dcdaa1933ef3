// The two viewers' key loops, the F-key screens and leaving with the rewrite.
//
// The viewed file stays open while the viewer runs and is closed around every other
// screen it opens (manual, phone book, printing), then opened again; after the
// manual and the phone book the index is built afresh, which drops the marks, but a
// viewer in which F3 was pressed still writes the file back.
//
// The receiver goes on logging calls while the viewer is up. After every key the
// file's size is looked at again and the lines that came are indexed and shown;
// the rewrite and F4 act on what the index holds and keep whatever came after it.
#include "viewer/viewer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/program_directory.h"
#include "ui/boxes.h"
#include "ui/sounds.h"
#include "viewer/logged_caller.h"
#include "viewer/rewrite.h"

namespace kestran {
namespace {

// A key is waited for twice this long; then the viewer acts as on ESC.
constexpr int kHalfKeyWaitMs = 30000;
// PgUp and PgDn move by more lines than a page shows: on 25 rows by 23, four more
// than the call log's 19 rows; on a shorter screen by as many fewer as its page.
constexpr std::int64_t kPageStep = 23;

constexpr std::string_view kScratchFileName = "temp.dat";

constexpr std::string_view kStatusTitle = " KESTRAN-STATUS ";
constexpr std::string_view kReadingFile = "READING FILE....";
constexpr std::string_view kPleaseWait = " PLEASE WAIT ";
constexpr std::string_view kNoCallsReceived = "NO CALLS RECEIVED";
constexpr std::string_view kHelpFilesNotFound = "HELP FILES NOT FOUND";
constexpr std::string_view kDeleteQuestion = "DELETE FILE? Y/[N]";
constexpr std::string_view kEnterResponse = " ENTER RESPONSE ";
constexpr std::string_view kBlockQuestion = "BLOCK ";
constexpr std::string_view kBlocked = "ADDED TO BLOCKED.DAT:";
constexpr std::string_view kNotBlocked = "BLOCKED.DAT NOT CHANGED:";
constexpr std::string_view kNoNumberToBlock = "NO NUMBER TO BLOCK ON THIS LINE";
constexpr std::string_view kBlockListUnavailable = "THE BLOCK LIST IS NOT AVAILABLE";
constexpr std::string_view kFileDeleted = "FILE DELETED";
constexpr std::string_view kNewCallsKept = "FILE DELETED - NEW CALLS KEPT";
constexpr std::string_view kFileNotDeleted = "FILE NOT DELETED";
constexpr std::string_view kPhoneBookUnavailable = "PHONE BOOK IS NOT AVAILABLE YET";
constexpr std::string_view kReadOnlyNotMarked = "READ-ONLY - NOTHING CAN BE REMOVED";
constexpr std::string_view kReadOnlyNotDeleted = "READ-ONLY - FILE NOT DELETED";
constexpr std::string_view kNameCutMark = "...";
constexpr std::string_view kLogLocked = "CALL LOG LOCKED BY ANOTHER PROGRAM";
constexpr std::string_view kEscGivesUp = " WAITING - ESC GIVES UP ";
// How often a lock another program holds is tried again.
constexpr int kLockRetryMs = 50;

// The message box's rows above and below its text, where the file's name and the
// system's reason go.
constexpr int kBoxCentreColumn = 39;
constexpr int kBoxNameRow = 10;
constexpr int kBoxReasonRow = 12;
constexpr std::size_t kBoxInteriorWidth = 43;

std::string_view rewrite_failure_text(RewriteFailure::Step step) {
  switch (step) {
    case RewriteFailure::Step::kScratchIsTheFile:
      return "CANNOT USE TEMP.DAT - FILE UNCHANGED";
    case RewriteFailure::Step::kScratchNotCreated:
      return "CANNOT CREATE TEMP.DAT - FILE UNCHANGED";
    case RewriteFailure::Step::kFileNotRead:
      return "CANNOT READ FILE - FILE UNCHANGED";
    case RewriteFailure::Step::kScratchNotWritten:
      return "CANNOT WRITE TEMP.DAT - FILE UNCHANGED";
    case RewriteFailure::Step::kFileNotReplaced:
      return "CANNOT REPLACE FILE - FILE UNCHANGED";
    case RewriteFailure::Step::kFileChanged:
      return "FILE CHANGED ELSEWHERE - NOT REWRITTEN";
    case RewriteFailure::Step::kGivenUp:
      return "FILE UNCHANGED";
  }
  return "FILE UNCHANGED";
}

// Centred on a row of the message box, cut to its interior.
void put_in_box(Ui& ui, int row, std::string_view text) {
  text = text.substr(0, kBoxInteriorWidth);
  ui.set_pen(kBoxCentreColumn - static_cast<int>(text.size()) / 2, row);
  ui.put_text(text);
}

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A path that does not fit the box keeps its end, where the file's own name is.
std::string name_for_box(const std::string& path) {
  if (path.size() <= kBoxInteriorWidth) return path;
  return std::string(kNameCutMark) +
         path.substr(path.size() - (kBoxInteriorWidth - kNameCutMark.size()));
}

// The system's refusals that leave a file readable though not writable.
bool is_read_only_refusal(int error_number) {
  return error_number == EACCES || error_number == EROFS;
}

bool is_yes(KeyCode key) {
  const std::uint8_t character = key_character(key);
  return character == 'y' || character == 'Y';
}

// The wait for the call log's lock while another program holds it: a box says so
// (with the holder's process when the system names it), and the lock is tried
// again every kLockRetryMs through the program's wait, so that calls are still
// taken (they wait in memory for the same lock) until the lock is free or ESC gives
// up. The screen under the box is put back when the wait ends.
class LockWaitBox {
 public:
  explicit LockWaitBox(Ui& ui) : ui_(ui) {}
  ~LockWaitBox() {
    if (shown_) ui_.screen().cells = under_.cells;
  }
  LockWaitBox(const LockWaitBox&) = delete;
  LockWaitBox& operator=(const LockWaitBox&) = delete;

  bool operator()(const ViewedFile& file) {
    if (!shown_) show(file.lock_holder());
    ui_.delay_ms(kLockRetryMs);
    while (ui_.key_ready()) {
      if (ui_.read_key() == kKeyEsc) return false;
    }
    return true;
  }

 private:
  void show(std::optional<long> holder) {
    shown_ = true;
    under_.cells = ui_.screen().cells;
    if (holder) {
      message_box_with_reason(ui_, kStatusTitle, kLogLocked, "PROCESS " + std::to_string(*holder),
                              kEscGivesUp);
    } else {
      message_box(ui_, kStatusTitle, kLogLocked, kEscGivesUp);
    }
  }

  Ui& ui_;
  bool shown_ = false;
  TextScreen under_{};
};

// Gives the line index's memory back when the viewer closes, however it closes:
// the index of a long log is megabytes that the idle monitor has no use for.
class IndexReleasedOnClose {
 public:
  explicit IndexReleasedOnClose(LineIndex& index) : index_(index) {}
  IndexReleasedOnClose(const IndexReleasedOnClose&) = delete;
  IndexReleasedOnClose& operator=(const IndexReleasedOnClose&) = delete;
  ~IndexReleasedOnClose() { index_.release(); }

 private:
  LineIndex& index_;
};

}  // namespace

KeyCode Viewer::next_key() {
  ui_.delay_ms(kHalfKeyWaitMs);
  if (!ui_.key_ready()) ui_.delay_ms(kHalfKeyWaitMs);
  return ui_.key_ready() ? ui_.read_key() : kKeyEsc;
}

void Viewer::show_not_found(std::uint16_t mode) {
  message_box(ui_, kStatusTitle, mode == kViewModeCallLog ? kNoCallsReceived : kHelpFilesNotFound,
              kPressAnyKey);
  beep(ui_);
  ui_.read_key();
}

void Viewer::show_unavailable(std::string_view text) {
  message_box(ui_, kStatusTitle, text, kPressAnyKey);
  beep(ui_);
  ui_.read_key();
}

// Back from another screen (the manual, the phone book): the file is opened and
// indexed afresh, from its first line, with its marks dropped.
bool Viewer::reopen(ViewedFile& file, const std::string& path, std::uint16_t mode) {
  view_mode = mode;
  take_screen_rows();
  if (!open_viewed(file, path, mode)) {
    show_not_found(mode);
    return false;
  }
  if (!read_file_into_index(file, mode)) return false;
  index_.top_line = 0;
  return true;
}

// The file is closed while it prints, so that the printer reads it as it stands.
bool Viewer::print_file(ViewedFile& file, const std::string& path, std::uint16_t mode) {
  if (!hooks.print_file) {
    show_unavailable(kPrintingUnavailable);
    return true;
  }
  file.close();
  hooks.print_file(path, view_mode);
  if (open_viewed(file, path, mode)) return true;
  show_not_found(mode);
  return false;
}

// The manual is only ever read. The call log is opened for reading and writing; one
// the user may only read is still shown, and what would change it is refused.
bool Viewer::open_viewed(ViewedFile& file, const std::string& path, std::uint16_t mode) {
  read_only_reason_.reset();
  if (mode != kViewModeCallLog) return file.open(path, FileAccess::kReadOnly);
  if (file.open(path, FileAccess::kReadWrite, open_fault)) return true;
  if (!is_read_only_refusal(file.open_error())) return false;
  const std::string reason = std::strerror(file.open_error());
  if (!file.open(path, FileAccess::kReadOnly)) return false;
  read_only_reason_ = reason;
  return true;
}

void Viewer::show_failure(std::string_view text, const std::string& path,
                          const std::string& reason) {
  message_box(ui_, kStatusTitle, text, kPressAnyKey);
  put_in_box(ui_, kBoxNameRow, name_for_box(path));
  put_in_box(ui_, kBoxReasonRow, upper_case(reason));
  beep(ui_);
}

// True when the call log is open read-only: the user has been told why nothing
// changes, and the page is shown again.
bool Viewer::refused_as_read_only(std::string_view text, const ViewedFile& file,
                                  const std::string& path, std::uint16_t mode) {
  if (!read_only_reason_) return false;
  show_failure(text, path, *read_only_reason_);
  ui_.read_key();
  redraw_page(ui_, mode, file, index_, screen_rows_);
  return true;
}

bool Viewer::read_file_into_index(ViewedFile& file, std::uint16_t mode) {
  message_box(ui_, kStatusTitle, kReadingFile, kPleaseWait);
  const bool read = build_line_index(ui_, file, index_);
  draw_viewer_frame(ui_, mode, screen_rows_);
  if (!read) file.close();
  return read;
}

void Viewer::take_screen_rows() {
  screen_rows_ = full_screen_rows(ui_.platform().display.video_state());
}

std::int64_t Viewer::page_step() const {
  return kPageStep - (kScreenRows - screen_rows_);
}

bool Viewer::move_by_key(KeyCode key, std::uint16_t mode, const ViewedFile& file) {
  std::int64_t& top = index_.top_line;
  const std::int64_t last = index_.last_top_line();
  const std::int64_t step = page_step();
  switch (key) {
    case kKeyHome:
      if (top == 0) return true;
      top = 0;
      break;
    case kKeyUp:
      if (top <= 0) return true;
      --top;
      break;
    case kKeyPageUp:
      top = top > step ? top - step : 0;
      break;
    case kKeyEnd:
      if (top >= last) return true;
      top = last;
      break;
    case kKeyDown:
      if (top + 1 < index_.line_count() - 1) ++top;  // redrawn even at the last line
      break;
    case kKeyPageDown:
      if (top >= index_.line_count() - step) return true;
      // Never onto the final LF's slot: a page there would be empty, and marking it
      // would take the file's last line end away.
      top = std::min(top + step, last);
      break;
    default:
      return false;
  }
  redraw_page(ui_, mode, file, index_, screen_rows_);
  return true;
}

namespace {

std::string_view delete_outcome_text(DeleteOutcome outcome) {
  switch (outcome) {
    case DeleteOutcome::kDeleted:
      return kFileDeleted;
    case DeleteOutcome::kNewLinesKept:
      return kNewCallsKept;
    case DeleteOutcome::kNotDeleted:
    case DeleteOutcome::kGivenUp:
      return kFileNotDeleted;
  }
  return kFileNotDeleted;
}

}  // namespace

// The file stays open while the question is up: what goes is what the index held
// when F4 was pressed, and a call logged meanwhile stays.
bool Viewer::delete_on_request(ViewedFile& file, const std::string& path, std::uint16_t mode) {
  message_box(ui_, kStatusTitle, kDeleteQuestion, kEnterResponse);
  if (is_yes(ui_.read_key())) {
    DeleteOutcome outcome = DeleteOutcome::kNotDeleted;
    {
      LockWaitBox waiting(ui_);
      outcome = delete_indexed_lines(file, path, index_, scratch_path(), std::ref(waiting));
    }
    if (outcome == DeleteOutcome::kGivenUp) {
      redraw_page(ui_, mode, file, index_, screen_rows_);
      return false;
    }
    file.close();
    message_box(ui_, kStatusTitle, delete_outcome_text(outcome), kPressAnyKey);
    beep(ui_);
    ui_.read_key();
    if (outcome != DeleteOutcome::kNotDeleted) return true;
    if (!open_viewed(file, path, mode)) {
      show_not_found(mode);
      return true;
    }
  }
  redraw_page(ui_, mode, file, index_, screen_rows_);
  return false;
}

namespace {

// The current line's text, as much of it as a call log line has.
std::string current_line(const ViewedFile& file, const LineIndex& index) {
  constexpr std::size_t kLongestLogLine = 160;
  std::string bytes(kLongestLogLine, '\0');
  if (index.top_line + 1 >= index.line_count()) return {};
  const std::uint64_t start = index.offset(index.top_line);
  const std::uint64_t end = index.offset(index.top_line + 1);
  const std::int64_t read =
      file.read_at(start, bytes.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(end - start, bytes.size())));
  bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  // Every line but the first begins with the LF that ended the line before it.
  if (bytes.starts_with('\n')) bytes.erase(0, 1);
  return bytes;
}

}  // namespace

void Viewer::block_on_request(const ViewedFile& file) {
  const std::optional<LoggedCaller> caller = caller_of_log_line(current_line(file, index_));
  if (!caller) {
    show_unavailable(kNoNumberToBlock);
    return;
  }
  message_box(ui_, kStatusTitle, std::string(kBlockQuestion) + caller->number + "? Y/N",
              kEnterResponse);
  if (!is_yes(ui_.read_key())) return;
  auto added = hooks.block_caller(caller->number, caller->name);
  if (auto* error = std::get_if<PlatformError>(&added)) {
    message_box_with_reason(ui_, kStatusTitle, kNotBlocked, upper_case(error->reason),
                            kPressAnyKey);
  } else {
    message_box_with_reason(ui_, kStatusTitle, kBlocked, std::get<std::string>(added),
                            kPressAnyKey);
  }
  beep(ui_);
  ui_.read_key();
}

std::string Viewer::scratch_path() const {
  return join_path(run_.program_directory, kScratchFileName);
}

// Calls logged while the page is up are taken into the index and shown.
void Viewer::show_new_lines(ViewedFile& file, std::uint16_t mode) {
  if (file.is_open() && extend_line_index(file, index_)) redraw_page(ui_, mode, file, index_);
}

void Viewer::leave(ViewedFile& file, const std::string& path, bool modified) {
  if (!modified) {
    file.close();
    return;
  }
  std::optional<RewriteFailure> failure;
  {
    LockWaitBox waiting(ui_);
    failure = rewrite_without_marked(file, path, index_, scratch_path(), std::ref(waiting),
                                     rewrite_fault);
  }
  file.close();
  // Given up with ESC: the user knows the file stays as it was.
  if (!failure || failure->step == RewriteFailure::Step::kGivenUp) return;

  message_box(ui_, kStatusTitle, rewrite_failure_text(failure->step), kPressAnyKey);
  put_in_box(ui_, kBoxReasonRow, upper_case(failure->reason));
  beep(ui_);
  // Left by the time-out, nobody may be there: the box waits no longer than the viewer.
  next_key();
}

void Viewer::view_file(std::uint16_t mode, const std::string& path) {
  const IndexReleasedOnClose released(index_);
  view_mode = mode;
  take_screen_rows();
  bool modified = false;
  ViewedFile file;
  if (!open_viewed(file, path, mode)) {
    show_not_found(mode);
    return;
  }
  if (!read_file_into_index(file, mode)) return;
  index_.top_line = 0;
  draw_page(ui_, mode, file, index_, screen_rows_);

  for (;;) {
    const KeyCode key = next_key();
    if (move_by_key(key, mode, file)) {
      show_new_lines(file, mode);
      continue;
    }
    switch (key) {
      case kKeyF1:
        file.close();
        view_manual(kCallLogHelpLine);
        if (!reopen(file, path, mode)) return;
        draw_page(ui_, mode, file, index_, screen_rows_);
        break;
      case kKeyF2:
        if (!print_file(file, path, mode)) return;
        redraw_page(ui_, mode, file, index_, screen_rows_);
        break;
      case kKeyF3:
        // The manual is never changed from here.
        if (mode != kViewModeCallLog) break;
        if (refused_as_read_only(kReadOnlyNotMarked, file, path, mode)) break;
        index_.toggle_mark(index_.top_line);
        modified = true;
        redraw_page(ui_, mode, file, index_, screen_rows_);
        break;
      case kKeyF4:
        if (mode != kViewModeCallLog) break;
        if (refused_as_read_only(kReadOnlyNotDeleted, file, path, mode)) break;
        if (delete_on_request(file, path, mode)) return;
        break;
      case kKeyF7:
        if (!hooks.edit_phone_book) {
          show_unavailable(kPhoneBookUnavailable);
          redraw_page(ui_, mode, file, index_, screen_rows_);
          break;
        }
        file.close();
        hooks.edit_phone_book();
        if (!reopen(file, path, mode)) return;
        redraw_page(ui_, mode, file, index_, screen_rows_);
        break;
      case kKeyF8:
        if (mode != kViewModeCallLog) break;
        if (!hooks.block_caller) {
          show_unavailable(kBlockListUnavailable);
        } else {
          block_on_request(file);
        }
        redraw_page(ui_, mode, file, index_, screen_rows_);
        break;
      case kKeyEsc:
        leave(file, path, modified);
        return;
      default:
        break;  // every other key, and every key that carries a character
    }
    show_new_lines(file, mode);
  }
}

void Viewer::view_manual(std::int64_t first_line) {
  const IndexReleasedOnClose released(index_);
  view_mode = kViewModeManual;
  take_screen_rows();
  const std::string& path = run_.manual_path;
  ViewedFile file;
  if (!open_viewed(file, path, kViewModeManual)) {
    show_not_found(kViewModeManual);
    return;
  }
  if (!read_file_into_index(file, kViewModeManual)) return;
  // A manual shorter than the caller expects opens at its last line.
  index_.top_line =
      std::clamp<std::int64_t>(first_line, 0, std::max<std::int64_t>(index_.last_top_line(), 0));
  draw_page(ui_, kViewModeManual, file, index_, screen_rows_);

  for (;;) {
    const KeyCode key = next_key();
    if (move_by_key(key, kViewModeManual, file)) continue;
    if (key == kKeyEsc) return;
    if (key != kKeyF2) continue;
    if (!print_file(file, path, kViewModeManual)) return;
    redraw_page(ui_, kViewModeManual, file, index_, screen_rows_);
  }
}

}  // namespace kestran
