// The phone book as the call completion reads it: names.dat read whole once, and
// again only when the file has changed (another inode, size, modification or
// change time), indexed so that a lookup costs the same for ten lines or a
// hundred thousand. Given the kernel's word on the file's changes (`FileChanges`),
// the file is looked at only after one, not at every lookup.
//
// A lookup gives what a scan from the first line would give: the first line, in
// file order, whose first L characters (L the received number's length) equal the
// number, where a "?" among them ends the comparison and matches the rest. The
// name is that line from its character L+2 on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_changes.h"
#include "platform/file_io.h"
#include "platform/platform_error.h"

namespace kestran {

inline constexpr std::size_t kBookLineCapacity = 79;

// One line of the phone book as the lookup reads it.
struct BookLine {
  std::array<char, kBookLineCapacity> chars{};
  std::size_t length = 0;
  std::string_view text() const;  // up to a zero byte, as a zero-terminated line ends
};

// The phone book's bytes, read from the first on.
class BookText {
 public:
  explicit BookText(std::string_view bytes) : bytes_(bytes) {}
  int next_byte();  // 0-255, or -1 at the end

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Reads the next line: true when it ended in a line feed, false at the end of the
// book (a last line without a line feed is not given). Carriage returns are
// dropped; characters after the 79th are dropped.
bool read_book_line(BookText& book, BookLine& line);

// True when the line's first characters are the number's (only those before a "?"
// in the line are compared). An empty number matches nothing.
bool book_line_matches(std::string_view line, std::string_view number);

// Where the book's bytes come from: the files of this machine, or a stand-in that
// tests count the reads of.
class BookSource {
 public:
  BookSource() = default;
  BookSource(const BookSource&) = delete;
  BookSource& operator=(const BookSource&) = delete;
  virtual ~BookSource() = default;

  // What the file at `path` is now; an error when there is none to look at.
  virtual std::optional<PlatformError> identity(const std::string& path,
                                                FileIdentity& identity) = 0;
  // The whole of a regular file, and what it was when it was read.
  virtual std::optional<PlatformError> read(const std::string& path, std::string& bytes,
                                            FileIdentity& identity) = 0;
};

class FileBookSource : public BookSource {
 public:
  std::optional<PlatformError> identity(const std::string& path, FileIdentity& identity) override;
  std::optional<PlatformError> read(const std::string& path, std::string& bytes,
                                    FileIdentity& identity) override;
};

// What a lookup found.
struct BookAnswer {
  enum class Kind : std::uint8_t {
    kNoBook,    // the file cannot be opened or read: the name stays as it was
    kNotFound,  // no line matches
    kFound,
  };
  Kind kind = Kind::kNoBook;
  std::string_view name;  // valid until the next lookup
};

class PhoneBookLookup {
 public:
  PhoneBookLookup() : source_(&files_) {}
  explicit PhoneBookLookup(BookSource& source) : source_(&source) {}
  PhoneBookLookup(const PhoneBookLookup&) = delete;
  PhoneBookLookup& operator=(const PhoneBookLookup&) = delete;

  // The first line of the book at `path` that matches `number`.
  BookAnswer find(const std::string& path, std::string_view number);

  // Reads the book at `path` again when it has changed; false when there is none.
  bool refresh(const std::string& path);
  // From now on the book is looked at only when `changes` has seen a change to it
  // (or cannot tell); `changes` outlives the lookup.
  void watch_changes_with(FileChanges& changes) { changes_ = &changes; }
  // Counts the times the book was read: another count means other lines.
  std::uint64_t times_read() const { return times_read_; }
  // The lines as read, in file order.
  std::size_t line_count() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::string_view line_at(std::size_t index) const { return line(static_cast<LineNumber>(index)); }

 private:
  using LineNumber = std::uint32_t;
  // An open-addressing table of line numbers (plus one; 0 is an empty slot) by the
  // hash of a line's first L characters: 4 bytes a slot, two slots a line at most.
  using ExactIndex = std::vector<LineNumber>;

  bool take_lines();
  std::string_view line(LineNumber number) const;
  const ExactIndex& exact_index(std::size_t length);
  std::optional<LineNumber> first_exact(std::string_view number);
  void forget();

  FileBookSource files_;
  BookSource* source_;
  FileChanges* changes_ = nullptr;
  // The changes counted when the book at this path was last looked at.
  std::optional<std::uint64_t> looked_at_changes_;
  std::string looked_at_path_;

  std::optional<FileIdentity> identity_;  // empty: nothing read
  std::uint64_t times_read_ = 0;
  std::string path_;
  std::string text_;                // the lines' texts back to back
  std::vector<LineNumber> starts_;  // where each line starts in `text_`, and the end
  // Lines with a "?": the text before the first "?" to the first such line (few).
  std::unordered_map<std::string_view, LineNumber> wildcard_lines_;
  // For a number length L, made when a number of that length first comes: the lines
  // of at least L characters without a "?" among their first L.
  std::map<std::size_t, ExactIndex> exact_indexes_;
};

}  // namespace kestran
