// Reading and writing files: the one place that talks to the system about them.
// Every call is repeated when a signal interrupts it, a short write goes on where
// it stopped, and every failure comes back as a PlatformError naming the file.
//
// Opening never blocks on a pipe or device without another end, and never creates
// a file, except where a function says so; a file this program creates is private
// to its owner (0600), whatever the umask, since it tells who called.
//
//   File file;
//   if (auto error = file.open(path, OpenFor::kReading)) { ... }
//   const ReadCount got = file.read_at(0, buffer, sizeof buffer);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"
#include "platform/unique_fd.h"

namespace kestran {

// Owner read and write only.
inline constexpr unsigned kPrivateFileMode = 0600;

enum class OpenFor : std::uint8_t {
  kReading,            // an existing file, read only
  kReadingAndWriting,  // an existing file, read and write
  kAppending,          // writes go to the end; a missing file is created private; a
                       // link of another user is not followed, a file of another
                       // user is refused (platform/file_trust.h)
};

// What tells one state of a file from another without reading it: the file put
// in its place (another inode), or its contents written, changes one of these.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // also moves when a tool sets the modification time back
  bool regular = false;
  bool operator==(const FileIdentity&) const = default;
};

// How many bytes a read gave (0 at the end of the file), or why it failed.
struct ReadCount {
  std::size_t count = 0;
  std::optional<PlatformError> error;
};

class File {
 public:
  File() = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` (closing any file this one held).
  std::optional<PlatformError> open(const std::string& path, OpenFor purpose);
  // Creates `path` as a new, private file. An existing name is never opened: it
  // is removed first (a link goes, not what it leads to) and the file made anew,
  // so a name planted beforehand cannot send the writes elsewhere.
  std::optional<PlatformError> create_new(const std::string& path);
  bool is_open() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // True when the last `open` failed because there was no such file.
  bool was_missing() const { return missing_; }
  // The system's error number of the last failed `open` (0 after a success).
  int open_error_number() const { return open_errno_; }

  // Closes the file, ignoring a failure (for a file that was only read).
  void close();
  // Closes the file; a failure means written bytes may not have reached it.
  std::optional<PlatformError> close_after_writing();

  // "not a regular file" for a directory, pipe or device.
  std::optional<PlatformError> require_regular_file() const;
  // The size in bytes, into `bytes`.
  std::optional<PlatformError> size(std::uint64_t& bytes) const;
  // What the open file is now, into `identity`.
  std::optional<PlatformError> identity(FileIdentity& identity) const;
  // True when no name leads to the open file any more (deleted, or renamed over).
  bool is_unlinked() const;
  // True when `other_path` leads to this very file (the same inode, by any name).
  bool is_same_file(const std::string& other_path) const;

  // Reads at `offset` without moving the file position, until `size` bytes are in
  // or the file ends.
  ReadCount read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
  // Reads once at the file position: what one read gives, 0 at the end.
  ReadCount read_some(char* buffer, std::size_t size);
  // Appends the rest of the file, from the file position, to `contents`.
  std::optional<PlatformError> read_rest(std::string& contents);

  // Writes all of `bytes` at the file position.
  std::optional<PlatformError> write_all(std::string_view bytes);
  // Writes `bytes` at the end as one piece: when they cannot all go in, a regular
  // file is cut back to its old length, so no part of them stays behind.
  std::optional<PlatformError> append_once(std::string_view bytes);
  // The same for a regular file whose length before the write the caller knows.
  std::optional<PlatformError> append_once(std::string_view bytes, std::uint64_t length_before);
  // Waits until the written bytes are on the disk.
  std::optional<PlatformError> sync();
  // Waits until the written bytes, and the size that reaches them, are on the disk
  // (not the other times of the file).
  std::optional<PlatformError> sync_data();

  // The whole-file lock shared by every program that writes the file (flock: one
  // holder at a time, waited for, released by `unlock` or on closing). It belongs
  // to this open file, so a file renamed over this one's name is not locked by it:
  // after the lock, `is_same_file(path())` says whether the name still leads here.
  std::optional<PlatformError> lock_exclusive();
  // The same lock, taken only when it is free now: `taken` is false (and nothing
  // waited for) while another holder has it.
  std::optional<PlatformError> try_lock_exclusive(bool& taken);
  void unlock();
  // Sets the permission bits.
  std::optional<PlatformError> set_mode(unsigned mode);

 private:
  std::optional<PlatformError> failure() const { return error_from_errno(path_); }
  std::optional<PlatformError> failed_open();

  UniqueFd fd_;
  std::string path_;
  bool missing_ = false;
  int open_errno_ = 0;
};

// What to make of a file that is not there.
enum class MissingFile : std::uint8_t { kIsAnError, kIsEmpty };

// The whole file into `contents` (emptied first).
std::optional<PlatformError> read_whole_file(const std::string& path, std::string& contents,
                                             MissingFile missing = MissingFile::kIsAnError);

// How much of a file `read_file_start` took: `cut` when the file holds more than
// the limit; `size` is a regular file's size, else (a device, a pipe) what was read.
struct FileStart {
  std::uint64_t size = 0;
  bool cut = false;
};

// At most `limit` bytes from the start of the file into `contents` (emptied first),
// so that a file of any size, or a device that never ends, costs no more than that.
std::optional<PlatformError> read_file_start(const std::string& path, std::size_t limit,
                                             std::string& contents, FileStart& start,
                                             MissingFile missing = MissingFile::kIsAnError);

// What the file at `path` (a link followed) is now, into `identity`.
std::optional<PlatformError> file_identity(const std::string& path, FileIdentity& identity);

// Creates `path` empty and private when no file of that name exists.
std::optional<PlatformError> create_file_if_missing(const std::string& path);

// Whether a file may be put in the place of `path`: nothing is there, or a
// regular file that the caller may write. A link, directory, pipe or device is
// "not a regular file"; a file without write permission for the caller
// (by its own permission bits, so a read-only file stays read-only even for the
// superuser) is refused as the system refuses it.
std::optional<PlatformError> check_replaceable(const std::string& path);

// The permission bits of an existing file, into `mode`.
std::optional<PlatformError> file_mode(const std::string& path, unsigned& mode);

// Renames `from` over `to`; a failure names `to`.
std::optional<PlatformError> rename_file(const std::string& from, const std::string& to);

// Removes the file (a link itself, not what it leads to).
std::optional<PlatformError> remove_file(const std::string& path);
// The same, where a file that is not there counts as removed.
std::optional<PlatformError> remove_file_if_present(const std::string& path);

// Flushes the directory that holds `path`, so that a rename in it is on the disk.
// A directory that cannot be flushed is no failure of the rename.
void sync_directory_of(const std::string& path);

}  // namespace kestran
