// The configuration record: every setting of the program in one 616-byte record,
// stored byte for byte as kestran.cfg. Offsets are from the start of the record and
// of the file; numbers are little-endian; text fields hold a zero-terminated code
// page 437 string within their width, and the bytes after the zero are kept as they
// were read (or zero in a record built from the defaults).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestran {

inline constexpr std::size_t kConfigRecordSize = 616;

struct ConfigRecord {
  char command_prefix[8];         //   0 "AT"      (kept, not read)
  char reset_command[8];          //   8 "Z"       (kept, not read)
  char ok_response[8];            //  16 "OK"      (kept, not read)
  char error_response[8];         //  24 "ERROR"   (kept, not read)
  char com_port[2];               //  32 "1"       '1'-'4'
  char irq[2];                    //  34 "4"       '3'-'5'
  std::int16_t baud_index;        //  36 1         0-7 into the baud table
  char data_bits[2];              //  38 "7"       (kept, not read)
  char parity[8];                 //  40 "EVEN"    (kept, not read)
  char stop_bits[3];              //  48 "1"       (kept, not read)
  char callerid_command[12];      //  51 "#cid=1"  sent after "AT "
  char unformatted_command[12];   //  63 "#cid=2"  (kept, not read)
  char callerid_off_command[12];  //  75 "#cid=0"  (kept, not read)
  char log_file_name[14];         //  87 "CALLER.LOG"
  char time_header[20];           // 101 "0"       '0' first: from the system clock
  char date_header[20];           // 121 "0"       '0' first: from the system clock
  char number_header[20];         // 141 "NMBR ="
  char name_header[20];           // 161 "0"       '0' first: names from the phone book
  char message_header[20];        // 181 "MESG ="
  char modem_name[40];            // 201 "Supra"   (kept, not read)
  std::uint8_t ringer;            // 241 0         non-zero: ring sound on every ring
  std::uint8_t printer_port;      // 242 0         0-3 for LPT1-LPT4
  char report_header[70];         // 243
  char report_footer[71];         // 313
  std::uint8_t reserved[228];     // 384           written back as read
  std::uint8_t background;        // 612 0x10      0x10-0x70, already in bits 4-6
  std::uint8_t foreground;        // 613 7         0-15
  std::uint8_t modem_type;        // 614 0         row of the modem-type table
  std::uint8_t filler;            // 615 0
};

static_assert(sizeof(ConfigRecord) == kConfigRecordSize);
static_assert(offsetof(ConfigRecord, baud_index) == 36);
static_assert(offsetof(ConfigRecord, callerid_command) == 51);
static_assert(offsetof(ConfigRecord, log_file_name) == 87);
static_assert(offsetof(ConfigRecord, ringer) == 241);
static_assert(offsetof(ConfigRecord, report_header) == 243);
static_assert(offsetof(ConfigRecord, report_footer) == 313);
static_assert(offsetof(ConfigRecord, reserved) == 384);
static_assert(offsetof(ConfigRecord, background) == 612);
static_assert(offsetof(ConfigRecord, modem_type) == 614);

// The text of a field: up to its terminating zero, or its whole width when a
// damaged file left no zero in it.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return {field, length};
}

}  // namespace kestran
