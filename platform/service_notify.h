// Telling a service manager how the program stands (systemd's notification socket).
// Without libsystemd at build time, or outside a service, the notices go nowhere.
#pragma once

namespace kestran {

// The service is ready: the modem has answered and calls are being taken.
void notify_service_ready();
// The service is stopping.
void notify_service_stopping();

}  // namespace kestran
