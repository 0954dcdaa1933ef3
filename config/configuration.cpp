// Loading and saving kestran.cfg, the defaults of the configuration record, and the
// values derived from it.
//
// The file is the record's 616 bytes as they lie in memory, so loading reads straight
// over the record and saving writes it straight out. What a file holds is never
// changed on the way in or out; a value outside its range only makes the derived
// value fall back to the one of the default setting, so a damaged or foreign file
// can neither crash the program nor make it index past a table.
#include "config/configuration.h"

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "platform/file_io.h"
#include "platform/file_trust.h"
#include "platform/program_directory.h"
#include "platform/replacement_file.h"
#include "platform/screen.h"

namespace kestran {
namespace {

// The file is the in-memory record byte for byte, numbers little-endian.
static_assert(std::endian::native == std::endian::little);
static_assert(std::is_trivially_copyable_v<ConfigRecord>);

constexpr std::array<BaudRate, kBaudTableSize> kBaudTable{{
    {"38400", 3},
    {"19200", 6},
    {"9600", 12},
    {"4800", 24},
    {"2400", 48},
    {"1200", 96},
    {"600", 192},
    {"300", 384},
}};

constexpr std::array<ComPort, kComPortCount> kComPorts{{
    {0x3F8, 0x3FA, '4'},
    {0x2F8, 0x2FA, '3'},
    {0x3E8, 0x3EA, '4'},
    {0x2E8, 0x2EA, '3'},
}};

constexpr std::uint8_t kBackgroundBits = 0x70;
constexpr std::uint8_t kForegroundBits = 0x0F;
constexpr std::uint8_t kIntensityBit = 0x08;
constexpr std::uint8_t kMonochromeBackground = 0x00;
constexpr std::uint8_t kMonochromeForeground = 0x07;
constexpr std::string_view kScratchSuffix = ".new";  // the scratch file beside kestran.cfg

// The default string and its terminating zero; the bytes after it stay as they are.
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  static_assert(N > 0);
  const std::size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

template <std::size_t N>
bool has_terminator(const char (&field)[N]) {
  return std::memchr(field, '\0', N) != nullptr;
}

// The defaults over whatever the record holds; the reserved bytes are not touched.
void put_defaults(ConfigRecord& record) {
  set_text(record.command_prefix, "AT");
  set_text(record.reset_command, "Z");
  set_text(record.ok_response, "OK");
  set_text(record.error_response, "ERROR");
  set_text(record.com_port, std::string_view(&kDefaultComPort, 1));
  set_text(record.irq, std::string_view(&kDefaultIrq, 1));
  record.baud_index = kDefaultBaudIndex;
  set_text(record.data_bits, "7");
  set_text(record.parity, "EVEN");
  set_text(record.stop_bits, "1");
  set_text(record.callerid_command, kDefaultCalleridCommand);
  set_text(record.unformatted_command, "#cid=2");
  set_text(record.callerid_off_command, "#cid=0");
  set_text(record.log_file_name, kDefaultLogFileName);
  set_text(record.time_header, "0");
  set_text(record.date_header, "0");
  set_text(record.number_header, "NMBR =");
  set_text(record.name_header, "0");
  set_text(record.message_header, "MESG =");
  set_text(record.modem_name, "Supra");
  record.ringer = 0;
  record.printer_port = 0;
  set_text(record.report_header, kDefaultReportHeader);
  set_text(record.report_footer, kDefaultReportFooter);
  record.background = kDefaultBackground;
  record.foreground = kDefaultForeground;
  record.modem_type = 0;
}

// A digit field's value when its digit lies in [lowest, highest], else the default's.
int digit_value(char digit, char lowest, char highest, char fallback) {
  const char used = (digit >= lowest && digit <= highest) ? digit : fallback;
  return used & 0x0F;
}

// Reads up to the record's size from the start of the file over the record. Only a
// regular file counts: anything else (a directory, a pipe that would never end)
// is treated as missing. A file that can be read but not written is used: a
// shared, read-only configuration is a setting, only saving it is refused.
void overlay_from_file(ConfigRecord& record, const std::string& path) {
  File file;
  if (file.open(path, OpenFor::kReading) || file.require_regular_file()) return;
  file.read_at(0, reinterpret_cast<char*>(&record), kConfigRecordSize);
}

bool leaves_directory(std::string_view name) {
  const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
  return !normal.empty() && *normal.begin() == "..";
}

// What a save writes: the record, then whatever a longer file held after it.
std::optional<PlatformError> saved_bytes(const ConfigRecord& record, const std::string& path,
                                         std::string& bytes) {
  std::string old_contents;
  if (auto error = read_whole_file(path, old_contents, MissingFile::kIsEmpty)) return error;
  bytes.assign(reinterpret_cast<const char*>(&record), kConfigRecordSize);
  if (old_contents.size() > kConfigRecordSize) bytes += old_contents.substr(kConfigRecordSize);
  return std::nullopt;
}

}  // namespace

const BaudRate& baud_rate(int baud_index) {
  if (baud_index < 0 || baud_index >= kBaudTableSize) {
    baud_index = kDefaultBaudIndex;
  }
  return kBaudTable[static_cast<std::size_t>(baud_index)];
}

const ComPort& com_port_entry(int port_number) {
  if (port_number < 1 || port_number > kComPortCount) {
    port_number = 1;
  }
  return kComPorts[static_cast<std::size_t>(port_number - 1)];
}

ConfigRecord default_config_record() {
  ConfigRecord record{};
  put_defaults(record);
  return record;
}

Attributes attributes_for(const ConfigRecord& record, int video_mode) {
  std::uint8_t background = record.background & kBackgroundBits;
  std::uint8_t foreground = record.foreground & kForegroundBits;
  if (video_mode == kVideoModeMonochrome) {
    background = kMonochromeBackground;
    foreground = kMonochromeForeground;
  }
  Attributes attributes;
  attributes.normal = background | foreground;
  attributes.reverse = static_cast<std::uint8_t>((foreground << 4) | (background >> 4));
  attributes.bright = attributes.normal | kIntensityBit;
  return attributes;
}

void Configuration::set_paths(std::string program_directory, std::string config_path) {
  program_directory_ = std::move(program_directory);
  config_path_ = std::move(config_path);
}

Attributes Configuration::load_configuration(int video_mode) {
  put_defaults(record);
  overlay_from_file(record, config_path_);

  port_number =
      digit_value(record.com_port[0], '1', static_cast<char>('0' + kComPortCount), kDefaultComPort);
  uart_address = com_port_entry(port_number).driver_address;
  irq_number = digit_value(record.irq[0], '3', '5', kDefaultIrq);
  std::string_view log_name =
      has_terminator(record.log_file_name) ? field_text(record.log_file_name) : kDefaultLogFileName;
  // A log outside the program directory ("../x") is written wherever the name
  // leads, as whoever runs the program: only a kestran.cfg of the user's or
  // root's alone may send it there.
  if (leaves_directory(log_name) && check_trusted_file(config_path_)) {
    log_name = kDefaultLogFileName;
  }
  log_file_path = join_path(program_directory_, log_name);
  return derive_attributes(video_mode);
}

std::optional<PlatformError> Configuration::save_configuration() const {
  // Whatever step fails, the user is told about kestran.cfg and why.
  const auto about_the_file = [this](const PlatformError& error) {
    return PlatformError{config_path_, error.reason};
  };
  // Checked before anything is read or written: a link, pipe or directory of that
  // name is not followed, and a read-only file stays as it is.
  if (auto error = check_replaceable(config_path_)) return about_the_file(*error);
  std::string bytes;
  if (auto error = saved_bytes(record, config_path_, bytes)) return about_the_file(*error);
  ReplacementFile file(config_path_ + std::string(kScratchSuffix));
  file.write(bytes);
  // Only what reached the disk counts as saved.
  if (auto error = file.commit(config_path_)) return about_the_file(*error);
  return std::nullopt;
}

Attributes Configuration::derive_attributes(int video_mode) const {
  return attributes_for(record, video_mode);
}

int Configuration::baud_divisor() const {
  return baud_rate(record.baud_index).divisor;
}

std::string_view Configuration::callerid_command() const {
  return has_terminator(record.callerid_command) ? field_text(record.callerid_command)
                                                 : kDefaultCalleridCommand;
}

}  // namespace kestran
