// Finding and removing a copy of the program that stays resident behind the
// user's work, and asking it where its calls go. Linux speaks to the copy over its
// control socket (platform/control_socket.h); the simulated PC lets tests answer.
#pragma once

#include <optional>
#include <string>

namespace kestran {

class ResidentServices {
 public:
  virtual ~ResidentServices() = default;
  // True when a copy of the program is resident.
  virtual bool find_resident_copy() = 0;
  // True when the resident copy was removed, false when it could not be.
  virtual bool remove_resident_copy() = 0;
  // Where the resident copy's calls go now, in its own words; none without a copy.
  virtual std::optional<std::string> resident_status() { return std::nullopt; }
};

}  // namespace kestran
