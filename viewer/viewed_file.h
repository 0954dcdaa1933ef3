// The file a viewer shows, held open by one descriptor and read at any offset
// without a shared file position: the scan reads it in large blocks from the
// start, a page reads only the bytes it shows, the rewrite copies runs of lines.
// Offsets are 64-bit, so a file of any size is reached. It counts the bytes it
// reads, so that what a page costs can be seen.
//
// The call log grows while it is shown (the receiver appends a line under the
// log's lock, in one write): `complete_size` is taken under that lock, so every
// byte before it belongs to a whole appended line, and the viewer works only on
// bytes before the size it took.
//
// Another program may hold the log's lock for a long time (a second viewer's
// rewrite, a script with flock(1)). Nothing here waits for it: the size is then the
// one it was last taken at, and a rewrite's `lock` asks a `LockWait` between tries,
// which waits through the program's wait and may give up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_io.h"
#include "platform/platform_error.h"

namespace kestran {

enum class FileAccess : std::uint8_t { kReadOnly, kReadWrite };

// A refusal that tests make a read-write open give, the way the system refuses a
// file the user may only read: EACCES (no write permission), EROFS (a read-only
// mount). A read-only open is never refused this way.
enum class OpenFault : std::uint8_t { kNone, kWriteDenied, kReadOnlyFileSystem };

class ViewedFile;
// Called after each try that found the log's lock held by another program: waits a
// while and says whether to try again (false: the user gave up).
using LockWait = std::function<bool(const ViewedFile& file)>;

class ViewedFile {
 public:
  ViewedFile() = default;
  ~ViewedFile() { close(); }
  ViewedFile(const ViewedFile&) = delete;
  ViewedFile& operator=(const ViewedFile&) = delete;

  // Opens an existing file (never creates one); false when it cannot be opened,
  // with the system's error number in open_error().
  bool open(const std::string& path, FileAccess access, OpenFault fault = OpenFault::kNone);
  void close();
  bool is_open() const { return file_.is_open(); }
  int open_error() const { return open_error_; }
  // Every byte read_at has delivered since the object was made.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // Reads up to `size` bytes at `offset`: the count read, 0 at the end of the file,
  // -1 when the read failed (or no file is open).
  std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

  // True when `path` leads to this very file (the same inode, by any name or link).
  bool is_same_file(const std::string& path) const;

  // The size now; empty when the file is not open or cannot be asked.
  std::optional<std::uint64_t> size() const;
  // The size taken between two appends: under the log's lock, released at once.
  // Empty while another program holds the lock (or the size cannot be asked).
  std::optional<std::uint64_t> complete_size();
  // The log's lock, held until `unlock` or `close`: no line is appended meanwhile,
  // the receiver's calls wait in memory. While another program holds it, `wait` is
  // asked between tries; `given_up` says when it gave up (nothing locked then).
  std::optional<PlatformError> lock(const LockWait& wait, bool& given_up);
  void unlock();
  // The process that holds the log's lock, when /proc/locks names it.
  std::optional<long> lock_holder() const;

 private:
  File file_;
  int open_error_ = 0;
  mutable std::uint64_t bytes_read_ = 0;
};

// Removes the file; false when the system refused.
bool delete_file(const std::string& path);

}  // namespace kestran
