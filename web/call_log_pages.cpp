// Reading pages of the call log through its line index.
#include "web/call_log_pages.h"

#include <algorithm>

namespace kestran {
namespace {

// A search reads the log backwards this much at a time (whole lines).
constexpr std::uint64_t kSearchBlockBytes = 64 * 1024;

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.front() == '\n' || line.front() == '\r')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool CallLogPages::refresh() {
  if (file_.is_open() &&
      (!file_.is_same_file(path_) || file_.size().value_or(0) < index_.indexed_bytes())) {
    file_.close();
  }
  if (!file_.is_open()) {
    index_.clear();
    if (!file_.open(path_, FileAccess::kReadOnly)) return file_.open_error() == ENOENT;
  }
  extend_line_index(file_, index_, SizeTaken::kAsItStands);
  return true;
}

std::int64_t CallLogPages::lines() const {
  // The last slot holds what follows the last line end: no line of its own.
  return file_.is_open() ? std::max<std::int64_t>(index_.line_count() - 1, 0) : 0;
}

bool CallLogPages::visit_lines(std::int64_t first, std::int64_t end,
                               const std::function<bool(const WebCall&)>& visit) {
  const std::uint64_t start = index_.offset(first);
  const std::uint64_t stop = index_.offset(end);
  block_.resize(static_cast<std::size_t>(stop - start));
  std::size_t got = 0;
  while (got < block_.size()) {
    const std::int64_t count = file_.read_at(start + got, block_.data() + got, block_.size() - got);
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  for (std::int64_t line = end - 1; line >= first; --line) {
    const auto from = static_cast<std::size_t>(index_.offset(line) - start);
    const auto to = static_cast<std::size_t>(index_.offset(line + 1) - start);
    const std::optional<WebCall> call =
        web_call_from_log_line(without_line_end(std::string_view(block_).substr(from, to - from)));
    if (call && !visit(*call)) return false;
  }
  return true;
}

void CallLogPages::each_newest_first(const std::function<bool(const WebCall&)>& visit) {
  std::int64_t end = lines();
  while (end > 0) {
    // Back from `end` to a block's worth of bytes, at least one line.
    std::int64_t first = end - 1;
    const std::uint64_t stop = index_.offset(end);
    std::int64_t low = 0;
    std::int64_t high = first;
    while (low < high) {  // the first line that starts within the block
      const std::int64_t middle = low + (high - low) / 2;
      if (stop - index_.offset(middle) <= kSearchBlockBytes) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    first = std::min(first, low);
    if (!visit_lines(first, end, visit)) return;
    end = first;
  }
}

CallPage CallLogPages::page(const CallSearch& search, std::size_t page) {
  CallPage result;
  const std::size_t skip = page * kCallsPerPage;
  if (!search.any()) {
    // Without a search every line is a call: the page's lines are read at once.
    const std::int64_t end = lines() - static_cast<std::int64_t>(skip);
    if (end <= 0) return result;
    const std::int64_t first = std::max<std::int64_t>(end - std::int64_t{kCallsPerPage}, 0);
    visit_lines(first, end, [&](const WebCall& call) {
      result.calls.push_back(call);
      return true;
    });
    result.older = first > 0;
    return result;
  }
  std::size_t matched = 0;
  each_newest_first([&](const WebCall& call) {
    if (!call_matches(call, search)) return true;
    if (matched++ < skip) return true;
    if (result.calls.size() == kCallsPerPage) {
      result.older = true;
      return false;
    }
    result.calls.push_back(call);
    return true;
  });
  return result;
}

}  // namespace kestran
