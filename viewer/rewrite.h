// Writing the viewed file back without its marked lines, through the scratch file
// temp.dat: every unmarked line is copied in order (runs of lines in large blocks),
// temp.dat is flushed to disk, and only then renamed over the file. The file itself
// is never deleted first, so at every moment it is either the old file, complete,
// or the new one; a failure leaves the old one and removes temp.dat.
//
// The receiver appends to the file while it is shown. The lines are copied up to the
// size the index was read to without holding anything up; then, under the log's
// lock (which every append takes), whatever was appended since is copied after
// them byte for byte, and temp.dat is renamed into place before the lock goes. So
// no call is lost, and the appends wait only for the copy of their own few lines.
// While another program holds the lock, `wait` is asked between tries; when it
// gives up, nothing is changed.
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
    kFileChanged,        // the name now leads to another file (replaced or deleted)
    kGivenUp,            // the user gave up waiting for another program's lock
  };
  Step step;
  std::string reason;  // the system's words
};

// Copies every unmarked slot of `index` from `file` into `scratch_path`, then what
// the file holds past the indexed bytes, and renames it over `file_path`. Empty on
// success.
std::optional<RewriteFailure> rewrite_without_marked(
    ViewedFile& file, const std::string& file_path, const LineIndex& index,
    const std::string& scratch_path, const LockWait& wait,
    ReplacementFault fault = ReplacementFault::kNone);

// F4's answer: what happened to the file.
enum class DeleteOutcome : std::uint8_t {
  kDeleted,       // the file is gone
  kNewLinesKept,  // lines came in after the index was read: the file holds only them
  kNotDeleted,    // the system refused, or the name leads to another file by now
  kGivenUp,       // the user gave up waiting for another program's lock: nothing changed
};

// Deletes what the index covers, under the log's lock: the whole file, or, when
// lines were appended after the index was read, everything before them, the file
// then written anew through `scratch_path` with only those lines.
DeleteOutcome delete_indexed_lines(ViewedFile& file, const std::string& file_path,
                                   const LineIndex& index, const std::string& scratch_path,
                                   const LockWait& wait);

}  // namespace kestran
