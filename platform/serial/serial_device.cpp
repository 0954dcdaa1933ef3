// Device paths and failure diagnosis for the serial port.
#include "platform/serial/serial_device.h"

#include <grp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/program_directory.h"

namespace kestran {
namespace {

constexpr const char* kBuiltInDevicePrefix = "/dev/ttyS";
constexpr const char* kUsualSerialGroup = "dialout";
constexpr std::size_t kGroupBufferSize = 1024;

// EIO counts as gone only for a device that failed while open; `open_failure` leaves it to the
// system's own words.
bool device_gone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

std::string group_name(gid_t group) {
  std::array<char, kGroupBufferSize> buffer{};
  struct group entry {};
  struct group* found = nullptr;
  // An id with no group entry returns 0 with `found` null, so both are tested; a name too long for
  // the buffer gives an empty result too.
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->gr_name;
}

std::string permission_reason(std::optional<gid_t> device_group) {
  std::string group = kUsualSerialGroup;
  // Group 0 is root's, so the advice falls back to dialout, as it does for an absent or nameless
  // group.
  if (device_group && *device_group != 0) {
    const std::string name = group_name(*device_group);
    if (!name.empty()) {
      group = name;
    }
  }
  return "permission denied (add your user to the " + group + " group, then log in again)";
}

}  // namespace

std::string device_for_port(const std::string& program_directory, int port_number) {
  namespace fs = std::filesystem;
  std::string entry = join_path(program_directory, "COM" + std::to_string(port_number));
  std::error_code error;
  // The link itself is examined, not followed, so a dangling `COMn` still counts as present and
  // does not fall through to the built-in port (COM1 is /dev/ttyS0).
  const fs::file_status status = fs::symlink_status(entry, error);
  if (error || !fs::exists(status)) {
    return kBuiltInDevicePrefix + std::to_string(port_number - 1);
  }
  const fs::path resolved = fs::canonical(entry, error);
  if (!error) {
    return resolved.string();
  }
  // A link to a device that is not there (a USB modem unplugged): name what it
  // points at, which is what the user will recognise.
  fs::path target = fs::read_symlink(entry, error);
  if (error) {
    return entry;
  }
  // A relative link counts from the directory holding it, not the working directory; the cleanup
  // below is purely textual because the target may not exist.
  if (target.is_relative()) {
    target = fs::path(program_directory) / target;
  }
  return target.lexically_normal().string();
}

PlatformError open_failure(const std::string& device, int error,
                           std::optional<gid_t> device_group) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return {device, "no such device"};
    case EACCES:
    case EPERM:
      return {device, permission_reason(device_group)};
    case EBUSY:
      return {device, "busy (another program holds it for its own use)"};
    default:
      return {device, std::strerror(error)};
  }
}

PlatformError device_failure(const std::string& device, int error) {
  return {device, device_gone(error) ? kDisconnected : std::strerror(error)};
}

// Callers differ: `com_set_control` and `com_reset` carry on after these errors, while `com_open`
// takes them from tcgetattr to mean the device is not serial.
bool no_modem_lines(int error) {
  return error == ENOTTY || error == EINVAL;
}

}  // namespace kestran
