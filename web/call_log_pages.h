// The call log as the web page reads it: through the viewer's line index, built
// once and caught up as the log grows, so that a page reads only the bytes of its
// own lines, whatever the size of the log; never loaded whole. A log replaced or
// cut shorter (the viewer's rewrite, a deleted file) is indexed afresh.
//
// Calls are given newest first. A page without a search reads its 50 lines in one
// read; a search reads the log backwards in blocks until the page is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/line_index.h"
#include "viewer/viewed_file.h"
#include "web/web_call.h"

namespace kestran {

inline constexpr std::size_t kCallsPerPage = 50;

struct CallPage {
  std::vector<WebCall> calls;
  bool older = false;  // more calls answer the search beyond this page
};

class CallLogPages {
 public:
  explicit CallLogPages(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // The index brought up to the log's end; false when the log cannot be read
  // (a missing log is an empty one).
  bool refresh();
  std::int64_t lines() const;

  // Page `page` (0: the newest) of the calls that answer `search`.
  CallPage page(const CallSearch& search, std::size_t page);
  // Each call from the newest back, until `visit` gives false.
  void each_newest_first(const std::function<bool(const WebCall&)>& visit);

 private:
  // Lines [first, end) read in one read and visited from the last back; false
  // when `visit` stopped.
  bool visit_lines(std::int64_t first, std::int64_t end,
                   const std::function<bool(const WebCall&)>& visit);

  std::string path_;
  ViewedFile file_;
  LineIndex index_;
  std::string block_;
};

}  // namespace kestran
