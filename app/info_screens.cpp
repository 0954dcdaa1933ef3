// The texts of the usage and information screens, and how they are drawn.
#include "app/info_screens.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/cp437.h"

namespace kestran {
namespace {

// Makes the rows of the usage and information screens and draws them. Usage rows are fixed text;
// information rows mix fixed text with rows that info_row builds from the facts, after
// delivery_rows and tail_that_fits have fitted the longer values. Both lists hold strings with one
// byte for each screen cell, in which square brackets are marks and not text. show_info_table
// draws either list, turns the marks into changes of attribute, and waits for a key.
constexpr std::uint8_t kBlinkBit = 0x80;
// The marks count as cells, because a blank is drawn in the place of each one; a row with them is
// therefore as wide as a row without.
constexpr char kBlinkOn = '[';
constexpr char kBlinkOff = ']';
// A value's own brackets (the second hot-key's "Ctrl+]", a path's) stand in the
// lines as these, so that they are drawn and not taken for the blink's marks.
constexpr char kValueOpen = '\x01';
constexpr char kValueClose = '\x02';
// The full block in code page 437, the same sign that frames the fixed rows, so built rows line up
// with them.
constexpr std::uint8_t kFrameBlock = 0xDB;
constexpr std::size_t kInnerWidth = 67;  // between the two frame blocks
constexpr std::size_t kLabelWidth = 16;
constexpr std::string_view kLabelIndent = "  ";
constexpr std::string_view kLabelEnd = ": ";
// 67 - 2 - 16 - 2 - 1 = 46 characters; the last 1 keeps a blank between the longest value and the
// right frame block.
constexpr std::size_t kValueWidth =
    kInnerWidth - kLabelIndent.size() - kLabelWidth - kLabelEnd.size() - 1;
constexpr std::string_view kCutMark = "...";

// A path too long for its row keeps its end, where the names that tell apart are.
std::string tail_that_fits(const std::string& text) {
  if (text.size() <= kValueWidth) return text;
  // The mark takes 3 of the 46 places, so the last 43 characters stay: a path of 60 loses its
  // first 17.
  return std::string(kCutMark) + text.substr(text.size() - (kValueWidth - kCutMark.size()));
}

// "█  Label           : value   █"; an empty label continues the row above. The
// value is ASCII (a path's other bytes are shown as they come).
std::string info_row(std::string_view label, const std::string& value) {
  std::string inner(kLabelIndent);
  inner += label;
  // Pads the label to its column so that the values stand under each other; a label longer than 16
  // characters would be cut here.
  inner.resize(kLabelIndent.size() + kLabelWidth, ' ');
  inner += label.empty() ? std::string(kLabelEnd.size(), ' ') : std::string(kLabelEnd);
  // Cuts the end of a long value silently, so a value whose end matters must be shortened by the
  // caller first.
  for (const char c : value.substr(0, kValueWidth)) {
    inner.push_back(c == kBlinkOn ? kValueOpen : c == kBlinkOff ? kValueClose : c);
  }
  // Fills up to the right frame block; with the two blocks each row is 69 bytes long.
  inner.resize(kInnerWidth, ' ');
  std::string row(1, static_cast<char>(kFrameBlock));
  row += inner;
  row.push_back(static_cast<char>(kFrameBlock));
  return row;
}

// The deliveries on their row, and where they are longer (a broker's client id
// makes them so) the rest on the row below, broken at a blank; the settings status
// has that row to itself, or follows the rest there as far as there is room.
std::pair<std::string, std::string> delivery_rows(const InformationFacts& facts) {
  const std::string& deliveries = facts.deliveries;
  if (deliveries.size() <= kValueWidth) return {deliveries, facts.settings_status};
  // The search starts at index 46, one past the last place, because a blank there leaves exactly
  // 46 characters before it, which still fit.
  std::size_t cut = deliveries.rfind(' ', kValueWidth);
  // Without a blank the text is broken in the middle of a word, at the full width.
  if (cut == std::string::npos) cut = kValueWidth;
  std::string first = deliveries.substr(0, cut);
  const std::size_t next = deliveries.find_first_not_of(' ', cut);
  std::string rest = next == std::string::npos ? std::string() : deliveries.substr(next);
  // The 1 is the blank between the two. A rest of 20 characters takes a status of up to 25; a
  // longer status is left out altogether and not cut.
  if (rest.size() + 1 + facts.settings_status.size() <= kValueWidth)
    rest += " " + facts.settings_status;
  return {first, rest};
}

}  // namespace

const std::vector<std::string>& usage_lines() {
  // Converted on the first call and kept until the program ends, so the reference given back stays
  // valid.
  static const std::vector<std::string> kLines = cp437_lines({
      "█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█",
      "█                      KESTRAN-COMMAND LINE OPTIONS                 █",
      "█───────────────────────────────────────────────────────────────────█",
      "█                                                                   █",
      "█  Usage : KESTRAN /? /I /U /N /Q /P /Tnnn /S <enter>               █",
      "█                                                                   █",
      "█     /?   : Display HELP documentation.                            █",
      "█     /I   : Install KESTRAN into memory, and wait for a call.      █",
      "█     /U   : Uninstall KESTRAN from memory.                         █",
      "█     /N   : Run KESTRAN in the foreground and wait for a call.     █",
      "█     /Q   : Program Information (Version, Memory, etc...)          █",
      "█     /P   : Edit KESTRAN PHONE BOOK file.                          █",
      "█     /Tnnn: Define the amount of time for the PopUp Window.        █",
      "█            If 0, no PopUp, log still updated. Default 120 seconds.█",
      "█     /S   : Run SETUP procedure (COM, OPTIONS, DEFAULT...).        █",
      "█                                                                   █",
      "█                                                                   █",
      "█────────────────────┤[PRESS ANY KEY TO CONTINUE]├──────────────────█",
      "█                                                                   █",
      "█───────────────────────────────────────────────────────────────────█",
      "█                                                     KESTRAN v1.3  █",
      "█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█",
  });
  return kLines;
}

std::vector<std::string> information_lines(const InformationFacts& facts) {
  std::vector<std::string> lines = cp437_lines({
      "█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█",
      "█                          KESTRAN-INFORMATION                      █",
      "█───────────────────────────────────────────────────────────────────█",
      "█  Revision Number : 1.3                                            █",
      "█  Date Released   : July 6, 1995                                   █",
      "█  Written By      : The KESTRAN developers                         █",
      "█  Minimum System  : Linux, an 80x24 terminal, a Caller-ID modem.   █",
  });
  lines.push_back(info_row(
      "Memory", facts.memory_kib ? std::to_string(*facts.memory_kib) + "k in use now (measured)."
                                 : std::string("not measurable here.")));
  lines.push_back(info_row("Disk", facts.executable_kib
                                       ? std::to_string(*facts.executable_kib) + "k for executable."
                                       : std::string("not measurable here.")));
  // A key such as "Ctrl+]" may be put in as it is, since info_row replaces its bracket before the
  // drawing could take it for the end of a blink.
  lines.push_back(info_row("Hot-Key", facts.second_hotkey.empty()
                                          ? std::string("LEFT-CTRL-SHIFT-1.")
                                          : "LEFT-CTRL-SHIFT-1, or " + facts.second_hotkey + "."));
  const auto [deliveries, below] = delivery_rows(facts);
  lines.push_back(info_row("Calls also to", deliveries));
  // Added even when there is nothing to say in it, so the number of rows does not depend on how
  // long the deliveries are.
  lines.push_back(info_row("", below));
  lines.push_back(
      cp437_lines({"█────────────────────────┤ CUSTOMER SUPPORT ├───────────────────────█"})
          .front());
  // Shortened from the front before info_row sees it; info_row alone would cut off the end of the
  // path.
  lines.push_back(info_row("Files in", tail_that_fits(facts.directory)));
  std::string reason(1, '(');  // appended, not "(" + ...: a false -Wrestrict of GCC 12
  reason += reason_text(facts.reason);
  reason += ')';
  lines.push_back(info_row("", reason));
  lines.push_back(info_row("Manual", facts.man_page ? "KESTRAN /? or man kestran" : "KESTRAN /?"));
  // These rows do not pass through info_row, so the brackets around the key prompt stay marks and
  // make it blink.
  for (const std::string& line : cp437_lines({
           "█  Printer         : an LPTn link or file there, else CUPS          █",
           "█  Setup           : KESTRAN /S; F3 there tests the modem           █",
           "█  USB modem       : ln -s /dev/ttyUSB0 COM1 in that directory      █",
           "█────────────────────┤[PRESS ANY KEY TO CONTINUE]├──────────────────█",
           "█───────────────────────────────────────────────────────────────────█",
           "█                                                     KESTRAN v1.3  █",
           "█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█",
       })) {
    lines.push_back(line);
  }
  return lines;
}

void show_info_table(Ui& ui, const std::vector<std::string>& lines, int first_row) {
  // Set once for the whole table and not for each row, so a '[' without its ']' would leave the
  // rows below blinking too.
  ui.set_attribute(ui.attributes.normal);
  int row = first_row;
  for (const std::string& line : lines) {
    ui.set_pen(kInfoScreenColumn, row++);
    for (char c : line) {
      if (c == kBlinkOn) {
        // Only the top bit changes and the colours stay: 0x07 becomes 0x87, and the closing mark
        // brings back 0x07. The attribute is set before the blank is put, so the opening blank has
        // the blink bit and the closing one does not.
        ui.set_attribute(ui.pen.attribute | kBlinkBit);
        ui.put_char(' ');
      } else if (c == kBlinkOff) {
        ui.set_attribute(static_cast<std::uint8_t>(ui.pen.attribute & ~kBlinkBit));
        ui.put_char(' ');
      } else if (c == kValueOpen || c == kValueClose) {
        ui.put_char(static_cast<std::uint8_t>(c == kValueOpen ? kBlinkOn : kBlinkOff));
      } else {
        // The cast keeps the codes above 0x7F, such as the frame's 0xDB, from turning negative
        // where char is signed.
        ui.put_char(static_cast<std::uint8_t>(c));
      }
    }
  }
  // Holds the screen until a key comes; which key it was is not passed on.
  ui.read_key();
}

}  // namespace kestran
