// Counting the month's calls and drawing them.
#include "web/call_pictures.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kestran {
namespace {

// Turns the newest month of the call log into counts, and a row of counts into an SVG bar chart.
// One walk back through the log fills the day, hour and caller tallies together, and the callers
// are ranked afterwards. The log's index is used as it stands, so the caller refreshes it first.
// The chart function knows nothing of calls: it takes plain counts and labels.
constexpr int kBarWidth = 10;
constexpr int kBarGap = 2;
constexpr int kLabelRoom = 14;  // below the bars, for their labels
constexpr int kTopRoom = 4;
constexpr int kLabelEvery = 5;  // a chart of many bars labels every fifth
constexpr std::size_t kManyBars = 12;

}  // namespace

CallPictures call_pictures(CallLogPages& log, const CallDay& today) {
  CallPictures pictures;
  const int last = day_number(today);
  // Both ends count: with today as day 100 the first is day 71, which keeps the `per_day` index
  // within 0 to 29.
  const int first = last - (kPictureDays - 1);
  pictures.first_day = day_from_number(first);
  std::map<std::pair<std::string, std::string>, int> callers;
  log.each_newest_first([&](const WebCall& call) {
    const std::optional<CallDay> day = call_day(call.date);
    if (!day) return true;
    const int number = day_number(*day);
    if (number > last) return true;
    // The log is in the order calls came: the first older call ends the month.
    if (number < first) return false;
    ++pictures.per_day[static_cast<std::size_t>(number - first)];
    // A call whose hour cannot be read still counts for its day and its caller.
    if (const std::optional<int> hour = call_hour(call.time))
      ++pictures.per_hour[static_cast<std::size_t>(*hour)];
    // The key is the pair, so one number logged under two names makes two callers.
    ++callers[{call.number, call.name}];
    return true;
  });
  for (const auto& [caller, calls] : callers)
    pictures.top_callers.push_back({caller.first, caller.second, calls});
  // The map hands callers over sorted by number, then name, and the stable sort keeps that order
  // among equal counts.
  std::stable_sort(
      pictures.top_callers.begin(), pictures.top_callers.end(),
      [](const FrequentCaller& a, const FrequentCaller& b) { return a.calls > b.calls; });
  if (pictures.top_callers.size() > kTopCallers) pictures.top_callers.resize(kTopCallers);
  return pictures;
}

std::string bar_chart_svg(const std::string& id, const std::string& title,
                          const std::vector<int>& counts, const std::vector<std::string>& labels) {
  // At least 1, so that a chart of zeros does not divide by zero.
  const int most =
      std::max(1, counts.empty() ? 1 : *std::max_element(counts.begin(), counts.end()));
  const int width = static_cast<int>(counts.size()) * (kBarWidth + kBarGap);
  const int height = kTopRoom + kChartBarHeight + kLabelRoom;
  std::string svg = "<svg id=\"" + id + "\" class=\"chart\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"" + html_utf8(title) + "\"><title>" +
                    html_utf8(title) + "</title>";
  for (std::size_t bar = 0; bar < counts.size(); ++bar) {
    // Whole-number division rounds down: 3 calls against a busiest 8 give 37 units, drawn from y
    // 67 down to 104.
    const int bar_height = counts[bar] * kChartBarHeight / most;
    const int x = static_cast<int>(bar) * (kBarWidth + kBarGap);
    const std::string label = bar < labels.size() ? html_utf8(labels[bar]) : std::string();
    svg += "<rect class=\"bar\" x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(kTopRoom + kChartBarHeight - bar_height) + "\" width=\"" +
           std::to_string(kBarWidth) + "\" height=\"" + std::to_string(bar_height) +
           "\" data-count=\"" + std::to_string(counts[bar]) + "\"><title>" + label + ": " +
           std::to_string(counts[bar]) + "</title></rect>";
    // Thirty bars get labels at 0, 5, 10, 15, 20 and 25; the others keep theirs in the title.
    if (counts.size() <= kManyBars || bar % kLabelEvery == 0) {
      svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(height - 2) + "\">" +
             label + "</text>";
    }
  }
  return svg + "</svg>";
}

}  // namespace kestran
