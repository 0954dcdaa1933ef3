// The file a viewer shows, held open by one descriptor and read at any offset
// without a shared file position: the scan reads it in large blocks from the
// start, a page reads only the bytes it shows, the rewrite copies runs of lines.
// Offsets are 64-bit, so a file of any size is reached. It counts the bytes it
// reads, so that what a page costs can be seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestran {

enum class FileAccess : std::uint8_t { kReadOnly, kReadWrite };

// A refusal that tests make a read-write open give, the way the system refuses a
// file the user may only read: EACCES (no write permission), EROFS (a read-only
// mount). A read-only open is never refused this way.
enum class OpenFault : std::uint8_t { kNone, kWriteDenied, kReadOnlyFileSystem };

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
  bool is_open() const { return fd_ >= 0; }
  int open_error() const { return open_error_; }
  // Every byte read_at has delivered since the object was made.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // Reads up to `size` bytes at `offset`: the count read, 0 at the end of the file,
  // -1 when the read failed (or no file is open).
  std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

  // True when `path` leads to this very file (the same inode, by any name or link).
  bool is_same_file(const std::string& path) const;

 private:
  int fd_ = -1;
  int open_error_ = 0;
  mutable std::uint64_t bytes_read_ = 0;
};

// Removes the file; false when the system refused.
bool delete_file(const std::string& path);

}  // namespace kestran
