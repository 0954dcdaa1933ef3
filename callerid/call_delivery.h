// Where a call goes besides the call log and its window (the user's hook command,
// a peer on the network). The receiver hands each call to every delivery as soon
// as it is completed and logged, whatever screen is up and whatever the run mode.
// A delivery never blocks and never draws: what takes time (a child process, a
// network write) it carries on from a background task of the event loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callerid/call_record.h"
#include "platform/calendar.h"

namespace kestran {

// A ring this long after the one before it is the first ring of a new call: the
// pause between rings is 4 s in North America and shorter elsewhere. So long
// after the last ring, the ringing is over.
inline constexpr std::int64_t kRingSilenceMs = 8000;

class CallDelivery {
 public:
  virtual ~CallDelivery() = default;
  // The completed call, with its fields as the log has them.
  virtual void deliver_call(const CallRecord& call) = 0;
  // A ring of the line: `ring_number` counts from 1 at the first ring after a
  // silence (see kRingSilenceMs), `at` is the local time the ring line came.
  virtual void deliver_ring(int /*ring_number*/, const LocalDateTime& /*at*/) {}
  // The receiver has handed over everything of this pass: what went to a peer may
  // leave now, together.
  virtual void send_delivered() {}
  // For the information screen: a few words, the delivery's name first ("hook on",
  // "NCID off", "MQTT connected").
  virtual std::string delivery_status() const = 0;
};

using CallDeliveries = std::vector<CallDelivery*>;

inline void deliver_call(const CallDeliveries& deliveries, const CallRecord& call) {
  for (CallDelivery* delivery : deliveries) delivery->deliver_call(call);
}

inline void deliver_ring(const CallDeliveries& deliveries, int ring_number,
                         const LocalDateTime& at) {
  for (CallDelivery* delivery : deliveries) delivery->deliver_ring(ring_number, at);
}

inline void send_delivered(const CallDeliveries& deliveries) {
  for (CallDelivery* delivery : deliveries) delivery->send_delivered();
}

}  // namespace kestran
