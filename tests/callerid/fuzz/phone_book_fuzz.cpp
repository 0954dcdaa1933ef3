// names.dat's readers under libFuzzer: arbitrary bytes as the phone book, read
// by the receiver's lookup (its index, the wildcard lines, the name cut to its
// field) and by the editor's 51-slot table, whose save must give back a book that
// loads as the same table. The book comes from memory, so no file is touched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "callerid/call_record.h"
#include "callerid/phone_book_lookup.h"
#include "phonebook/phone_book_file.h"

namespace kestran {
namespace {

// The fuzz input as the file the lookup reads; every input is a changed file.
class InputBook final : public BookSource {
 public:
  explicit InputBook(std::string_view bytes, std::uint64_t version)
      : bytes_(bytes), version_(version) {}
  std::optional<PlatformError> identity(const std::string& /*path*/,
                                        FileIdentity& identity) override {
    identity = FileIdentity{1, 1, bytes_.size(), static_cast<std::int64_t>(version_), 0, true};
    return std::nullopt;
  }
  std::optional<PlatformError> read(const std::string& path, std::string& bytes,
                                    FileIdentity& identity) override {
    bytes.assign(bytes_);
    return this->identity(path, identity);
  }

 private:
  std::string_view bytes_;
  std::uint64_t version_;
};

bool same_table(const PhoneBook& a, const PhoneBook& b) {
  if (a.entry_count != b.entry_count) return false;
  for (int i = 0; i < a.entry_count; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (std::string_view(a.entries[slot].number) != std::string_view(b.entries[slot].number) ||
        std::string_view(a.entries[slot].name) != std::string_view(b.entries[slot].name))
      return false;
  }
  return true;
}

}  // namespace
}  // namespace kestran

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestran;
  static std::uint64_t version = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  InputBook source(bytes, ++version);
  PhoneBookLookup lookup(source);
  // Numbers the book may hold: the usual dashed one, short ones, and its own first
  // line's characters.
  const std::string first_line(bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 20)));
  for (const std::string& number :
       {std::string("555-123-4567"), std::string("5"), std::string("P"), first_line}) {
    const BookAnswer answer = lookup.find("names.dat", number);
    if (answer.name.size() > kNameCapacity + 80) std::abort();
  }

  PhoneBook book;
  load_phone_book(book, bytes);
  PhoneBook again;
  load_phone_book(again, phone_book_contents(book));
  if (!same_table(book, again)) std::abort();
  return 0;
}
