// Building the line index with large block reads. The count is written into the
// box after every block; on a real terminal the screen is also shown now and then,
// since nothing else would show it before the scan ends.
//
// The scan looks at 16 bytes at a time for line ends where the machine has SSE2
// (every x86-64): two searches with memchr per line cost more than reading the file.
#include "viewer/line_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace kestran {
namespace {

constexpr std::size_t kScanBlockBytes = std::size_t{1024} * 1024;
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr int kCountColumn = 49;
constexpr int kCountRow = 11;
// How often a long scan lets the terminal show its count.
constexpr std::int64_t kCountShowIntervalMs = 100;

void show_count(Ui& ui, std::int64_t count) {
  char text[32];
  std::snprintf(text, sizeof text, " [%6" PRId64 "]", count);
  ui.set_attribute(ui.attributes.normal);
  ui.set_pen(kCountColumn, kCountRow);
  ui.put_text(text);
}

#if defined(__SSE2__)

// Calls `at_line_end` with every CR and LF in [begin, end), in order.
template <typename AtLineEnd>
void for_each_line_end(const char* begin, const char* end, AtLineEnd at_line_end) {
  constexpr std::ptrdiff_t kChunkBytes = sizeof(__m128i);
  const __m128i carriage_returns = _mm_set1_epi8(kCarriageReturn);
  const __m128i line_feeds = _mm_set1_epi8(kLineFeed);
  const char* chunk = begin;
  for (; end - chunk >= kChunkBytes; chunk += kChunkBytes) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
    const __m128i ends =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_returns), _mm_cmpeq_epi8(bytes, line_feeds));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(ends)); mask != 0; mask &= mask - 1)
      at_line_end(chunk + std::countr_zero(mask));
  }
  for (; chunk < end; ++chunk) {
    if (*chunk == kCarriageReturn || *chunk == kLineFeed) at_line_end(chunk);
  }
}

#else

// The first `byte` in [from, end), or end.
const char* find_byte(const char* from, const char* end, char byte) {
  const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// Calls `at_line_end` with every CR and LF in [begin, end), in order.
template <typename AtLineEnd>
void for_each_line_end(const char* begin, const char* end, AtLineEnd at_line_end) {
  const char* next_cr = find_byte(begin, end, kCarriageReturn);
  const char* next_lf = find_byte(begin, end, kLineFeed);
  while (next_cr != end || next_lf != end) {
    const char* const hit = std::min(next_cr, next_lf);
    at_line_end(hit);
    if (hit == next_cr) next_cr = find_byte(hit + 1, end, kCarriageReturn);
    if (hit == next_lf) next_lf = find_byte(hit + 1, end, kLineFeed);
  }
}

#endif

}  // namespace

void LineIndex::clear() {
  count_ = 0;
  blocks_.resize(std::min<std::size_t>(blocks_.size(), 1));
  add_line_start(0);
  drop_marks();
  top_line = 0;
  indexed_bytes_ = 0;
}

void LineIndex::add_line_start(std::uint64_t offset) {
  const std::size_t block = count_ / kBlockSlots;
  if (block == blocks_.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kBlockSlots));
  }
  blocks_[block][count_ % kBlockSlots] = offset;
  ++count_;
}

void LineIndex::release() {
  std::vector<std::unique_ptr<std::uint64_t[]>>().swap(blocks_);
  std::vector<bool>().swap(marks_);
  count_ = 0;
  top_line = 0;
  indexed_bytes_ = 0;
}

std::size_t LineIndex::held_bytes() const {
  return blocks_.size() * kBlockSlots * sizeof(std::uint64_t) +
         blocks_.capacity() * sizeof(blocks_[0]) + marks_.capacity() / CHAR_BIT;
}

namespace {

// Adds the line starts of [from, to) to the index, block by block, calling
// `after_block` after each. `byte_before` is the byte at from - 1 (0 at the start).
// The index then accounts for the bytes up to where the reads ended. False when a
// read failed.
template <typename AfterBlock>
bool scan_for_line_starts(const ViewedFile& file, LineIndex& index, std::uint64_t from,
                          std::uint64_t to, char byte_before, AfterBlock after_block) {
  // Not zero-filled: a small file touches only the pages it is read into.
  const auto block = std::make_unique_for_overwrite<char[]>(kScanBlockBytes);
  std::uint64_t block_start = from;
  bool read_failed = false;
  while (block_start < to) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - block_start, kScanBlockBytes));
    const std::int64_t count = file.read_at(block_start, block.get(), wanted);
    if (count <= 0) {
      read_failed = count < 0;
      break;
    }
    const char* const begin = block.get();
    const char* const end = begin + count;
    for_each_line_end(begin, end, [&](const char* hit) {
      const char before = hit == begin ? byte_before : hit[-1];
      // A line starts just after each CR, and after each LF that is a line end of
      // its own (the LF of a CR LF begins the next slot instead).
      if (*hit == kCarriageReturn || before != kCarriageReturn)
        index.add_line_start(block_start + static_cast<std::uint64_t>(hit + 1 - begin));
    });
    byte_before = end[-1];
    block_start += static_cast<std::uint64_t>(count);
    index.set_indexed_bytes(block_start);
    after_block();
  }
  return !read_failed;
}

}  // namespace

bool build_line_index(Ui& ui, ViewedFile& file, LineIndex& index) {
  index.clear();
  show_count(ui, index.line_count());
  Clock& clock = ui.platform().clock;
  std::int64_t last_shown_ms = clock.now_ms();

  // While another program holds the log's lock, the size as it stands: what it
  // appends meanwhile is taken in by the next extension, and a rewrite copies
  // everything past the indexed bytes under the lock.
  std::optional<std::uint64_t> size = file.complete_size();
  if (!size) size = file.size();
  const bool read = size && scan_for_line_starts(file, index, 0, *size, 0, [&] {
                      show_count(ui, index.line_count());
                      if (clock.now_ms() - last_shown_ms >= kCountShowIntervalMs) {
                        ui.wait_for_input(0);
                        last_shown_ms = clock.now_ms();
                      }
                    });
  index.drop_marks();
  return read;
}

bool extend_line_index(ViewedFile& file, LineIndex& index, SizeTaken taken) {
  const std::uint64_t from = index.indexed_bytes();
  const std::optional<std::uint64_t> size = file.size();
  if (!size || *size <= from) return false;
  // Only now is the lock taken, and only for the moment of asking the size again.
  const std::optional<std::uint64_t> complete =
      taken == SizeTaken::kUnderLock ? file.complete_size() : size;
  if (!complete || *complete <= from) return false;
  char byte_before = 0;
  if (from > 0 && file.read_at(from - 1, &byte_before, 1) != 1) return false;
  scan_for_line_starts(file, index, from, *complete, byte_before, [] {});
  index.keep_marks();
  return index.indexed_bytes() > from;
}

}  // namespace kestran
