// Writing the viewed file back without its marked lines, through the scratch file
// temp.dat: every unmarked line is copied in order (runs of lines in large blocks),
// temp.dat is flushed to disk, and only then renamed over the file. The file itself
// is never deleted first, so at every moment it is either the old file, complete,
// or the new one; a failure leaves the old one and removes temp.dat.
#pragma once

#include <optional>
#include <string>

#include "platform/replacement_file.h"
#include "viewer/line_index.h"
#include "viewer/viewed_file.h"

namespace kestran {

struct RewriteFailure {
  enum class Step : std::uint8_t {
    kScratchIsTheFile,  // temp.dat is the viewed file itself (by its name or a link)
    kScratchNotCreated,
    kFileNotRead,
    kScratchNotWritten,  // a write, the flush to disk, or temp.dat is no regular file
    kFileNotReplaced,    // the rename was refused
  };
  Step step;
  std::string reason;  // the system's words
};

// Copies every unmarked slot of `index` from `file` into `scratch_path` and renames
// it over `file_path`; the last slot runs to the end of the file. Empty on success.
std::optional<RewriteFailure> rewrite_without_marked(
    const ViewedFile& file, const std::string& file_path, const LineIndex& index,
    const std::string& scratch_path, ReplacementFault fault = ReplacementFault::kNone);

}  // namespace kestran
