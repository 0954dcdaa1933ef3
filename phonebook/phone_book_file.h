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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace kestran {

inline constexpr int kNumberWidth = 12;                         // characters of a number
inline constexpr int kNameWidth = 41;                           // characters of a name
inline constexpr int kPhoneBookCapacity = 50;                   // entries the table counts
inline constexpr int kPhoneBookSlots = kPhoneBookCapacity + 1;  // and the scratch slot

struct PhoneBookEntry {
  char number[kNumberWidth + 1];  // zero-terminated
  char name[kNameWidth + 1];      // zero-terminated
  std::int16_t marked;            // 1: left out of the file at the next save
};

struct PhoneBook {
  std::array<PhoneBookEntry, kPhoneBookSlots> entries{};
  std::int16_t entry_count = 0;  // 0..50
  // The bytes of names.dat after the last counted entry's line end, as read.
  std::string bytes_after_entries;
  // names.dat's size when it held more than `kPhoneBookReadLimit` bytes: only
  // that much was read, and the book is not saved over the rest; 0 otherwise.
  std::uint64_t cut_file_size = 0;
};

// What the editor reads of names.dat at most: its 50 entries need less than 3 KiB,
// so a larger file is mostly lines it never counts (or a device that never ends).
inline constexpr std::size_t kPhoneBookReadLimit = std::size_t{16} * 1024;

// Reads the contents of names.dat into the table, byte by byte: CR ends an entry,
// the first comma of a line starts the name, other control bytes (LF among them)
// are skipped, fields are cut to their width, a last line without CR is no entry
// (it is kept in `bytes_after_entries`, as are the lines after the 50th).
void load_phone_book(PhoneBook& book, std::string_view contents);

// Reads names.dat into the table, at most its first `kPhoneBookReadLimit` bytes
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
