// The pictures of when calls come, from the last 30 days of the log (read from
// the newest call back, so their cost is that of a month's calls, whatever the
// log's size): calls per day, calls by hour of day, and the ten most frequent
// callers. The charts are SVG made here: one bar per day and per hour, its height
// in proportion to the busiest one, its count in its title and data-count.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "web/call_log_pages.h"
#include "web/web_call.h"

namespace kestran {

inline constexpr int kPictureDays = 30;
inline constexpr int kHoursOfDay = 24;
inline constexpr std::size_t kTopCallers = 10;
// The charts' drawing area, in SVG units: a bar of the busiest day or hour is
// this tall.
inline constexpr int kChartBarHeight = 100;

struct FrequentCaller {
  std::string number;  // CP437, as the log has them
  std::string name;
  int calls = 0;
};

struct CallPictures {
  CallDay first_day;                        // the oldest of the 30 days
  std::array<int, kPictureDays> per_day{};  // [0] first_day ... [29] today
  std::array<int, kHoursOfDay> per_hour{};
  std::vector<FrequentCaller> top_callers;  // the most calls first
};

// The calls of the 30 days up to `today` (those logged with a later date count
// for no day).
CallPictures call_pictures(CallLogPages& log, const CallDay& today);

// The chart of `counts` with one labelled bar each, as an <svg> element.
std::string bar_chart_svg(const std::string& id, const std::string& title,
                          const std::vector<int>& counts, const std::vector<std::string>& labels);

}  // namespace kestran
