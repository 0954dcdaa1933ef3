// Resetting and counting on the call record.
#include "callerid/call_record.h"

namespace kestran {

void reset_call_record(CallRecord& call) {
  call.date.clear();
  call.time.clear();
  call.number.clear();
  call.modem_number.clear();
  call.name.assign(kNameNotReceived);
  call.blocked = false;
}

void count_call(CallRecord& call) {
  call.total_calls = static_cast<std::int16_t>(call.total_calls + 1);
}

}  // namespace kestran
