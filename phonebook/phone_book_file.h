// The phone book: names.dat on disk and the editor's table of it in memory.
//
// names.dat is one entry per line, the number, a comma, the name, CR LF, in the
// order the entries were added. The table holds 51 slots: 0..49 are the book in
// file order, slot 50 takes the lines after the 50th while loading and a new entry
// that cannot be counted. What the table does not count is not lost: the bytes
// after the last counted entry's line end (the lines after the 50th, or a last line
// without CR) are kept as read and written back unchanged after the table's entries.
//
// A save writes the whole book to a scratch file beside names.dat and renames it
// over the old file only when it is complete on disk, so a failed save leaves the
// previous book as it was. A names.dat that the user may not write is not replaced.
// The book tells who calls: a names.dat this program makes is private (0600).
//
// The block list, blocked.dat, is a book in the same layout (a pattern, a comma, a
// note), read and written by the same code; its table counts far more entries and
// its first field is wide enough for a name pattern.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace kestran {

inline constexpr int kNumberWidth = 12;                         // characters of a number
inline constexpr int kNameWidth = 41;                           // characters of a name
inline constexpr int kPhoneBookCapacity = 50;                   // entries the table counts
inline constexpr int kPhoneBookSlots = kPhoneBookCapacity + 1;  // and the scratch slot
// blocked.dat: "=" and a caller's name of up to 15 characters fit its pattern.
inline constexpr int kPatternWidth = 16;
inline constexpr int kBlockListCapacity = 100000;
// What the editor reads of names.dat at most: its 50 entries need less than 3 KiB,
// so a larger file is mostly lines it never counts (or a device that never ends).
inline constexpr std::size_t kPhoneBookReadLimit = std::size_t{16} * 1024;
// And of blocked.dat: its 100,000 entries of at most 60 bytes each.
inline constexpr std::size_t kBlockListReadLimit = std::size_t{8} * 1024 * 1024;

struct PhoneBookEntry {
  char number[kPatternWidth + 1];  // zero-terminated, at most the book's number width
  char name[kNameWidth + 1];       // zero-terminated
  std::int16_t marked;             // 1: left out of the file at the next save
};

struct PhoneBook {
  // names.dat's table by default; blocked.dat's with kBlockListCapacity, kPatternWidth
  // and kBlockListReadLimit.
  explicit PhoneBook(int capacity_in = kPhoneBookCapacity, int number_width_in = kNumberWidth,
                     std::size_t read_limit_in = kPhoneBookReadLimit)
      : capacity(capacity_in),
        number_width(number_width_in),
        read_limit(read_limit_in),
        entries(static_cast<std::size_t>(std::min(capacity_in, kPhoneBookCapacity) + 1)) {}

  // The slot at `index` (at most `capacity`), made when the table has not grown to it.
  PhoneBookEntry& slot(int index);

  int capacity;            // entries the table counts; slot `capacity` is the scratch slot
  int number_width;        // characters of the first field
  std::size_t read_limit;  // bytes of the file read at most
  std::vector<PhoneBookEntry> entries;
  int entry_count = 0;  // 0..capacity
  // The bytes of the file after the last counted entry's line end, as read.
  std::string bytes_after_entries;
  // The file's size when it held more than `read_limit` bytes: only that much was
  // read, and the book is not saved over the rest; 0 otherwise.
  std::uint64_t cut_file_size = 0;
};

// Reads the contents of the book's file into the table, byte by byte: CR ends an entry,
// the first comma of a line starts the name, other control bytes (LF among them)
// are skipped, fields are cut to their width, a last line without CR is no entry
// (it is kept in `bytes_after_entries`, as are the lines after the table's capacity).
void load_phone_book(PhoneBook& book, std::string_view contents);

// Reads the book's file into the table, at most its first `read_limit` bytes
// (`cut_file_size` tells of a file that held more). A missing file is an empty
// book, not an error; a file that exists but cannot be read leaves the table empty
// and says why.
std::optional<PlatformError> load_phone_book_file(PhoneBook& book, const std::string& path);

// What a save writes: each unmarked entry of 0..entry_count-1 as "%s,%s" and CR LF,
// then `bytes_after_entries` unchanged. The table is not changed.
std::string phone_book_contents(const PhoneBook& book);

// Replaces names.dat by `phone_book_contents` through the scratch file. On failure
// (a read-only names.dat among them, or a book read only in part) names.dat is
// untouched and the error names the file and the reason.
std::optional<PlatformError> save_phone_book(const PhoneBook& book, const std::string& path);

// Creates names.dat empty and private when there is none; an existing file is left
// alone.
std::optional<PlatformError> create_phone_book_if_missing(const std::string& path);

// The scratch file a save writes before it replaces names.dat.
std::string phone_book_scratch_path(const std::string& path);

}  // namespace kestran
