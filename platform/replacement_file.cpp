// Scratch file, fsync, rename, fsync of the directory.
#include "platform/replacement_file.h"

#include <cerrno>

namespace kestran {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

}  // namespace

ReplacementFile::ReplacementFile(std::string scratch_path, ReplacementFault fault)
    : scratch_path_(std::move(scratch_path)), fault_(fault) {
  if (fault_ == ReplacementFault::kCreate) {
    fail(EACCES, scratch_path_);
    return;
  }
  keep_first(file_.create_new(scratch_path_));
  created_ = file_.is_open();
  buffer_.reserve(kBufferSize);
}

ReplacementFile::~ReplacementFile() {
  file_.close();
  // Only a scratch file this object made is removed; a name it could not take
  // (a directory, say) is left as it is.
  if (created_ && !committed_) remove_file(scratch_path_);
}

void ReplacementFile::keep_first(std::optional<PlatformError> error) {
  if (!error_ && error) error_ = std::move(error);
}

void ReplacementFile::fail(int error_number, const std::string& what) {
  errno = error_number;
  keep_first(error_from_errno(what));
}

void ReplacementFile::write(std::string_view bytes) {
  if (error_) return;
  if (buffer_.size() + bytes.size() < kBufferSize) {
    buffer_.append(bytes);
    return;
  }
  // A large block goes straight to the file instead of through the buffer.
  flush_buffer();
  write_all(bytes);
}

void ReplacementFile::flush_buffer() {
  write_all(buffer_);
  buffer_.clear();
}

void ReplacementFile::write_all(std::string_view bytes) {
  if (error_ || bytes.empty()) return;
  if (fault_ == ReplacementFault::kWrite) {
    fail(ENOSPC, scratch_path_);
    return;
  }
  keep_first(file_.write_all(bytes));
}

void ReplacementFile::sync_so_far() {
  flush_buffer();
  if (error_) return;
  if (fault_ == ReplacementFault::kSync) {
    fail(EIO, scratch_path_);
    return;
  }
  keep_first(file_.sync_data());
}

std::optional<PlatformError> ReplacementFile::commit(const std::string& target_path) {
  if (!error_) flush_buffer();
  if (!error_) keep_first(file_.require_regular_file());
  // The replacement keeps the old file's permissions (a log kept private stays so).
  unsigned mode = kPrivateFileMode;
  if (!error_ && !file_mode(target_path, mode)) keep_first(file_.set_mode(mode));
  if (!error_ && fault_ == ReplacementFault::kSync) fail(EIO, scratch_path_);
  if (!error_) keep_first(file_.sync());
  if (file_.is_open()) keep_first(file_.close_after_writing());
  if (error_) return error_;
  keep_first(check_replaceable(target_path));
  if (error_) return error_;
  if (fault_ == ReplacementFault::kRename) {
    fail(EPERM, target_path);
    return error_;
  }
  keep_first(rename_file(scratch_path_, target_path));
  if (error_) return error_;
  committed_ = true;
  sync_directory_of(target_path);
  return std::nullopt;
}

}  // namespace kestran
