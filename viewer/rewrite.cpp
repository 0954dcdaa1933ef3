// The rewrite through temp.dat.
#include "viewer/rewrite.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/platform_error.h"

namespace kestran {
namespace {

constexpr std::size_t kCopyBlockBytes = std::size_t{1024} * 1024;
constexpr const char* kChangedElsewhere = "replaced by another program";

// Copies [from, to) of the file. Gives the reason when the file could not be read to
// the end of the range.
std::optional<std::string> copy_range(const ViewedFile& file, std::uint64_t from, std::uint64_t to,
                                      char* block, ReplacementFile& scratch) {
  while (from < to && !scratch.error()) {
    const std::uint64_t wanted = std::min<std::uint64_t>(to - from, kCopyBlockBytes);
    const std::int64_t count = file.read_at(from, block, static_cast<std::size_t>(wanted));
    if (count < 0) return error_from_errno("").reason;
    if (count == 0) return std::string("file shorter than its index");
    scratch.write(std::string_view(block, static_cast<std::size_t>(count)));
    from += static_cast<std::uint64_t>(count);
  }
  return std::nullopt;
}

// Where a slot's own bytes begin. A slot that follows a CR begins with the LF of
// that CR LF, which belongs to the line before: the bytes of a line are its text
// and its own line end (CR LF, a lone LF, a lone CR). Cut this way, a removed line
// takes exactly its own bytes, whichever line ends the file mixes, and the file
// never begins with a stray LF when its first lines are removed.
std::uint64_t own_start(const ViewedFile& file, const LineIndex& index, std::int64_t line) {
  const std::uint64_t offset = index.offset(line);
  if (offset == 0) return offset;
  char pair[2] = {};
  const bool crlf =
      file.read_at(offset - 1, pair, sizeof pair) == 2 && pair[0] == '\r' && pair[1] == '\n';
  return crlf ? offset + 1 : offset;
}

// The lines that came after the index was read, under the lock that keeps further
// ones out until the new file is in place.
std::optional<RewriteFailure> copy_tail_and_replace(ViewedFile& file, const std::string& file_path,
                                                    std::uint64_t tail_start, char* block,
                                                    ReplacementFile& scratch,
                                                    const std::string& scratch_path,
                                                    const LockWait& wait) {
  using Step = RewriteFailure::Step;
  bool given_up = false;
  if (auto error = file.lock(wait, given_up))
    return RewriteFailure{Step::kFileNotRead, error->reason};
  if (given_up) return RewriteFailure{Step::kGivenUp, "locked by another program"};
  if (!file.is_same_file(file_path)) return RewriteFailure{Step::kFileChanged, kChangedElsewhere};
  const std::optional<std::uint64_t> size = file.size();
  if (!size) return RewriteFailure{Step::kFileNotRead, error_from_errno("").reason};
  if (*size > tail_start) {
    if (auto reason = copy_range(file, tail_start, *size, block, scratch))
      return RewriteFailure{Step::kFileNotRead, std::move(*reason)};
  }
  if (scratch.error()) return RewriteFailure{Step::kScratchNotWritten, scratch.error()->reason};
  if (const auto error = scratch.commit(file_path)) {
    const Step step =
        error->what == scratch_path ? Step::kScratchNotWritten : Step::kFileNotReplaced;
    return RewriteFailure{step, error->reason};
  }
  return std::nullopt;
}

std::optional<RewriteFailure> rewrite_without_marked_unlocked(
    ViewedFile& file, const std::string& file_path, const LineIndex& index,
    const std::string& scratch_path, const LockWait& wait, ReplacementFault fault) {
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
    const std::uint64_t to =
        run_end < count ? own_start(file, index, run_end) : index.indexed_bytes();
    const std::uint64_t from = own_start(file, index, line);
    if (auto reason = copy_range(file, from, to, block.get(), scratch)) {
      return RewriteFailure{Step::kFileNotRead, std::move(*reason)};
    }
    line = run_end;
  }
  // The bulk goes to the disk before the lock, so that appends never wait for it.
  if (!scratch.error()) scratch.sync_so_far();
  if (scratch.error()) return RewriteFailure{Step::kScratchNotWritten, scratch.error()->reason};
  return copy_tail_and_replace(file, file_path, index.indexed_bytes(), block.get(), scratch,
                               scratch_path, wait);
}

}  // namespace

std::optional<RewriteFailure> rewrite_without_marked(ViewedFile& file, const std::string& file_path,
                                                     const LineIndex& index,
                                                     const std::string& scratch_path,
                                                     const LockWait& wait, ReplacementFault fault) {
  auto failure = rewrite_without_marked_unlocked(file, file_path, index, scratch_path, wait, fault);
  file.unlock();
  return failure;
}

namespace {

DeleteOutcome delete_under_lock(ViewedFile& file, const std::string& file_path,
                                const LineIndex& index, const std::string& scratch_path,
                                const LockWait& wait) {
  bool given_up = false;
  if (file.lock(wait, given_up)) return DeleteOutcome::kNotDeleted;
  if (given_up) return DeleteOutcome::kGivenUp;
  if (!file.is_same_file(file_path)) return DeleteOutcome::kNotDeleted;
  const std::optional<std::uint64_t> size = file.size();
  if (!size) return DeleteOutcome::kNotDeleted;
  if (*size <= index.indexed_bytes())
    return delete_file(file_path) ? DeleteOutcome::kDeleted : DeleteOutcome::kNotDeleted;

  if (file.is_same_file(scratch_path)) return DeleteOutcome::kNotDeleted;
  ReplacementFile scratch(scratch_path);
  const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockBytes);
  if (copy_range(file, index.indexed_bytes(), *size, block.get(), scratch))
    return DeleteOutcome::kNotDeleted;
  if (scratch.commit(file_path)) return DeleteOutcome::kNotDeleted;
  return DeleteOutcome::kNewLinesKept;
}

}  // namespace

DeleteOutcome delete_indexed_lines(ViewedFile& file, const std::string& file_path,
                                   const LineIndex& index, const std::string& scratch_path,
                                   const LockWait& wait) {
  const DeleteOutcome outcome = delete_under_lock(file, file_path, index, scratch_path, wait);
  file.unlock();
  return outcome;
}

}  // namespace kestran
