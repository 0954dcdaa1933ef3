// Where a call goes besides the call log and its window (the user's hook command,
// a peer on the network). The receiver hands each call to every delivery as soon
// as it is completed and logged, whatever screen is up and whatever the run mode.
// A delivery never blocks and never draws: what takes time (a child process, a
// network write) it carries on from a background task of the event loop.
#pragma once

#include <vector>

#include "callerid/call_record.h"

namespace kestran {

class CallDelivery {
 public:
  virtual ~CallDelivery() = default;
  // The completed call, with its fields as the log has them.
  virtual void deliver_call(const CallRecord& call) = 0;
};

using CallDeliveries = std::vector<CallDelivery*>;

inline void deliver_call(const CallDeliveries& deliveries, const CallRecord& call) {
  for (CallDelivery* delivery : deliveries) delivery->deliver_call(call);
}

}  // namespace kestran
