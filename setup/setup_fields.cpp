// The setup screen's field table and the steps Space takes on the choice fields.
//
// Each choice field cycles through its values in a fixed order and wraps around.
// A value read from a damaged file is first taken as its field's default, so that
// what the screen shows, what Space steps from, and what the serial port and the
// attributes are derived from all agree.
#include "setup/setup_fields.h"

#include <cstring>

#include "config/configuration.h"
#include "modem/modem_types.h"

namespace kestran {
namespace {

// One row of the table below. A row's place in the table is its navigation index, while
// `screen_order` gives its marker, and the two differ in the upper box: COLORS is row 4 but marker
// 1, because it stands beside MODEM on the form's first field line. The `screen_order` values must
// use each number from 0 to 14 once, or two fields would share a marker.
struct FieldInfo {
  int screen_order = 0;  // number of its "~" in the form
  HelpLines help;
};

// In navigation order, the order of `SetupField`.
constexpr std::array<FieldInfo, kSetupFieldCount> kFields{{
    {0,
     {"MODEM:", "Use the <space> to select the", "modem type that you use.",
      "Select CUSTOM if your modem", "does not appear in the list."}},
    {2,
     {"COM PORT:", "Use the <space> to toggle the", "COM port number the modem is",
      "connected to. The IRQ number", "will change to the default."}},
    {4,
     {"IRQ:", "Use the <space> to toggle the", "IRQ number for which the",
      "modem is configured for.", "NOTE: USE DEFAULT NORMALLY."}},
    {6, {"BAUD RATE:", "Use the <space> to select the", "baud rate of your modem.", "", ""}},
    {1,
     {"COLORS:", "Press the B key to switch", "through all of the colors for",
      "the BACKGROUND. Press the F", "key for the FOREGROUND."}},
    {3,
     {"RINGER:", "Use the <space> to toggle the", "YES/NO selection to use the",
      "beeper to signal a call.", "Beeper will ring if YES."}},
    {5,
     {"LOG FILE:", "Use the <space> to select", "this field, then enter the",
      "name of the log file which is", "where the calls are recorded."}},
    {7,
     {"PRINTER PORT:", "Use the <space> to select one", "of the four printer ports",
      "LPT1-LPT4 to be used for", "printing the log file."}},
    {8,
     {"HEADER:", "Use the <space> to select", "this field, then enter the",
      "header that will appear on", "the printout."}},
    {9,
     {"TRAILER:", "Use the <space> to select", "this field, then enter the",
      "trailer that will appear on", "the printout."}},
    {10,
     {"FORMATTED:", "Use the <space> to select", "this field, then enter the",
      "command that puts the modem", "in formatted CID mode."}},
    {11,
     {"DATE:", "Use the <space> to select", "this field, then enter the",
      "date header that is returned", "by the modem."}},
    {12,
     {"TIME:", "Use the <space> to select", "this field, then enter the",
      "time header that is returned", "by the modem."}},
    {13,
     {"NUMBER:", "Use the <space> to select", "this field, then enter the",
      "number header that is sent", "by the modem."}},
    {14,
     {"NAME:", "Use the <space> to select", "this field, then enter the",
      "name header that is returned", "by the modem."}},
}};

// How many characters the screen lets the user type into each text field.
constexpr int kLogFileWidth = 10;
constexpr int kReportLineWidth = 50;
constexpr int kCommandWidth = 10;
constexpr int kHeaderWidth = 10;
// The editor needs the width and a terminating zero inside the record's field.
static_assert(kLogFileWidth < sizeof(ConfigRecord::log_file_name));
// Strictly less, so that a text of the full width still leaves one byte for the terminating zero.
static_assert(kReportLineWidth < sizeof(ConfigRecord::report_header));
static_assert(kReportLineWidth < sizeof(ConfigRecord::report_footer));
static_assert(kCommandWidth < sizeof(ConfigRecord::callerid_command));
static_assert(kHeaderWidth < sizeof(ConfigRecord::time_header));

constexpr char kFirstComPort = '1';
// Ports are kept as a single character, so this works for at most nine ports; with a count of 4 it
// would be '4'.
constexpr char kLastComPort = static_cast<char>('0' + kComPortCount);
constexpr char kLowestIrq = '3';
constexpr char kHighestIrq = '5';
constexpr int kLastBaudIndex = kBaudTableSize - 1;
constexpr int kPrinterPortCount = 4;  // LPT1-LPT4
constexpr std::string_view kPrinterPortPrefix = "LPT";
constexpr std::uint8_t kRingerOn = 1;
constexpr std::uint8_t kRingerOff = 0;
constexpr std::uint8_t kBackgroundStep = 0x10;
constexpr std::uint8_t kFirstBackground = 0x10;  // black is never offered
constexpr std::uint8_t kLastBackground = 0x70;
// The bits that a pure background value must leave clear: the low four, which hold the foreground,
// and the top one.
constexpr std::uint8_t kNonBackgroundBits = 0x8F;
constexpr std::uint8_t kLastForeground = 15;

// The enumerator's number is used as the index without a check, so the table's rows and
// `SetupField` must be changed together.
const FieldInfo& info(SetupField field) {
  return kFields[static_cast<std::size_t>(field)];
}

// Does no range check; callers wrap the index into 0 to `kSetupFieldCount` - 1 first.
SetupField field_at(int navigation_index) {
  return static_cast<SetupField>(navigation_index);
}

// The text and its terminating zero; the bytes after it are left as they are.
template <std::size_t N>
void copy_text(char (&field)[N], std::string_view text) {
  // A text that does not fit is cut to N - 1 characters. One of exactly N characters is cut too,
  // since the zero needs the last byte: with N = 10, ten characters become nine.
  const std::size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

template <std::size_t N>
void set_digit(char (&field)[N], char digit) {
  static_assert(N >= 2);
  field[0] = digit;
  field[1] = '\0';
}

// Looks at the first character only, so "12" reads as port 1. An empty text gives '\0', which is
// below '1' and so yields the default.
char com_port_digit(const ConfigRecord& record) {
  const char digit = record.com_port[0];
  return digit >= kFirstComPort && digit <= kLastComPort ? digit : kDefaultComPort;
}

char irq_digit(const ConfigRecord& record) {
  const char digit = record.irq[0];
  return digit >= kLowestIrq && digit <= kHighestIrq ? digit : kDefaultIrq;
}

// Tests both ends, since the stored index is signed and a damaged file can make it negative.
int baud_index(const ConfigRecord& record) {
  const int index = record.baud_index;
  return index >= 0 && index <= kLastBaudIndex ? index : kDefaultBaudIndex;
}

// The stored number is zero-based: 0 is LPT1 and 3 is LPT4. Anything from 4 up is taken as LPT1.
int printer_port(const ConfigRecord& record) {
  return record.printer_port < kPrinterPortCount ? record.printer_port : 0;
}

// An unknown type becomes the custom one rather than the first row of the modem table.
int modem_type(const ConfigRecord& record) {
  return record.modem_type < kModemTypeCount ? record.modem_type : kCustomModemType;
}

// A value must pass both tests. 0x17 fails the mask, since 0x17 & 0x8F is 0x07; 0x00 passes the
// mask but is below the first background offered. Either way the default is used.
std::uint8_t background(const ConfigRecord& record) {
  const std::uint8_t value = record.background;
  const bool offered = (value & kNonBackgroundBits) == 0 && value >= kFirstBackground;
  return offered ? value : kDefaultBackground;
}

// Unlike the background, 0 is accepted here, so the range is 0 to 15.
std::uint8_t foreground(const ConfigRecord& record) {
  return record.foreground <= kLastForeground ? record.foreground : kDefaultForeground;
}

}  // namespace

SetupField next_field(SetupField field) {
  const int index = static_cast<int>(field) + 1;
  return field_at(index == kSetupFieldCount ? 0 : index);
}

// The wrap is decided before subtracting, so index 0 goes to 14 and never to -1.
SetupField previous_field(SetupField field) {
  const int index = static_cast<int>(field);
  return field_at(index == 0 ? kSetupFieldCount - 1 : index - 1);
}

// The setup screen indexes its array of marker positions with this number.
int screen_order(SetupField field) {
  return info(field).screen_order;
}

// The reference points into the constant table, so it stays valid for the whole run of the
// program.
const HelpLines& help_lines(SetupField field) {
  return info(field).help;
}

namespace {

// A text as its field shows it: no wider than the field, so that a longer text from
// a damaged or foreign file does not run over the form. The record keeps it whole.
template <std::size_t N>
std::string shown(const char (&text)[N], int width) {
  // A text shorter than the width comes back whole, since `substr` stops at the end of the text.
  return std::string(field_text(text).substr(0, static_cast<std::size_t>(width)));
}

}  // namespace

// Reads the choice fields through the same range-checking helpers that the stepping functions use.
// A corrected value is only shown: the record keeps the damaged one until Space steps the field.
std::string field_value(const ConfigRecord& record, SetupField field) {
  switch (field) {
    case SetupField::kModem:
      return std::string(modem_type_entry(modem_type(record)).name);
    case SetupField::kComPort:
      return std::string(1, com_port_digit(record));
    case SetupField::kIrq:
      return std::string(1, irq_digit(record));
    case SetupField::kBaudRate:
      return std::string(baud_rate(baud_index(record)).text);
    case SetupField::kColors:
      return {};
    case SetupField::kRinger:
      return record.ringer != 0 ? "YES" : "NO";
    case SetupField::kPrinterPort:
      // A stored 2 gives '1' + 2, which is '3', and so "LPT3".
      return std::string(kPrinterPortPrefix) + static_cast<char>('1' + printer_port(record));
    case SetupField::kLogFile:
      return shown(record.log_file_name, kLogFileWidth);
    case SetupField::kHeader:
      return shown(record.report_header, kReportLineWidth);
    case SetupField::kFooter:
      return shown(record.report_footer, kReportLineWidth);
    case SetupField::kFormatted:
      return shown(record.callerid_command, kCommandWidth);
    case SetupField::kDate:
      return shown(record.date_header, kHeaderWidth);
    case SetupField::kTime:
      return shown(record.time_header, kHeaderWidth);
    case SetupField::kNumber:
      return shown(record.number_header, kHeaderWidth);
    case SetupField::kName:
      return shown(record.name_header, kHeaderWidth);
  }
  // Reached only by a value that is no enumerator, as each enumerator returns above.
  return {};
}

// The result points into `record` itself, so what the line editor types changes the record at
// once, and the pointer must not outlive it. The setup screen also uses the empty result to tell
// that Space should step a choice instead of opening the editor.
std::optional<EditableText> editable_text(ConfigRecord& record, SetupField field) {
  switch (field) {
    case SetupField::kLogFile:
      return EditableText{record.log_file_name, kLogFileWidth};
    case SetupField::kHeader:
      return EditableText{record.report_header, kReportLineWidth};
    case SetupField::kFooter:
      return EditableText{record.report_footer, kReportLineWidth};
    case SetupField::kFormatted:
      return EditableText{record.callerid_command, kCommandWidth};
    case SetupField::kDate:
      return EditableText{record.date_header, kHeaderWidth};
    case SetupField::kTime:
      return EditableText{record.time_header, kHeaderWidth};
    case SetupField::kNumber:
      return EditableText{record.number_header, kHeaderWidth};
    case SetupField::kName:
      return EditableText{record.name_header, kHeaderWidth};
    default:
      return std::nullopt;
  }
}

void select_next_modem_type(ConfigRecord& record) {
  const int next = modem_type(record) + 1;
  record.modem_type = static_cast<std::uint8_t>(next == kModemTypeCount ? 0 : next);
  // Replaces whatever was typed into FORMATTED, so a command of the user's own has to be entered
  // after the modem type is chosen. The type stored just above is already in range, so the lookup
  // needs no further check.
  copy_text(record.callerid_command, modem_type_entry(record.modem_type).callerid_command);
}

void select_next_com_port(ConfigRecord& record) {
  const char digit = com_port_digit(record);
  const char next = digit == kLastComPort ? kFirstComPort : static_cast<char>(digit + 1);
  set_digit(record.com_port, next);
  // An IRQ picked earlier is lost here, so the port has to be chosen before an IRQ that differs
  // from its default. The lookup takes the port's number, not its character: '2' - '0' is 2.
  set_digit(record.irq, com_port_entry(next - '0').default_irq);
}

// Cycles 3, 4, 5 and back to 3, leaving the COM port alone. A stored '9' counts as the default IRQ
// and steps on from there.
void select_next_irq(ConfigRecord& record) {
  const char digit = irq_digit(record);
  set_digit(record.irq, digit == kHighestIrq ? kLowestIrq : static_cast<char>(digit + 1));
}

void select_next_baud_rate(ConfigRecord& record) {
  const int index = baud_index(record);
  record.baud_index = static_cast<std::int16_t>(index == kLastBaudIndex ? 0 : index + 1);
}

// From LPT4 the stored 3 becomes 4, equals the count and wraps to 0, which is LPT1.
void select_next_printer_port(ConfigRecord& record) {
  const int next = printer_port(record) + 1;
  record.printer_port = static_cast<std::uint8_t>(next == kPrinterPortCount ? 0 : next);
}

bool toggle_ringer(ConfigRecord& record) {
  if (record.ringer == kRingerOn) {
    record.ringer = kRingerOff;
    return false;
  }
  record.ringer = kRingerOn;
  return true;
}

// The last value is tested before adding, because 0x70 + 0x10 is 0x80, which `background` would
// reject and replace with the default. Only the record changes here; the screen derives its
// attributes again after the step.
void select_next_background(ConfigRecord& record) {
  const std::uint8_t value = background(record);
  record.background = value == kLastBackground ? kFirstBackground
                                               : static_cast<std::uint8_t>(value + kBackgroundStep);
}

// Goes from 15 back to 0, so black is part of this cycle though the background's leaves it out.
void select_next_foreground(ConfigRecord& record) {
  const std::uint8_t value = foreground(record);
  record.foreground = value == kLastForeground ? 0 : static_cast<std::uint8_t>(value + 1);
}

}  // namespace kestran
