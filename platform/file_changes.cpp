// The files' changes from inotify. Only events that can concern a watched file are
// asked for: the directory's for names (so that the call log's appends beside the
// files never wake the loop) and the file's own for its contents and its links.
#include "platform/file_changes.h"

#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestran {
namespace {

constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                           IN_MASK_ADD;
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;
// The watched directory itself went: nothing more is heard from that watch.
constexpr std::uint32_t kWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
// A burst of events is read over several wakes, never all in one.
constexpr int kReadsPerRun = 4;
constexpr std::size_t kEventBufferBytes = 4096;

}  // namespace

bool FileChanges::start() {
  if (fd_.valid()) return true;
  if (failed_) return false;
  fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) {
    failed_ = true;
    return false;
  }
  watch_ =
      EventLoop::Watch(loop_, fd_.get(), Interest::kRead, [this](Readiness) { take_events(); });
  return true;
}

FileChanges::Watched* FileChanges::watched(const std::string& path) {
  for (Watched& file : files_) {
    if (file.path == path) return &file;
  }
  const std::filesystem::path split(path);
  Watched& file = files_.emplace_back();
  file.path = path;
  file.directory = split.has_parent_path() ? split.parent_path().string() : ".";
  file.name = split.filename().string();
  return &file;
}

std::optional<std::uint64_t> FileChanges::changes(const std::string& path) {
  if (!start()) return std::nullopt;
  Watched& file = *watched(path);
  if (file.directory_watch < 0) {
    file.directory_watch = ::inotify_add_watch(fd_.get(), file.directory.c_str(), kDirectoryEvents);
    if (file.directory_watch < 0) return std::nullopt;
    file.rewatch_file = true;
  }
  if (file.rewatch_file) {
    // A missing file has no watch of its own: its directory tells when it comes.
    file.file_watch = ::inotify_add_watch(fd_.get(), path.c_str(), kFileEvents);
    file.rewatch_file = false;
  }
  return file.changes;
}

void FileChanges::changed(Watched& file) {
  ++file.changes;
  file.rewatch_file = true;
}

void FileChanges::take_events() {
  alignas(inotify_event) std::array<char, kEventBufferBytes> buffer{};
  for (int reads = 0; reads < kReadsPerRun; ++reads) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
      // The watches cannot be trusted any more: every file is looked at again.
      watch_.reset();
      fd_.reset();
      failed_ = true;
      return;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* const name_at = buffer.data() + at + sizeof event;
      const std::string_view name(name_at, ::strnlen(name_at, event.len));
      at += sizeof event + event.len;
      // Events were lost: any file may have changed.
      const bool overflow = (event.mask & IN_Q_OVERFLOW) != 0;
      for (Watched& file : files_) {
        const bool in_directory = event.wd == file.directory_watch;
        const bool directory_gone = in_directory && name.empty() && (event.mask & kWatchEnded) != 0;
        if (directory_gone) file.directory_watch = -1;  // watched again at the next look
        if (overflow || directory_gone || event.wd == file.file_watch ||
            (in_directory && name == file.name))
          changed(file);
      }
    }
  }
}

}  // namespace kestran
