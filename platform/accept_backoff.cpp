// The rest of a listener that cannot accept for lack of descriptors or memory.
#include "platform/accept_backoff.h"

#include <cerrno>
#include <utility>

namespace kestran {

bool accept_lacks_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

bool AcceptBackoff::rest_after(int error, std::int64_t now_ms) {
  if (!accept_lacks_resources(error)) return false;
  until_ms_ = now_ms + kAcceptBackoffMs;
  if (!reported_) report_due_ = true;
  return true;
}

bool AcceptBackoff::take_report() {
  if (!std::exchange(report_due_, false)) return false;
  reported_ = true;
  return true;
}

bool AcceptBackoff::take_end(std::int64_t now_ms) {
  if (!until_ms_ || now_ms < *until_ms_) return false;
  until_ms_.reset();
  return true;
}

}  // namespace kestran
