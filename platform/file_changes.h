// Whether a file the monitor reads at every call (names.dat, blocked.dat) may have
// changed since it was last looked at, told by the kernel (inotify) instead of a
// stat of its path at every call. The directory is watched for the file's name
// (created, removed, renamed, its mode changed) and the file itself, through a link
// too, for writes; the events are read by the event loop's handler as they come.
//
// Where changes cannot be watched (no inotify, no watch left, a directory gone),
// `changes` says nothing, and the reader looks at the file as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/unique_fd.h"

namespace kestran {

class FileChanges {
 public:
  explicit FileChanges(EventLoop& loop) : loop_(loop) {}
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;

  // A count of the changes seen to the file at `path`, watched from the first
  // question on: the same count as at the last look means no change since. Nothing
  // when its changes cannot be watched.
  std::optional<std::uint64_t> changes(const std::string& path);

 private:
  struct Watched {
    std::string path;
    std::string directory;
    std::string name;
    int directory_watch = -1;
    int file_watch = -1;
    std::uint64_t changes = 0;
    bool rewatch_file = true;  // after a change the name may be another file
  };
  bool start();
  Watched* watched(const std::string& path);
  void take_events();
  void changed(Watched& file);

  EventLoop& loop_;
  UniqueFd fd_;
  EventLoop::Watch watch_;
  bool failed_ = false;
  std::vector<Watched> files_;
};

}  // namespace kestran
