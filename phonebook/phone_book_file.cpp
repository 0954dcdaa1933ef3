// Loading names.dat into the phone book table and saving the table back.
//
// The loader is the byte rule of the file's layout: it fills the slot addressed by
// `entry_count`, first its number, after the line's first comma its name, and a CR
// closes the slot. Once 50 entries are counted, later lines still run through slot
// 50 but are not counted. Whatever follows the last counted entry's line end (the
// lines after the 50th, a last line without CR, a file of LF-ended lines that never
// had a CR) is kept as read, so that the save writes it back as it was.
#include "phonebook/phone_book_file.h"

#include <cstddef>

#include "config/config_record.h"
#include "platform/file_io.h"
#include "platform/replacement_file.h"

namespace kestran {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kFieldSeparator = ',';
constexpr std::uint8_t kFirstStoredByte = 0x20;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kScratchSuffix = ".new";

void empty_texts(PhoneBookEntry& entry) {
  entry.number[0] = '\0';
  entry.name[0] = '\0';
}

// Stores the byte at `position` while the field has room; a longer text is cut.
void store_byte(char* field, int width, int& position, char byte) {
  if (position >= width) return;
  field[position++] = byte;
  field[position] = '\0';
}

}  // namespace

PhoneBookEntry& PhoneBook::slot(int index) {
  const auto position = static_cast<std::size_t>(std::clamp(index, 0, capacity));
  if (position >= entries.size()) entries.resize(position + 1);
  return entries[position];
}

void load_phone_book(PhoneBook& book, std::string_view contents) {
  book.entry_count = 0;
  book.bytes_after_entries.clear();
  empty_texts(book.slot(0));
  bool filling_name = false;
  int position = 0;
  std::size_t after_last_entry = 0;

  for (std::size_t i = 0; i < contents.size(); ++i) {
    const char byte = contents[i];
    PhoneBookEntry& slot = book.slot(book.entry_count);
    if (byte == kCarriageReturn) {
      slot.marked = 0;
      if (book.entry_count < book.capacity) {
        ++book.entry_count;
        // The LF of a CR LF belongs to the line it ends, and the save writes
        // every entry with its own line end.
        after_last_entry = i + 1;
        if (after_last_entry < contents.size() && contents[after_last_entry] == kLineFeed) {
          ++after_last_entry;
        }
      }
      empty_texts(book.slot(book.entry_count));
      filling_name = false;
      position = 0;
    } else if (!filling_name && byte == kFieldSeparator) {
      filling_name = true;
      position = 0;
    } else if (static_cast<std::uint8_t>(byte) >= kFirstStoredByte) {
      if (filling_name) {
        store_byte(slot.name, kNameWidth, position, byte);
      } else {
        store_byte(slot.number, book.number_width, position, byte);
      }
    }
  }
  book.bytes_after_entries = std::string(contents.substr(after_last_entry));
}

std::optional<PlatformError> load_phone_book_file(PhoneBook& book, const std::string& path) {
  std::string contents;
  FileStart start;
  std::optional<PlatformError> error =
      read_file_start(path, book.read_limit, contents, start, MissingFile::kIsEmpty);
  load_phone_book(book, contents);
  book.cut_file_size = start.cut ? start.size : 0;
  return error;
}

std::string phone_book_contents(const PhoneBook& book) {
  std::string contents;
  for (int i = 0; i < book.entry_count && i < book.capacity; ++i) {
    const PhoneBookEntry& entry = book.entries[static_cast<std::size_t>(i)];
    if (entry.marked != 0) continue;
    contents += field_text(entry.number);
    contents += kFieldSeparator;
    contents += field_text(entry.name);
    contents += kLineEnd;
  }
  contents += book.bytes_after_entries;
  return contents;
}

std::optional<PlatformError> save_phone_book(const PhoneBook& book, const std::string& path) {
  if (book.cut_file_size != 0) {
    return PlatformError{path, "only its first " + std::to_string(book.read_limit) +
                                   " bytes were read; saving would lose the rest"};
  }
  ReplacementFile file(phone_book_scratch_path(path));
  file.write(phone_book_contents(book));
  return file.commit(path);
}

std::optional<PlatformError> create_phone_book_if_missing(const std::string& path) {
  return create_file_if_missing(path);
}

std::string phone_book_scratch_path(const std::string& path) {
  return path + std::string(kScratchSuffix);
}

}  // namespace kestran
