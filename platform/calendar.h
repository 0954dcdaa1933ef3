// The date and time of day, as the system's local time, for the calls whose modem
// sends no date or time and for the dates printed on reports.
#pragma once

#include <cstdint>
#include <optional>

namespace kestran {

struct LocalDateTime {
  int year = 1995;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;
  int second = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

class Calendar {
 public:
  virtual ~Calendar() = default;
  virtual LocalDateTime local_now() = 0;
};

// The system's clock in the local time zone. A call asks for the time more than
// once within a second (its ring, its completion): the second last turned into
// local time is kept and given again while the clock is still in it.
class SystemCalendar final : public Calendar {
 public:
  LocalDateTime local_now() override;

 private:
  std::optional<std::int64_t> converted_second_;  // seconds since the epoch
  LocalDateTime converted_{};
};

}  // namespace kestran
