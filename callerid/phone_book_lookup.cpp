// Reading names.dat into memory and finding a number's first matching line in it.
//
// A scan in file order stops at the first line that matches; the indexes give the
// same line by keeping, for every key, only the first line that has it: the exact
// index for the lines that compare all L characters, the wildcard index for the
// lines whose "?" ends the comparison earlier. The answer is the earlier of the
// exact line and the wildcard lines for each prefix of the number.
#include "callerid/phone_book_lookup.h"

#include <algorithm>
#include <cstring>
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
  return file.read_rest(bytes);
}

BookAnswer PhoneBookLookup::find(const std::string& path, std::string_view number) {
  if (!refresh(path)) return {};
  BookAnswer answer{BookAnswer::Kind::kNotFound, {}};
  if (number.empty()) return answer;

  LineNumber first = std::numeric_limits<LineNumber>::max();
  const FirstLines& exact = exact_lines(number.size());
  if (const auto found = exact.find(number); found != exact.end()) first = found->second;
  for (std::size_t compared = 0; compared < number.size(); ++compared) {
    const auto found = wildcard_lines_.find(number.substr(0, compared));
    if (found != wildcard_lines_.end()) first = std::min(first, found->second);
  }
  if (first == std::numeric_limits<LineNumber>::max()) return answer;
  answer.kind = BookAnswer::Kind::kFound;
  answer.name = characters_from(lines_[first], number.size() + kSeparatorLength);
  return answer;
}

bool PhoneBookLookup::refresh(const std::string& path) {
  FileIdentity now{};
  if (source_->identity(path, now) || !now.regular) {
    forget();
    return false;
  }
  if (identity_ && *identity_ == now && path == path_) return true;

  forget();
  std::string bytes;
  FileIdentity read_as{};
  if (source_->read(path, bytes, read_as)) return false;

  // The line texts back to back first, then the views: `text_` no longer moves.
  std::vector<std::size_t> ends;
  BookText book(bytes);
  BookLine line;
  while (read_book_line(book, line)) {
    text_ += line.text();
    ends.push_back(text_.size());
  }
  lines_.reserve(ends.size());
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    lines_.emplace_back(text_.data() + start, end - start);
    start = end;
  }
  identity_ = read_as;
  path_ = path;
  index_lines();
  return true;
}

void PhoneBookLookup::index_lines() {
  for (LineNumber number = 0; number < lines_.size(); ++number) {
    const std::string_view line = lines_[number];
    const std::size_t wildcard = line.find(kWildcard);
    if (wildcard != std::string_view::npos)
      wildcard_lines_.emplace(line.substr(0, wildcard), number);
  }
}

const PhoneBookLookup::FirstLines& PhoneBookLookup::exact_lines(std::size_t length) {
  const auto made = exact_lines_.find(length);
  if (made != exact_lines_.end()) return made->second;
  FirstLines& index = exact_lines_[length];
  for (LineNumber number = 0; number < lines_.size(); ++number) {
    const std::string_view line = lines_[number];
    if (line.size() < length) continue;
    const std::string_view compared = line.substr(0, length);
    if (compared.find(kWildcard) != std::string_view::npos) continue;
    index.emplace(compared, number);  // an earlier line keeps the key
  }
  return index;
}

void PhoneBookLookup::forget() {
  identity_.reset();
  path_.clear();
  exact_lines_.clear();
  wildcard_lines_.clear();
  lines_.clear();
  text_.clear();
}

}  // namespace kestran
