// Drawing the incoming-call window from its template, and the countdown that steps
// once a second.
//
// The template is 13 lines of 67 code page 437 characters. Each "[" is a marker
// that is never shown: the first five stand for the date, time, number, name and
// total calls, written in the bright attribute from the marker's column on, with
// the template's characters under them skipped; the sixth is the countdown's
// place, three columns right-aligned after a blank.
//
#include "callerid/incoming_call_window.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "ui/boxes.h"
#include "ui/sounds.h"

namespace kestran {
namespace {

using cp437::kFullBlock;
using cp437::kHorizontalLine;
using cp437::kLowerHalfBlock;
using cp437::kUpperHalfBlock;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kFieldMarker = '[';
constexpr std::size_t kFieldCount = 5;       // date, time, number, name, total calls
constexpr std::size_t kFieldAreaWidth = 49;  // columns 25-73, inside the right border
constexpr int kSecondMs = 1000;

constexpr std::string_view kNotLoggedTitle = " CALL NOT LOGGED ";
constexpr std::string_view kNotLoggedLead = " CALL NOT LOGGED - ";
constexpr std::size_t kNotLoggedRowWidth = kWindowWidth - 2;  // inside the corner blocks
constexpr int kWindowCentreColumn = kWindowColumn + kWindowWidth / 2;
// The box after a window without countdown: the file on its text row, the reason
// below it, for as long as a key is not pressed, at most 10 seconds, so that the
// next call is not held up long.
constexpr std::size_t kBoxInteriorWidth = 43;
constexpr int kBoxCentreColumn = 39;
constexpr int kBoxReasonRow = 12;
constexpr int kNotLoggedBoxMs = 10000;

static_assert(kNameCapacity <= kFieldAreaWidth, "the longest name must fit inside the window");

using TemplateLine = std::array<std::uint8_t, kWindowWidth>;

constexpr TemplateLine filled_line(std::uint8_t fill) {
  TemplateLine line{};
  line.fill(fill);
  line.front() = kFullBlock;
  line.back() = kFullBlock;
  return line;
}

// A line between the two borders, padded with blanks.
constexpr TemplateLine text_line(std::string_view inside) {
  if (inside.size() > kWindowWidth - 2) throw "a template line is wider than the window";
  TemplateLine line = filled_line(kBlank);
  for (std::size_t i = 0; i < inside.size(); ++i)
    line[i + 1] = static_cast<std::uint8_t>(inside[i]);
  return line;
}

constexpr std::array<TemplateLine, kWindowHeight> kWindowTemplate = {
    filled_line(kUpperHalfBlock),
    text_line("                      KESTRAN-Incoming Call.........."),
    filled_line(kHorizontalLine),
    filled_line(kBlank),
    text_line(" Date         : ["),
    text_line(" Time         : ["),
    text_line(" Phone Number : ["),
    text_line(" Caller Name  : ["),
    filled_line(kBlank),
    text_line(" Total Calls  : ["),
    filled_line(kHorizontalLine),
    text_line(" [    seconds before exit.                              ESC-Exit"),
    filled_line(kLowerHalfBlock),
};

// Draws the window; gives where the countdown is written.
Pen draw_window(Ui& ui, const CallRecord& call) {
  std::array<char, 8> total_calls{};
  const int total_length =
      std::snprintf(total_calls.data(), total_calls.size(), "%d", call.total_calls);
  const std::array<std::string_view, kFieldCount> fields = {
      call.date.view(),
      call.time.view(),
      call.number.view(),
      call.name.view(),
      {total_calls.data(), static_cast<std::size_t>(std::max(total_length, 0))}};

  Pen countdown{kCountdownColumn, kCountdownRow, ui.attributes.bright};
  std::size_t marker = 0;
  for (int row = 0; row < kWindowHeight; ++row) {
    const TemplateLine& line = kWindowTemplate[static_cast<std::size_t>(row)];
    ui.set_pen(kWindowColumn, kWindowRow + row);
    ui.set_attribute(ui.attributes.normal);
    std::size_t i = 0;
    while (i < line.size()) {
      if (line[i] != kFieldMarker) {
        ui.put_char(line[i++]);
      } else if (marker < fields.size()) {
        const std::string_view text = fields[marker++];
        ui.set_attribute(ui.attributes.bright);
        // An empty value still takes the marker's cell, as a blank.
        if (text.empty()) {
          ui.put_char(kBlank);
        } else {
          ui.put_text_n(text.data(), static_cast<int>(text.size()));
        }
        ui.set_attribute(ui.attributes.normal);
        i += std::max<std::size_t>(text.size(), 1);
      } else {
        ui.put_char(kBlank);
        countdown.column = ui.pen.column;
        countdown.row = ui.pen.row;
        ++marker;
        ++i;
      }
    }
  }
  return countdown;
}

// Counts down from the configured seconds, showing each count for a second; ends
// on the count reaching 0, one second after ESC, or at the step after a further
// call has completed (then true). The receiver logs that call the moment it completes.
bool count_down(ReceiverData& state, const Pen& countdown) {
  Ui& ui = state.ui;
  int count = state.run.popup_seconds;
  ui.set_attribute(ui.attributes.bright);
  const std::uint32_t completed_before = state.calls_completed;
  bool further_call = false;
  bool escape = false;
  while (!escape && count != 0 && !further_call) {
    if (ui.key_ready() && ui.read_key() == kKeyEsc) escape = true;
    if (state.source->failure()) break;
    further_call = state.calls_completed != completed_before;
    std::array<char, 16> digits{};
    const int length = std::snprintf(digits.data(), digits.size(), "%3d", count);
    ui.set_pen(countdown.column, countdown.row);
    ui.put_text_n(digits.data(), std::clamp(length, 0, static_cast<int>(digits.size()) - 1));
    ui.delay_ms(kSecondMs);
    --count;
  }
  if (ui.key_ready()) ui.read_key();
  ui.set_attribute(ui.attributes.normal);
  return further_call;
}

std::string file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file as the user is told of it: its whole path when that fits, else its name.
std::string shown_file(const std::string& path, std::size_t width) {
  return path.size() <= width ? path : file_name(path);
}

void put_centred(Ui& ui, std::string text, std::size_t width, int column, int row) {
  if (text.size() > width) text.resize(width);
  ui.set_pen(column - static_cast<int>(text.size()) / 2, row);
  ui.put_text(text);
}

// " CALL NOT LOGGED - file: reason " over the window's bottom border.
void show_not_logged_in_window(Ui& ui, const PlatformError& error) {
  const auto line = [&error](const std::string& file) {
    return std::string(kNotLoggedLead) + file + ": " + error.reason + " ";
  };
  std::string text = line(error.what);
  if (text.size() > kNotLoggedRowWidth) text = line(file_name(error.what));
  ui.set_attribute(ui.attributes.reverse);
  put_centred(ui, text, kNotLoggedRowWidth, kWindowCentreColumn, kNotLoggedRow);
  ui.set_attribute(ui.attributes.normal);
}

void show_not_logged_box(Ui& ui, const PlatformError& error) {
  message_box(ui, kNotLoggedTitle, shown_file(error.what, kBoxInteriorWidth), kPressAnyKeyOrWait);
  put_centred(ui, error.reason, kBoxInteriorWidth, kBoxCentreColumn, kBoxReasonRow);
  beep(ui);
  if (ui.delay_ms(kNotLoggedBoxMs) > 0) ui.read_key();
}

}  // namespace

bool show_incoming_call(ReceiverData& state, const QueuedCall& shown) {
  Ui& ui = state.ui;
  // A key pressed before the call must not close its window.
  while (ui.key_ready()) ui.read_key();

  // Drawn wherever the display has its rows; elsewhere a beep stands in for it.
  if (!shows_rows(ui.video(), kWindowRow + kWindowHeight)) {
    beep(ui);
    return false;
  }
  const Pen countdown = draw_window(ui, shown.call);
  const bool has_countdown = state.run.popup_seconds != 0;
  if (shown.not_logged && has_countdown) show_not_logged_in_window(ui, *shown.not_logged);
  const bool further_call = count_down(state, countdown);
  if (shown.not_logged && !has_countdown) show_not_logged_box(ui, *shown.not_logged);
  return further_call;
}

}  // namespace kestran
