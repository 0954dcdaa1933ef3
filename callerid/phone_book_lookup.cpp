// Reading names.dat into memory and finding a number's first matching line in it.
//
// A scan in file order stops at the first line that matches; the indexes give the
// same line by keeping, for every key, only the first line that has it: the exact
// index for the lines that compare all L characters, the wildcard index for the
// lines whose "?" ends the comparison earlier. The answer is the earlier of the
// exact line and the wildcard lines for each prefix of the number. The book is
// kept as its line texts and their offsets; a 100,000-line book costs about its
// own size and 12 bytes a line.
#include "callerid/phone_book_lookup.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>

namespace kestran {
namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr char kWildcard = '?';
constexpr std::size_t kSeparatorLength = 1;  // the comma after the number

// Characters [from, end) of a text, empty when it is shorter.
std::string_view characters_from(std::string_view text, std::size_t from) {
  if (from >= text.size()) return {};
  return text.substr(from);
}

}  // namespace

std::string_view BookLine::text() const {
  return {chars.data(), ::strnlen(chars.data(), length)};
}

int BookText::next_byte() {
  if (position_ == bytes_.size()) return -1;
  return static_cast<unsigned char>(bytes_[position_++]);
}

bool read_book_line(BookText& book, BookLine& line) {
  line.length = 0;
  for (;;) {
    const int byte = book.next_byte();
    if (byte < 0) return false;
    if (byte == kLineFeed) return true;
    if (byte == kCarriageReturn) continue;
    if (line.length < line.chars.size()) line.chars[line.length++] = static_cast<char>(byte);
  }
}

bool book_line_matches(std::string_view line, std::string_view number) {
  if (number.empty()) return false;
  for (std::size_t i = 0; i < number.size(); ++i) {
    if (i >= line.size()) return false;
    if (line[i] == kWildcard) return true;
    if (line[i] != number[i]) return false;
  }
  return true;
}

std::optional<PlatformError> FileBookSource::identity(const std::string& path,
                                                      FileIdentity& identity) {
  return file_identity(path, identity);
}

std::optional<PlatformError> FileBookSource::read(const std::string& path, std::string& bytes,
                                                  FileIdentity& identity) {
  bytes.clear();
  File file;
  // Opened without blocking, so that a pipe of that name cannot hold the receiver;
  // only a regular file is a phone book.
  if (auto error = file.open(path, OpenFor::kReading)) return error;
  if (auto error = file.require_regular_file()) return error;
  // Taken before the bytes: a change while they are read shows at the next lookup.
  if (auto error = file.identity(identity)) return error;
  bytes.reserve(identity.size);
  return file.read_rest(bytes);
}

BookAnswer PhoneBookLookup::find(const std::string& path, std::string_view number) {
  if (!refresh(path)) return {};
  BookAnswer answer{BookAnswer::Kind::kNotFound, {}};
  if (number.empty()) return answer;

  LineNumber first = std::numeric_limits<LineNumber>::max();
  if (const auto exact = first_exact(number)) first = *exact;
  for (std::size_t compared = 0; compared < number.size(); ++compared) {
    const auto found = wildcard_lines_.find(number.substr(0, compared));
    if (found != wildcard_lines_.end()) first = std::min(first, found->second);
  }
  if (first == std::numeric_limits<LineNumber>::max()) return answer;
  answer.kind = BookAnswer::Kind::kFound;
  answer.name = characters_from(line(first), number.size() + kSeparatorLength);
  return answer;
}

bool PhoneBookLookup::refresh(const std::string& path) {
  const std::optional<std::uint64_t> changes =
      changes_ != nullptr ? changes_->changes(path) : std::nullopt;
  if (changes && changes == looked_at_changes_ && path == looked_at_path_)
    return identity_.has_value();  // as it was, there or missing
  looked_at_changes_ = changes;
  looked_at_path_ = path;

  FileIdentity now{};
  if (source_->identity(path, now) || !now.regular) {
    forget();
    return false;
  }
  if (identity_ && *identity_ == now && path == path_) return true;

  forget();
  FileIdentity read_as{};
  if (source_->read(path, text_, read_as) || !take_lines()) {
    forget();
    return false;
  }
  identity_ = read_as;
  path_ = path;
  ++times_read_;
  return true;
}

// Turns the file's bytes in `text_` into the lines' texts, in place, and indexes
// the lines with a "?". False for a book too large for the line offsets.
bool PhoneBookLookup::take_lines() {
  if (text_.size() >= std::numeric_limits<LineNumber>::max()) return false;
  // A line's text is never longer than the bytes it was read from, so it is written
  // back behind the reading position.
  BookText book(text_);
  BookLine read;
  std::size_t end = 0;
  starts_.push_back(0);
  while (read_book_line(book, read)) {
    const std::string_view text = read.text();
    std::copy(text.begin(), text.end(), text_.begin() + static_cast<std::ptrdiff_t>(end));
    end += text.size();
    starts_.push_back(static_cast<LineNumber>(end));
  }
  text_.resize(end);
  text_.shrink_to_fit();
  starts_.shrink_to_fit();

  for (LineNumber number = 0; number + 1 < starts_.size(); ++number) {
    const std::string_view text = line(number);
    const std::size_t wildcard = text.find(kWildcard);
    if (wildcard != std::string_view::npos)
      wildcard_lines_.emplace(text.substr(0, wildcard), number);
  }
  return true;
}

std::string_view PhoneBookLookup::line(LineNumber number) const {
  return std::string_view(text_).substr(starts_[number], starts_[number + 1] - starts_[number]);
}

const PhoneBookLookup::ExactIndex& PhoneBookLookup::exact_index(std::size_t length) {
  const auto made = exact_indexes_.find(length);
  if (made != exact_indexes_.end()) return made->second;
  const LineNumber lines = starts_.empty() ? 0 : static_cast<LineNumber>(starts_.size() - 1);
  ExactIndex& index = exact_indexes_[length];
  index.assign(std::bit_ceil(std::size_t{lines} * 2 + 1), 0);
  const std::size_t mask = index.size() - 1;
  for (LineNumber number = 0; number < lines; ++number) {
    const std::string_view text = line(number);
    if (text.size() < length) continue;
    const std::string_view key = text.substr(0, length);
    if (key.find(kWildcard) != std::string_view::npos) continue;
    std::size_t slot = std::hash<std::string_view>{}(key)&mask;
    // An earlier line with the same key keeps its slot; this one is never found.
    while (index[slot] != 0 && line(index[slot] - 1).substr(0, length) != key) {
      slot = (slot + 1) & mask;
    }
    if (index[slot] == 0) index[slot] = number + 1;
  }
  return index;
}

std::optional<PhoneBookLookup::LineNumber> PhoneBookLookup::first_exact(std::string_view number) {
  const ExactIndex& index = exact_index(number.size());
  const std::size_t mask = index.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(number)&mask; index[slot] != 0;
       slot = (slot + 1) & mask) {
    const std::string_view text = line(index[slot] - 1);
    if (text.size() >= number.size() && text.substr(0, number.size()) == number) {
      return index[slot] - 1;
    }
  }
  return std::nullopt;
}

void PhoneBookLookup::forget() {
  identity_.reset();
  path_.clear();
  exact_indexes_.clear();
  wildcard_lines_.clear();
  starts_.clear();
  text_.clear();
}

}  // namespace kestran
