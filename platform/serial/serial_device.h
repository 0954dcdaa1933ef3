// Which device a COM port stands for, and the words for what went wrong with it:
// the device path behind the program directory's `COMn` entries, and the
// diagnosis of a device that cannot be opened or has failed (with the group to
// join when permission is denied).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace kestran {

inline constexpr const char* kDisconnected = "device disconnected";
inline constexpr const char* kNotSerial = "not a serial device";

// The device behind `COM<port_number>` in `program_directory`, its links resolved
// (a link to a device that is not there names its target), else
// /dev/ttyS{port_number-1}.
std::string device_for_port(const std::string& program_directory, int port_number);

// Why `device` did not open (errno `error`); `device_group` is the device's group,
// named when permission is denied.
PlatformError open_failure(const std::string& device, int error, std::optional<gid_t> device_group);

// A device that failed while open (errno `error`): gone, or the system's words.
PlatformError device_failure(const std::string& device, int error);

// A pseudo-terminal has no modem lines and refuses their ioctls this way.
bool no_modem_lines(int error);

}  // namespace kestran
