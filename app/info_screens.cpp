// The texts of the usage and information screens, and how they are drawn.
#include "app/info_screens.h"

#include <algorithm>
#include <string_view>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr std::uint8_t kBlinkBit = 0x80;
constexpr char kBlinkOn = '[';
constexpr char kBlinkOff = ']';

}  // namespace

const std::vector<std::string>& usage_lines() {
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
      "█     /N   : Execute KESTRAN without installing as a TSR.           █",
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

const std::vector<std::string>& information_lines() {
  static const std::vector<std::string> kLines = cp437_lines({
      "█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█",
      "█                          KESTRAN-INFORMATION                      █",
      "█───────────────────────────────────────────────────────────────────█",
      "█  Revision Number : 1.3                                            █",
      "█  Date Released   : July 6, 1995                                   █",
      "█  Written By      : The KESTRAN developers                         █",
      "█  Minimum System  : IBM-PC Compatible                              █",
      "█                    DOS 3.x and above.                             █",
      "█  Memory          : Less than 39k of conventional memory.          █",
      "█  Disk            : Approximately 43k for executable.              █",
      "█  Hot-Key         : LEFT-CTRL-SHIFT-1.                             █",
      "█                                                                   █",
      "█────────────────────────┤ CUSTOMER SUPPORT ├───────────────────────█",
      "█  Manual          : KESTRAN /? (manual.doc beside the program)     █",
      "█  Options         : kestran --help                                 █",
      "█  Setup           : KESTRAN /S (modem, port, colours, files)       █",
      "█  Modem test      : F3 on the setup screen                         █",
      "█  USB modem       : ln -s /dev/ttyUSB0 COM1 in the program folder  █",
      "█  Serial access   : your user must be in the dialout group         █",
      "█────────────────────┤[PRESS ANY KEY TO CONTINUE]├──────────────────█",
      "█───────────────────────────────────────────────────────────────────█",
      "█                                                     KESTRAN v1.3  █",
      "█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█",
  });
  return kLines;
}

std::vector<std::string> information_lines_showing(const std::string& status) {
  constexpr std::size_t kTextColumn = 3;  // after the frame and two blanks
  constexpr std::string_view kRowAbove = "Hot-Key";
  std::vector<std::string> lines = information_lines();
  const auto above = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(kRowAbove) != std::string::npos;
  });
  if (above == lines.end() || above + 1 == lines.end()) return lines;
  std::string& row = *(above + 1);
  const std::size_t room = row.size() - kTextColumn - 2;  // the blank and frame at the end
  row.replace(kTextColumn, std::min(status.size(), room), status.substr(0, room));
  return lines;
}

void show_info_table(Ui& ui, const std::vector<std::string>& lines, int first_row) {
  ui.set_attribute(ui.attributes.normal);
  int row = first_row;
  for (const std::string& line : lines) {
    ui.set_pen(kInfoScreenColumn, row++);
    for (char c : line) {
      if (c == kBlinkOn) {
        ui.set_attribute(ui.pen.attribute | kBlinkBit);
        ui.put_char(' ');
      } else if (c == kBlinkOff) {
        ui.set_attribute(ui.pen.attribute & ~kBlinkBit);
        ui.put_char(' ');
      } else {
        ui.put_char(static_cast<std::uint8_t>(c));
      }
    }
  }
  ui.read_key();
}

}  // namespace kestran
