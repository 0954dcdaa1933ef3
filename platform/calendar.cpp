// The local time from the system clock, each second converted once.
#include "platform/calendar.h"

#include <ctime>

namespace kestran {

LocalDateTime SystemCalendar::local_now() {
  const std::time_t now = std::time(nullptr);
  if (converted_second_ == static_cast<std::int64_t>(now)) return converted_;
  std::tm parts{};
  localtime_r(&now, &parts);
  converted_ = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour,        parts.tm_min,     parts.tm_sec};
  converted_second_ = static_cast<std::int64_t>(now);
  return converted_;
}

}  // namespace kestran
