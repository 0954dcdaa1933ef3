// The block list's rules and its file. The name patterns are taken from the lines
// the lookup has read, whenever it has read them afresh.
#include "blocklist/block_list.h"

#include <algorithm>
#include <utility>

#include "blocklist/name_pattern.h"
#include "phonebook/phone_book_file.h"

namespace kestran {
namespace {

// Decides whether a call is to be hung up on, and appends new entries to the list file. A call
// goes through the cheap checks on the caller and the settings first, and reaches the list itself
// only when none of them decides. There the number is looked up before the name patterns, which
// are a cached copy tied to the lookup's read count. Adding an entry works on a phone book of its
// own, so it shares only the file with the lookup.
constexpr std::string_view kPrivateNumber = "P";
constexpr std::string_view kOutOfAreaNumber = "O";
constexpr char kFieldSeparator = ',';

}  // namespace

bool withheld_number(std::string_view number) {
  return number.empty() || number == kPrivateNumber || number == kOutOfAreaNumber;
}

bool BlockList::blocks(const Caller& caller) {
  if (caller.in_phone_book) return false;
  if (settings_.only_known) return true;
  if (settings_.block_withheld && withheld_number(caller.number)) return true;
  return listed(caller);
}

bool BlockList::listed(const Caller& caller) {
  // A name pattern's line is no number, whatever a modem may send.
  if (!caller.number.starts_with(kNamePatternMark) &&
      lines_.find(path_, caller.number).kind == BookAnswer::Kind::kFound)
    return true;
  // The number search above is skipped for a number starting with the mark, so the lines are
  // refreshed here before the patterns rely on them.
  if (caller.name.empty() || !lines_.refresh(path_)) return false;
  if (lines_.times_read() != patterns_read_) take_name_patterns();
  return std::any_of(name_patterns_.begin(), name_patterns_.end(), [&](const std::string& pattern) {
    return name_pattern_matches(pattern, caller.name);
  });
}

void BlockList::take_name_patterns() {
  name_patterns_.clear();
  for (std::size_t index = 0; index < lines_.line_count(); ++index) {
    const std::string_view line = lines_.line_at(index);
    if (!line.starts_with(kNamePatternMark)) continue;
    // For "=SPAM*,junk" the comma is at 6, so 5 characters from index 1 give "SPAM*". Without a
    // comma the count stays huge and substr stops at the line's end.
    const std::string_view pattern = line.substr(1, line.find(kFieldSeparator) - 1);
    if (!pattern.empty()) name_patterns_.emplace_back(pattern);
  }
  patterns_read_ = lines_.times_read();
}

HangUpCommands BlockList::hang_up_commands() const {
  // Filled by position: swapping the two strings would still compile.
  return {settings_.offhook, settings_.onhook, settings_.offhook_seconds};
}

void BlockList::report(const std::string& problem) {
  reports_.report("block list: " + problem);
}

std::variant<std::string, PlatformError> add_to_block_list(const std::string& path,
                                                           std::string_view number,
                                                           std::string_view note) {
  PhoneBook book(kBlockListCapacity, kPatternWidth, kBlockListReadLimit);
  if (auto error = create_phone_book_if_missing(path)) return *error;
  if (auto error = load_phone_book_file(book, path)) return *error;
  // Checked before the slot is taken, since the entry count is also the index of the next free
  // slot.
  if (book.entry_count >= book.capacity)
    return PlatformError{path,
                         "the block list is full (" + std::to_string(book.capacity) + " entries)"};
  PhoneBookEntry& entry = book.slot(book.entry_count);
  const std::string_view kept_number = number.substr(0, static_cast<std::size_t>(kPatternWidth));
  const std::string_view kept_note = note.substr(0, static_cast<std::size_t>(kNameWidth));
  // The copies below write no terminator, so the zeros must be there first.
  std::fill(std::begin(entry.number), std::end(entry.number), '\0');
  std::fill(std::begin(entry.name), std::end(entry.name), '\0');
  std::copy(kept_number.begin(), kept_number.end(), entry.number);
  std::copy(kept_note.begin(), kept_note.end(), entry.name);
  entry.marked = 0;
  ++book.entry_count;
  if (auto error = save_phone_book(book, path)) return *error;
  return std::string(kept_number) + kFieldSeparator + std::string(kept_note);
}

}  // namespace kestran
