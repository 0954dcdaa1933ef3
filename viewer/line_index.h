// The viewer's line index: one slot per line start, slot 0 at the start of the
// file and one more just after every CR, so that a slot's line runs from its offset
// up to the next slot's (every line but the first begins with the LF that ended the
// line before it and ends with its own CR). A file whose last line ends in CR LF has
// a last slot holding only that final LF: the slot count is the lines plus one.
// A lone LF (a line written by a Unix tool) is a line end too: a slot starts just
// after it, so such a line runs from its first byte through its LF.
//
// The index covers the file up to `indexed_bytes`, the size it was read to; a log
// that grew since is caught up by `extend_line_index`, the marks kept.
//
// The index holds every line start of a file of any size: a 64-bit offset and a
// mark per slot, nothing more. Offsets sit in fixed blocks, added as the index
// grows instead of copied, so the peak stays close to 8 bytes a line; `release`
// gives all of it back once the file is no longer shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/ui.h"
#include "viewer/viewed_file.h"

namespace kestran {

class LineIndex {
 public:
  LineIndex() { clear(); }

  std::int64_t line_count() const { return static_cast<std::int64_t>(count_); }
  std::uint64_t offset(std::int64_t line) const {
    const auto slot = static_cast<std::size_t>(line);
    return blocks_[slot / kBlockSlots][slot % kBlockSlots];
  }
  bool marked(std::int64_t line) const { return marks_[static_cast<std::size_t>(line)]; }
  void toggle_mark(std::int64_t line) { marks_[static_cast<std::size_t>(line)].flip(); }
  // The last line a page may start with: the last line of a file that ends with a
  // line end. -1 for an empty file (whose only slot is line 0).
  std::int64_t last_top_line() const { return line_count() - 2; }

  // Back to slot 0 alone, unmarked.
  void clear();
  void add_line_start(std::uint64_t offset);
  // Every slot unmarked, after the last line start was added.
  void drop_marks() { marks_.assign(count_, false); }
  // The slots added since the marks were last set up come unmarked.
  void keep_marks() { marks_.resize(count_, false); }
  // No slot at all, and no memory held, until the next `clear`.
  void release();
  // The memory the index holds, in bytes.
  std::size_t held_bytes() const;

  // The bytes of the file the slots account for: the last slot runs up to here.
  std::uint64_t indexed_bytes() const { return indexed_bytes_; }
  void set_indexed_bytes(std::uint64_t bytes) { indexed_bytes_ = bytes; }

  // The line shown on the first text row: the current line.
  std::int64_t top_line = 0;

 private:
  static constexpr std::size_t kBlockSlots = 4096;

  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;  // each of kBlockSlots offsets
  std::size_t count_ = 0;
  std::vector<bool> marks_;
  std::uint64_t indexed_bytes_ = 0;
};

// Scans the open file from its start for line ends, block by block, showing the running
// slot count formatted " [%6d]" at row 11, column 49 (inside the "READING FILE...."
// box). Every mark is dropped. The scan stops at the file's size taken under the log's
// lock when it starts. False when a read failed.
bool build_line_index(Ui& ui, ViewedFile& file, LineIndex& index);

// How the size to index up to is taken: under the log's lock (waited for), or as
// it stands, for a reader that must never wait (a line still being written then
// lies in the last slot, which holds no whole line).
enum class SizeTaken : std::uint8_t { kUnderLock, kAsItStands };

// Indexes what was appended past `indexed_bytes`, keeping the marks and the top line.
// True when the file had grown (the page is to be drawn again). A failed read
// leaves the index as far as it got.
bool extend_line_index(ViewedFile& file, LineIndex& index, SizeTaken taken = SizeTaken::kUnderLock);

}  // namespace kestran
