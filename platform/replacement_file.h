// Replacing a file safely: the new contents go to a scratch file, which is flushed
// to disk and only then renamed over the old file. A failure at any step leaves the
// old file as it was, readable and complete, and the scratch file removed.
//
// The scratch file is always made new and private: whatever had its name before (a
// leftover, or a link planted to make the writes land in another file) is removed,
// never opened. The new file takes the permission bits of the one it replaces. An
// old file that is not a regular file, or that the caller may not write, is not
// replaced: renaming would pass over its permissions.
//
//   ReplacementFile file(scratch_path);
//   file.write(...); ...
//   if (auto error = file.commit(target_path)) { ... the target is untouched ... }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/platform_error.h"

namespace kestran {

// A step that a test makes fail the way the system would refuse it, to show that
// the target survives a failure there: creating the scratch file (EACCES), a write
// (ENOSPC), the flush to disk (EIO), the rename (EPERM).
enum class ReplacementFault : std::uint8_t { kNone, kCreate, kWrite, kSync, kRename };

class ReplacementFile {
 public:
  // Creates the scratch file anew.
  explicit ReplacementFile(std::string scratch_path,
                           ReplacementFault fault = ReplacementFault::kNone);
  ~ReplacementFile();  // removes the scratch file unless it was committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Appends bytes; after the first failure further writes do nothing.
  void write(std::string_view bytes);
  // Writes out what is buffered and flushes what was written so far to the disk,
  // so that the flush in `commit` has only the rest to do.
  void sync_so_far();
  // The first failure so far, if any.
  const std::optional<PlatformError>& error() const { return error_; }
  // Flushes and closes the scratch file and renames it over `target_path`. A
  // failure before the rename names the scratch file; a target that may not be
  // replaced, or a refused rename, names the target.
  std::optional<PlatformError> commit(const std::string& target_path);

 private:
  void flush_buffer();
  void write_all(std::string_view bytes);
  void fail(int error_number, const std::string& what);
  void keep_first(std::optional<PlatformError> error);

  std::string scratch_path_;
  ReplacementFault fault_;
  File file_;
  std::string buffer_;
  std::optional<PlatformError> error_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace kestran
