// The resident shell's shadow screen under libFuzzer: arbitrary output of the
// shell's programs, cut into reads at the places the input's first byte chooses,
// with a resize to a size the second byte chooses half-way, and every answer
// (repaint, a cell, the pen, the cursor) asked after each read. Whatever the
// bytes, scrolls, erases, wide characters, margins and resizes touch no cell
// outside the grid (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/session_shadow.h"

namespace {

constexpr int kColumns = 20;
constexpr int kRows = 6;
constexpr int kLargestResize = 40;
constexpr std::size_t kLongestReadPart = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t read_size = 1 + data[0] % kLongestReadPart;
  const int resized_columns = 1 + data[1] % kLargestResize;
  const int resized_rows = 1 + (data[1] / kLargestResize) % kLargestResize;
  const std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);
  kestran::ShadowScreen shadow(kColumns, kRows);
  bool resized = false;
  for (std::size_t at = 0; at < output.size(); at += read_size) {
    shadow.feed(output.substr(at, read_size));
    if (!resized && at >= output.size() / 2) {
      shadow.resize(resized_columns, resized_rows);
      resized = true;
    }
    (void)shadow.repaint();
    (void)shadow.cell(shadow.columns() - 1, shadow.rows() - 1);
    (void)shadow.pen();
    (void)shadow.cursor_place();
  }
  return 0;
}
