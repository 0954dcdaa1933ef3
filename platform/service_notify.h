// Telling a service manager how the program stands: the notification datagram of
// systemd's Type=notify services, sent to the socket named by $NOTIFY_SOCKET.
// Outside a service (no such variable) the notices go nowhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace kestran {

// The service is ready: the modem has answered and calls are being taken.
void notify_service_ready();
// The service is stopping.
void notify_service_stopping();

// Sends one notice ("READY=1", lines of VARIABLE=value) to the socket at `address`:
// a path, or "@name" for a name in the abstract namespace. A failure names the
// socket and the reason.
std::optional<PlatformError> send_service_notice(std::string_view address, std::string_view notice);

}  // namespace kestran
