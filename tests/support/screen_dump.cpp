// The simulated screen as text rows for failed tests.
#include "tests/support/screen_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "platform/cp437.h"

namespace kestran {
// Builds the text from each cell's character alone, turned from code page 437 to Unicode and then
// UTF-8; the destructor prints it only once gtest has recorded a failure.
std::string screen_rows(const TextScreen& screen) {
  std::string out;
  for (int row = 0; row < kScreenRows; ++row) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d |", row);
    out += number;
    for (int column = 0; column < kScreenColumns; ++column) {
      append_utf8(out, cp437_to_unicode(screen.at(column, row).character));
    }
    out += "|\n";
  }
  return out;
}

// The screen is held by reference and read only here, so it must outlive this object.
ScreenOnFailure::~ScreenOnFailure() {
  if (::testing::Test::HasFailure()) {
    std::cout << "The screen as the test left it:\n" << screen_rows(screen_);
  }
}

}  // namespace kestran
