// The configuration in force: the record, the path of its file, and the values
// derived from it (the serial port's address and IRQ, the call log's path, the
// effective colours and the three text attributes).
//
// A damaged or foreign file is kept byte for byte and written back unchanged; a
// value outside its range is never used to index a table: the derived value falls
// back to the one of the default setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "platform/platform_error.h"
#include "platform/serial.h"
#include "platform/text_attributes.h"

namespace kestran {

inline constexpr int kBaudTableSize = 8;
inline constexpr int kComPortCount = 4;

// The defaults that derived values fall back to when a file holds something else.
inline constexpr int kDefaultBaudIndex = 1;
inline constexpr char kDefaultComPort = '1';
inline constexpr char kDefaultIrq = '4';
inline constexpr std::string_view kDefaultCalleridCommand = "#cid=1";
inline constexpr std::string_view kDefaultLogFileName = "CALLER.LOG";
inline constexpr std::uint8_t kDefaultBackground = 0x10;
inline constexpr std::uint8_t kDefaultForeground = 0x07;

struct BaudRate {
  std::string_view text;  // as the setup screen shows it
  int divisor;            // 115200 / speed
};
// "38400" (3), "19200" (6), "9600" (12) ... "300" (384), indexed by `baud_index`.
const BaudRate& baud_rate(int baud_index);  // out of range: the default, index 1

struct ComPort {
  std::uint16_t uart_base;
  std::uint16_t driver_address;  // base + 2
  char default_irq;
};
// COM1-COM4 by the number 1-4; out of range: COM1.
const ComPort& com_port_entry(int port_number);

class Configuration {
 public:
  ConfigRecord record{};

  // Derived values, recomputed by `load_configuration`.
  int port_number = 1;  // 1-4, from `com_port`
  std::uint16_t uart_address = 0x3FA;
  int irq_number = 4;
  std::string log_file_path;

  // Where kestran.cfg lives and the directory the call log is in.
  void set_paths(std::string program_directory, std::string config_path);
  const std::string& config_path() const { return config_path_; }

  // Defaults, overlaid by the file if it can be opened for reading and writing;
  // then the derived values. Gives the attributes for `video_mode`, which the
  // caller hands to the screen.
  [[nodiscard]] Attributes load_configuration(int video_mode);
  // Replaces kestran.cfg (creating it private when missing) by the record's 616
  // bytes and whatever the old file held after them, through a scratch file, so a
  // failed save leaves the old file whole. A kestran.cfg that is not a regular file
  // or that may not be written is left alone. The error names kestran.cfg and says
  // why when the bytes did not all reach it.
  std::optional<PlatformError> save_configuration() const;
  // The three attributes of the record's colours in `video_mode`.
  [[nodiscard]] Attributes derive_attributes(int video_mode) const;

  // The ring sound on every ring (the record's ringer byte is non-zero).
  bool rings_aloud() const { return record.ringer != 0; }
  int baud_divisor() const;
  // What the serial driver is given to open the configured port.
  PortRecord port_record() const {
    return {port_number, uart_address, irq_number};
  }  // of `baud_index`, or the default's when out of range
  // The Caller-ID command to send after "AT ": the field's text, or the default's
  // when a damaged file left no zero in the field.
  std::string_view callerid_command() const;

 private:
  std::string program_directory_;
  std::string config_path_;
};

// The three attributes for the record's colours in `video_mode` (mode 7: light
// grey on black whatever is configured). Each colour uses only its own bits.
Attributes attributes_for(const ConfigRecord& record, int video_mode);

// The record as the defaults alone make it (zeros after every text's terminator).
ConfigRecord default_config_record();

// The default report header and footer.
inline constexpr std::string_view kDefaultReportHeader = "KESTRAN v1.3 - Caller-ID Report";
inline constexpr std::string_view kDefaultReportFooter = "End of KESTRAN Report";

}  // namespace kestran
