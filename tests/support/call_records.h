// Call records as the tests need them: one builder whose fields default to an
// ordinary call (as the log stores it), so that a test names only the fields it is
// about, e.g. `call_record({.name = "NAME NOT FOUND"})`, or all four in the log's
// order, `call_record({"03/21/95", "14:30", "555-123-4567", "JOHN SMITH"})`.
#pragma once

#include <string_view>

#include "callerid/call_record.h"

namespace kestran {

struct CallFields {
  std::string_view date = "12/22/26";
  std::string_view time = "07:41am ";  // padded, as the log has it
  std::string_view number = "847-555-0001";
  std::string_view name = "JOHN";
  bool blocked = false;
};

inline CallRecord call_record(const CallFields& fields = {}) {
  CallRecord call;
  call.date.assign(fields.date);
  call.time.assign(fields.time);
  call.number.assign(fields.number);
  call.name.assign(fields.name);
  call.blocked = fields.blocked;
  return call;
}

}  // namespace kestran
