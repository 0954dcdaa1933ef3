// The report printer: `print_report`, its page loop `print_file`, the tested and
// translated `print_char`, the footer, and the direct outputs that go to the
// printer untested (spaces, line ends, rules, the form feed).
#include "print/report_printer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "platform/cp437.h"
#include "platform/event_loop.h"
#include "platform/file_io.h"
#include "platform/key_codes.h"
#include "platform/printer.h"
#include "ui/boxes.h"
#include "ui/sounds.h"

namespace kestran {

namespace {

constexpr std::string_view kInitializing = "INITIALIZING PRINTER";
constexpr std::string_view kInitializationFailed = "ERROR INITIALIZING PRINTER";
constexpr std::string_view kPrinting = "PRINTING....";
constexpr std::string_view kTimeoutMessage = "PRINTER TIMEOUT OCCURRED";
constexpr std::string_view kNotSelectedMessage = "PRINTER NOT SELECTED";
constexpr std::string_view kOutOfPaperMessage = "PRINTER OUT OF PAPER";
constexpr std::string_view kPleaseWait = " PLEASE WAIT ";
constexpr std::string_view kTryAgainOrAbort = " PRESS ANY KEY TO TRY AGAIN,  ESC TO ABORT ";

constexpr std::string_view kCallLogHeadings =
    "DATE        TIME        NUMBER           NAME                    ";
constexpr std::string_view kPhoneBookHeadings =
    "PHONE NUMBER           CALLERS NAME                                ";
constexpr const char* kFooterFormat =
    " %s                             Page %d                           %s";

constexpr int kPageWidth = 80;
constexpr int kCentre = kPageWidth / 2;
// Room for the formatted footer line (80 characters with a two-digit year).
constexpr std::size_t kFooterLineCapacity = 128;
// A page's footer comes once more than this many lines are used.
constexpr int kLastTextLine = 55;
// Where blank lines bring a page that ends early (end of file, a marker).
constexpr int kFooterLine = 56;
// The phone book's name column, and the number's dashes after its third and
// sixth digits (the column counts the dash already printed).
constexpr int kNameColumn = 23;
constexpr int kNameDone = 99;
constexpr int kFirstDashColumn = 3;
constexpr int kSecondDashColumn = 7;
constexpr int kPrinterSettleMs = 1500;
constexpr int kBusyWaitMs = 50;

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kPageBreakMarker = '[';
constexpr std::uint8_t kBookSeparator = ',';
constexpr std::size_t kReadChunk = 4096;
// As many keys as the PC's keyboard buffer held.
constexpr std::size_t kTypedAheadKeys = 15;
constexpr int kYearDigits = 100;
constexpr int kNoon = 12;

// The screen's frame and block characters as plain ASCII; every other character,
// the frame corners ┐ ┬ ┼ ┘ among them, goes out as it is.
struct PrinterTranslation {
  std::uint8_t screen;
  std::uint8_t printed;
};
constexpr std::uint8_t kTeeLeft = 0xB4;       // ┤
constexpr std::uint8_t kTeeRight = 0xC3;      // ├
constexpr std::uint8_t kCornerBottom = 0xC0;  // └
constexpr std::uint8_t kTeeUp = 0xC1;         // ┴
constexpr std::uint8_t kTeeUpDouble = 0xD0;   // ╨
constexpr std::uint8_t kCornerTop = 0xDA;     // ┌
constexpr std::uint8_t kSharpS = 0xE1;        // ß
constexpr std::array kTranslations{
    PrinterTranslation{cp437::kVerticalLine, '|'},
    PrinterTranslation{kTeeLeft, '['},
    PrinterTranslation{kTeeRight, ']'},
    PrinterTranslation{kCornerBottom, '-'},
    PrinterTranslation{kTeeUp, '-'},
    PrinterTranslation{cp437::kHorizontalLine, '-'},
    PrinterTranslation{kTeeUpDouble, '-'},
    PrinterTranslation{kCornerTop, '-'},
    PrinterTranslation{cp437::kFullBlock, '|'},
    PrinterTranslation{cp437::kLowerHalfBlock, '-'},
    PrinterTranslation{cp437::kUpperHalfBlock, '-'},
    PrinterTranslation{kSharpS, 'B'},
};

// The status conditions in the order they are shown.
struct PrinterFault {
  std::uint8_t mask;
  bool when_set;
  std::string_view message;
};
constexpr std::array kFaults{
    PrinterFault{kPrinterTimeout, true, kTimeoutMessage},
    PrinterFault{kPrinterSelected, false, kNotSelectedMessage},
    PrinterFault{kPrinterOutOfPaper, true, kOutOfPaperMessage},
};

bool shows(const PrinterFault& fault, std::uint8_t status) {
  return ((status & fault.mask) != 0) == fault.when_set;
}

// A text field's characters up to its terminator (all of it when a damaged file
// left none).
std::string_view field_text(const char* field, std::size_t capacity) {
  return {field, ::strnlen(field, capacity)};
}

// The configured port; one out of range (a damaged kestran.cfg) is LPT1, as the
// setup screen shows it.
int printer_port_of(const ConfigRecord& record) {
  return record.printer_port < kPrinterPortCount ? record.printer_port : 0;
}

std::string report_date(const LocalDateTime& now) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%02d/%02d/%02d", now.month, now.day,
                now.year % kYearDigits);
  return text.data();
}

std::string report_time(const LocalDateTime& now) {
  int hour = now.hour;
  const bool afternoon = hour >= kNoon;
  if (afternoon) hour -= kNoon;
  if (hour == 0) hour = kNoon;
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), afternoon ? "%02d:%02dpm " : "%02d:%02dam ", hour,
                now.minute);
  return text.data();
}

class ReportPrinter {
 public:
  ReportPrinter(Ui& ui, const ConfigRecord& record, std::uint16_t view_mode)
      : ui_(ui),
        printer_(ui.platform().printer),
        port_(printer_port_of(record)),
        view_mode_(view_mode),
        header_(field_text(record.report_header, sizeof record.report_header)),
        footer_(field_text(record.report_footer, sizeof record.report_footer)) {
    printer_.printer_while_waiting([this] { return serve_while_waiting(); });
  }
  ~ReportPrinter() { printer_.printer_while_waiting({}); }
  ReportPrinter(const ReportPrinter&) = delete;
  ReportPrinter& operator=(const ReportPrinter&) = delete;
  ReportPrinter(ReportPrinter&&) = delete;
  ReportPrinter& operator=(ReportPrinter&&) = delete;

  void print_report(const std::string& path);

 private:
  void box(std::string_view text, std::string_view bottom_line);
  void status_box(std::string_view text, std::string_view bottom_line);
  void show_printing();
  KeyCode next_key();
  void notice_keys();
  void abort_report();
  void wait_for_held_bytes(bool all);
  bool serve_while_waiting();
  bool initialise();
  bool answer_faults(std::uint8_t status, bool going_on);
  void print_file(const std::string& path);
  void print_head();
  void print_byte(std::uint8_t byte);
  void print_char(std::uint8_t character, bool from_file = false);
  void print_text(std::string_view text);
  void print_footer();
  void end_page_early();
  // The direct outputs.
  void send(std::uint8_t byte);
  void spaces(int count);
  void line_ends(int count);
  void rule(int length);
  void form_feed();
  void centred(std::string_view text);

  Ui& ui_;
  Printer& printer_;
  int port_;
  std::uint16_t view_mode_;
  std::string_view header_;
  std::string_view footer_;
  int page_number_ = 1;
  int page_line_ = 0;
  bool print_abort_ = false;
  bool print_done_ = false;
  bool marker_break_ = false;
  int column_ = 0;
  std::string date_;
  std::string time_;
  // What lay under the boxes: a box grown for a long reason is taken away before
  // a smaller one is drawn.
  TextScreen under_boxes_{};
  // Keys typed while the report prints, other than ESC, kept for the next fault's
  // message as the PC's keyboard buffer kept them.
  std::deque<KeyCode> typed_ahead_;
};

// Each box is drawn over the screen as it was before the first.
void ReportPrinter::box(std::string_view text, std::string_view bottom_line) {
  ui_.screen().cells = under_boxes_.cells;
  message_box(ui_, kStatusScreenTitle, text, bottom_line);
}

// A status message, with the reason the system gave for it when there is one.
void ReportPrinter::status_box(std::string_view text, std::string_view bottom_line) {
  if (const std::optional<PlatformError> failure = printer_.printer_failure(port_)) {
    ui_.screen().cells = under_boxes_.cells;
    message_box_with_reason(ui_, kStatusScreenTitle, text, failure->message(), bottom_line);
  } else {
    box(text, bottom_line);
  }
}

// "PRINTING....", shown at once: the report's bytes go out without a wait, and
// the screen would otherwise show the box before it until the report's end.
void ReportPrinter::show_printing() {
  box(kPrinting, kPleaseWait);
  ui_.wait_for_input(0);
}

void ReportPrinter::abort_report() {
  print_abort_ = true;
  print_done_ = true;
}

KeyCode ReportPrinter::next_key() {
  if (typed_ahead_.empty()) return ui_.read_key();
  const KeyCode key = typed_ahead_.front();
  typed_ahead_.pop_front();
  return key;
}

// ESC typed while the report prints ends it before the next character, as ESC at a
// fault's message does; the printer may take up to its time-out for the one
// being sent.
void ReportPrinter::notice_keys() {
  while (ui_.key_ready()) {
    const KeyCode key = ui_.read_key();
    if (key == kKeyEsc) {
      abort_report();
      return;
    }
    if (typed_ahead_.size() < kTypedAheadKeys) typed_ahead_.push_back(key);
  }
}

// A device or FIFO that takes no more bytes for now is waited for through the
// program's wait, so that calls are logged meanwhile and ESC still ends the report;
// the port says when it has waited long enough (its time-out, shown as a fault).
void ReportPrinter::wait_for_held_bytes(bool all) {
  EventLoop& loop = ui_.event_loop();
  for (HeldBytes held = printer_.printer_held_bytes(port_, all); held.any() && !print_abort_;
       held = printer_.printer_held_bytes(port_, all)) {
    const EventLoop::Watch writable(loop, held.fd, Interest::kWrite, [](Readiness) {});
    loop.wait_for_input(held.wait_ms);
    notice_keys();
  }
}

// A port waiting inside a call it cannot leave (a printing service that does not
// answer) runs this now and then: calls are logged meanwhile, and ESC ends the
// report and the wait.
bool ReportPrinter::serve_while_waiting() {
  ui_.wait_for_input(0);
  notice_keys();
  return !print_abort_;
}

// Shows each fault the status holds and waits for a key; ESC aborts the report and
// shows no further fault. `going_on`: a key puts the "PRINTING...." box back.
// True when any fault was shown.
bool ReportPrinter::answer_faults(std::uint8_t status, bool going_on) {
  bool any = false;
  for (const PrinterFault& fault : kFaults) {
    if (!shows(fault, status)) continue;
    any = true;
    status_box(fault.message, kTryAgainOrAbort);
    if (next_key() == kKeyEsc) {
      abort_report();
      return true;
    }
    if (going_on) show_printing();
  }
  return any;
}

// Initialises until the printer is ready or the user gives up; false on ESC.
bool ReportPrinter::initialise() {
  bool faults = true;
  while (faults && !print_abort_) {
    const std::uint8_t status = printer_.printer_init(port_);
    // ESC while a printing service was asked for its state ends the report there.
    faults = !print_abort_ && answer_faults(status, false);
  }
  return !print_abort_;
}

void ReportPrinter::print_report(const std::string& path) {
  marker_break_ = false;
  under_boxes_.cells = ui_.screen().cells;
  box(kInitializing, kPleaseWait);
  if (printer_.printer_address(port_) == 0) {
    status_box(kInitializationFailed, kPressAnyKey);
    beep(ui_);
    next_key();
    return;
  }
  print_abort_ = false;
  print_done_ = false;
  if (initialise()) {
    ui_.delay_ms(kPrinterSettleMs);
    page_number_ = 1;
    page_line_ = 0;
    show_printing();
    print_file(path);
    wait_for_held_bytes(true);
  }
  printer_.printer_end_job(port_);
  // The last bytes may only fail once the job is handed over: said, not lost.
  if (!print_abort_ && printer_.printer_failure(port_)) {
    status_box(kTimeoutMessage, kPressAnyKey);
    beep(ui_);
    next_key();
  }
}

void ReportPrinter::print_file(const std::string& path) {
  const LocalDateTime now = ui_.platform().calendar.local_now();
  date_ = report_date(now);
  time_ = report_time(now);
  column_ = 0;
  print_done_ = false;
  File file;
  const bool opened = !file.open(path, OpenFor::kReading).has_value();
  std::array<char, kReadChunk> buffer{};
  std::size_t filled = 0;
  std::size_t next = 0;
  while (!print_done_) {
    if (page_line_ == 0) {
      print_head();
    } else if (page_line_ > kLastTextLine) {
      print_footer();
      page_line_ = 0;
    } else {
      if (next == filled) {
        const ReadCount got = opened ? file.read_some(buffer.data(), buffer.size()) : ReadCount{};
        filled = got.error ? 0 : got.count;
        next = 0;
      }
      if (filled == 0) {
        if (page_line_ < kFooterLine) line_ends(kFooterLine - page_line_);
        print_footer();
        print_done_ = true;
      } else {
        print_byte(static_cast<std::uint8_t>(buffer[next++]));
      }
    }
  }
}

void ReportPrinter::print_head() {
  line_ends(1);
  centred(header_);
  rule(kPageWidth);
  if (view_mode_ == kReportOfManual) {
    if (marker_break_) {
      line_ends(1);
      send(kPageBreakMarker);
      marker_break_ = false;
    }
  } else {
    print_text(view_mode_ == kReportOfPhoneBook ? kPhoneBookHeadings : kCallLogHeadings);
    line_ends(1);
  }
  ++page_line_;
}

void ReportPrinter::print_byte(std::uint8_t byte) {
  if (byte == kCarriageReturn) {
    line_ends(1);
    column_ = 0;
  } else if (byte == kLineFeed) {
    // The carriage return has ended the line already.
  } else if (view_mode_ == kReportOfPhoneBook && byte == kBookSeparator) {
    for (; column_ < kNameColumn; ++column_) print_char(' ');
    column_ = kNameDone;
  } else {
    print_char(byte, true);
    ++column_;
    if (view_mode_ == kReportOfPhoneBook &&
        (column_ == kFirstDashColumn || column_ == kSecondDashColumn)) {
      ++column_;
      print_char('-');
    }
  }
}

// The page ends where a "[" of the file stands: blank lines down to the footer.
void ReportPrinter::end_page_early() {
  if (page_line_ < kFooterLine) line_ends(kFooterLine - page_line_);
  print_footer();
  marker_break_ = true;
  page_line_ = 0;
}

void ReportPrinter::print_char(std::uint8_t character, bool from_file) {
  if (print_abort_) return;
  if (from_file && character == kPageBreakMarker) {
    end_page_early();
    character = ' ';
  } else {
    character = printer_character(character);
  }
  wait_for_held_bytes(false);
  notice_keys();
  if (print_abort_) return;
  const std::uint8_t status = printer_.printer_status(port_);
  answer_faults(status, true);
  if ((status & kPrinterNotBusy) == 0) ui_.delay_ms(kBusyWaitMs);
  if (!print_abort_) printer_.printer_write(port_, character);
}

void ReportPrinter::print_text(std::string_view text) {
  for (const char c : text) print_char(static_cast<std::uint8_t>(c));
}

void ReportPrinter::print_footer() {
  rule(kPageWidth);
  std::array<char, kFooterLineCapacity> line{};
  std::snprintf(line.data(), line.size(), kFooterFormat, date_.c_str(), page_number_,
                time_.c_str());
  print_text(line.data());
  line_ends(1);
  centred(footer_);
  form_feed();
}

void ReportPrinter::send(std::uint8_t byte) {
  if (!print_abort_) printer_.printer_write(port_, byte);
}

void ReportPrinter::spaces(int count) {
  for (int i = 0; i < count; ++i) send(' ');
}

void ReportPrinter::line_ends(int count) {
  for (int i = 0; i < count; ++i) {
    send(kCarriageReturn);
    send(kLineFeed);
    ++page_line_;
  }
}

void ReportPrinter::rule(int length) {
  line_ends(1);
  for (int i = 0; i < length; ++i) send('-');
  line_ends(1);
}

void ReportPrinter::form_feed() {
  send(kFormFeed);
  ++page_number_;
}

void ReportPrinter::centred(std::string_view text) {
  spaces(kCentre - static_cast<int>(text.size()) / 2);
  print_text(text);
}

}  // namespace

std::uint8_t printer_character(std::uint8_t screen_character) {
  for (const PrinterTranslation& entry : kTranslations) {
    if (entry.screen == screen_character) return entry.printed;
  }
  return screen_character;
}

void print_report(Ui& ui, const ConfigRecord& record, std::uint16_t view_mode,
                  const std::string& path) {
  ReportPrinter(ui, record, view_mode).print_report(path);
}

}  // namespace kestran
