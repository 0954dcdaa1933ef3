// The notices through sd_notify(3) when the build has libsystemd.
#include "platform/service_notify.h"

#ifdef KESTRAN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace kestran {

void notify_service_ready() {
#ifdef KESTRAN_HAVE_SYSTEMD
  sd_notify(0, "READY=1\nSTATUS=Waiting for calls");
#endif
}

void notify_service_stopping() {
#ifdef KESTRAN_HAVE_SYSTEMD
  sd_notify(0, "STOPPING=1");
#endif
}

}  // namespace kestran
