// The watched descriptors of a wait as poll(2) entries and back: what each one is
// watched for becomes its events, and what poll reports becomes its readiness
// (a hang-up or an error counts as ready for whatever it is watched for). Shared by
// every clock that polls, and by the test clocks that look without sleeping.
#pragma once

#include <poll.h>

#include <cstddef>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace kestran {

// One entry a descriptor, after `polled`'s own.
void add_poll_entries(std::span<const WatchedDescriptor> descriptors, std::vector<pollfd>& polled);

// Each descriptor's readiness from its entry, the first of them at `first`.
void take_poll_results(std::span<WatchedDescriptor> descriptors, const std::vector<pollfd>& polled,
                       std::size_t first);

// Looks at the descriptors without sleeping; true when one of them is ready.
bool poll_descriptors_now(std::span<WatchedDescriptor> descriptors);

}  // namespace kestran
