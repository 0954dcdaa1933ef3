// The rewrite through temp.dat.
#include "viewer/rewrite.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/platform_error.h"

namespace kestran {
namespace {

constexpr std::size_t kCopyBlockBytes = std::size_t{1024} * 1024;
constexpr std::uint64_t kEndOfFile = std::numeric_limits<std::uint64_t>::max();

// Copies [from, to) of the file (to kEndOfFile: all that is left). Gives the reason
// when the file could not be read to the end of the range.
std::optional<std::string> copy_range(const ViewedFile& file, std::uint64_t from, std::uint64_t to,
                                      char* block, ReplacementFile& scratch) {
  while (from < to && !scratch.error()) {
    const std::uint64_t wanted = std::min<std::uint64_t>(to - from, kCopyBlockBytes);
    const std::int64_t count = file.read_at(from, block, static_cast<std::size_t>(wanted));
    if (count < 0) return error_from_errno("").reason;
    if (count == 0) {
      if (to == kEndOfFile) break;
      return std::string("file shorter than its index");
    }
    scratch.write(std::string_view(block, static_cast<std::size_t>(count)));
    from += static_cast<std::uint64_t>(count);
  }
  return std::nullopt;
}

// The first line that is not marked (line_count when all are).
std::int64_t first_kept(const LineIndex& index) {
  std::int64_t line = 0;
  while (line < index.line_count() && index.marked(line)) ++line;
  return line;
}

}  // namespace

std::optional<RewriteFailure> rewrite_without_marked(const ViewedFile& file,
                                                     const std::string& file_path,
                                                     const LineIndex& index,
                                                     const std::string& scratch_path,
                                                     ReplacementFault fault) {
  using Step = RewriteFailure::Step;
  if (file.is_same_file(scratch_path))
    return RewriteFailure{Step::kScratchIsTheFile, "temp.dat is the viewed file"};

  ReplacementFile scratch(scratch_path, fault);
  if (scratch.error()) return RewriteFailure{Step::kScratchNotCreated, scratch.error()->reason};

  const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
  const std::int64_t count = index.line_count();
  for (std::int64_t line = 0; line < count && !scratch.error();) {
    if (index.marked(line)) {
      ++line;
      continue;
    }
    std::int64_t run_end = line + 1;
    while (run_end < count && !index.marked(run_end)) ++run_end;
    const std::uint64_t to = run_end < count ? index.offset(run_end) : kEndOfFile;
    std::uint64_t from = index.offset(line);
    // A line carries the LF that ended the line before it. When the first lines are
    // left out, the first kept line's LF belongs to a removed line: it is dropped
    // too, so the file does not begin with a stray line end.
    char first = 0;
    if (line > 0 && line == first_kept(index) && file.read_at(from, &first, 1) == 1 &&
        first == '\n')
      ++from;
    if (auto reason = copy_range(file, from, to, block.get(), scratch)) {
      return RewriteFailure{Step::kFileNotRead, std::move(*reason)};
    }
    line = run_end;
  }
  if (scratch.error()) return RewriteFailure{Step::kScratchNotWritten, scratch.error()->reason};

  if (const auto error = scratch.commit(file_path)) {
    const Step step =
        error->what == scratch_path ? Step::kScratchNotWritten : Step::kFileNotReplaced;
    return RewriteFailure{step, error->reason};
  }
  return std::nullopt;
}

}  // namespace kestran
