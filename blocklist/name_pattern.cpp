// The match keeps the position after the last "*" and moves it on by one character
// whenever the rest fails, so a pattern costs at most its length times the name's.
#include "blocklist/name_pattern.h"

#include <cstddef>

namespace kestran {
namespace {

constexpr char kAnyOne = '?';
constexpr char kAnyRun = '*';

char folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool name_pattern_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t run_pattern = std::string_view::npos;  // just after the last "*"
  std::size_t run_name = 0;                          // where that "*" is tried next
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == kAnyRun) {
      run_pattern = ++p;
      run_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == kAnyOne || folded(pattern[p]) == folded(name[n]))) {
      ++p;
      ++n;
    } else if (run_pattern != std::string_view::npos) {
      p = run_pattern;
      n = ++run_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
  return p == pattern.size();
}

}  // namespace kestran
