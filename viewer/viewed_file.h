// The file a viewer shows, held open by one descriptor and read at any offset
// without a shared file position: the scan reads it in large blocks from the
// start, a page reads only the bytes it shows, the rewrite copies runs of lines.
// Offsets are 64-bit, so a file of any size is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestran {

enum class FileAccess : std::uint8_t { kReadOnly, kReadWrite };

class ViewedFile {
 public:
  ViewedFile() = default;
  ~ViewedFile() { close(); }
  ViewedFile(const ViewedFile&) = delete;
  ViewedFile& operator=(const ViewedFile&) = delete;

  // Opens an existing file (never creates one); false when it cannot be opened.
  bool open(const std::string& path, FileAccess access);
  void close();
  bool is_open() const { return fd_ >= 0; }

  // Reads up to `size` bytes at `offset`: the count read, 0 at the end of the file,
  // -1 when the read failed (or no file is open).
  std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

  // True when `path` leads to this very file (the same inode, by any name or link).
  bool is_same_file(const std::string& path) const;

 private:
  int fd_ = -1;
};

// Removes the file; false when the system refused.
bool delete_file(const std::string& path);

}  // namespace kestran
