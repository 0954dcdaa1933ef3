// The rest of a listener that cannot accept for lack of descriptors or memory.
#include "platform/accept_backoff.h"

#include <sys/resource.h>

#include <cerrno>
#include <utility>

namespace kestran {

// The four errnos mean the process (EMFILE), the whole system (ENFILE) or the kernel's memory
// (ENOMEM, ENOBUFS) has run out. Any other errno starts no rest.
bool accept_lacks_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

bool takes_reserved_descriptor(int fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  // With a limit of 1024, descriptor 1015 leaves 1016 to 1023, eight, and is kept; 1016 leaves
  // seven and is taken as reserved.
  return static_cast<rlim_t>(fd) + kReservedDescriptors >= limit.rlim_cur;
}

bool AcceptBackoff::rest_after(int error, std::int64_t now_ms) {
  if (!accept_lacks_resources(error)) return false;
  until_ms_ = now_ms + kAcceptBackoffMs;
  // The interval runs from the last report, not the last failure, so rests in between do not
  // postpone the next one.
  if (!reported_ms_ || now_ms - *reported_ms_ >= kAcceptReportIntervalMs) {
    report_due_ = true;
    reported_ms_ = now_ms;
  }
  return true;
}

bool AcceptBackoff::take_report() {
  return std::exchange(report_due_, false);
}

bool AcceptBackoff::take_end(std::int64_t now_ms) {
  // Clearing `until_ms_` below makes this true once for each rest.
  if (!until_ms_ || now_ms < *until_ms_) return false;
  until_ms_.reset();
  return true;
}

}  // namespace kestran
