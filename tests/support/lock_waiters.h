// Whether something waits for a file's whole-file lock (flock) right now, from the
// kernel's list in /proc/locks, where a waiter's line has "->" before its kind:
//
//   3: FLOCK  ADVISORY  WRITE 4711 08:02:1311277 0 EOF
//   3: -> FLOCK  ADVISORY  WRITE 4712 08:02:1311277 0 EOF
//
// The file is its device (major and minor number in hexadecimal) and inode. A test
// that must have an append blocked on the lock before it lets go waits for this
// instead of sleeping and hoping.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kestran {

inline bool flock_waited_for(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number;
    std::string arrow;
    std::string kind;
    words >> number >> arrow >> kind;
    if (arrow != "->" || kind != "FLOCK") continue;
    std::string advisory;
    std::string mode;
    std::string pid;
    std::string device_and_inode;
    words >> advisory >> mode >> pid >> device_and_inode;
    if (device_and_inode.ends_with(":" + std::to_string(status.st_ino))) {
      unsigned device_major = 0;
      unsigned device_minor = 0;
      char colon = 0;
      std::istringstream device(device_and_inode);
      device >> std::hex >> device_major >> colon >> device_minor;
      if (device_major == major(status.st_dev) && device_minor == minor(status.st_dev)) return true;
    }
  }
  return false;
}

}  // namespace kestran
