// poll(2) entries for the watched descriptors, and their readiness from its answer.
#include "platform/descriptor_poll.h"

#include <cerrno>

namespace kestran {
namespace {

// poll sets these three in revents whether or not they were asked for, so events_for never
// requests them.
constexpr short kFailed = POLLHUP | POLLERR | POLLNVAL;

short events_for(Interest interest) {
  short events = 0;
  if (wants_read(interest)) events |= POLLIN;
  if (wants_write(interest)) events |= POLLOUT;
  return events;
}

}  // namespace

void add_poll_entries(std::span<const WatchedDescriptor> descriptors, std::vector<pollfd>& polled) {
  for (const WatchedDescriptor& descriptor : descriptors) {
    // Watched for nothing, it is left out: poll would still report its hang-up.
    const bool watched = descriptor.interest != Interest::kNone;
    // A negative descriptor makes poll skip the entry and report no events, while the entry keeps
    // its place, so polled[first + i] still belongs to descriptor i.
    polled.push_back({watched ? descriptor.fd : -1, events_for(descriptor.interest), 0});
  }
}

void take_poll_results(std::span<WatchedDescriptor> descriptors, const std::vector<pollfd>& polled,
                       std::size_t first) {
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    WatchedDescriptor& descriptor = descriptors[i];
    // An entry that isn't there counts as no events, so old readiness is overwritten, not kept.
    // POLLHUP alone on a descriptor watched only for reading gives readable true and writable
    // false.
    const short found = first + i < polled.size() ? polled[first + i].revents : short{0};
    descriptor.ready.readable =
        wants_read(descriptor.interest) && (found & (POLLIN | kFailed)) != 0;
    descriptor.ready.writable =
        wants_write(descriptor.interest) && (found & (POLLOUT | kFailed)) != 0;
  }
}

bool poll_descriptors_now(std::span<WatchedDescriptor> descriptors) {
  std::vector<pollfd> polled;
  add_poll_entries(descriptors, polled);
  int ready = 0;
  do {
    ready = ::poll(polled.data(), polled.size(), 0);
  } while (ready < 0 && errno == EINTR);
  // With the list emptied, take_poll_results marks every descriptor not ready after a failed poll.
  if (ready < 0) polled.clear();
  take_poll_results(descriptors, polled, 0);
  return ready > 0;
}

}  // namespace kestran
