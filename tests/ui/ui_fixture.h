// The simulated PC and a Ui drawing on it, shared by the screen helper tests.
// The screen starts filled with a marker so that a test can tell a cell that was
// written from one that was left alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/sim/simulated_pc.h"
#include "tests/support/screen_dump.h"
#include "ui/ui.h"

namespace kestran {

class UiTest : public ::testing::Test {
 protected:
  static constexpr std::uint8_t kUntouched = '.';
  static constexpr std::uint8_t kUntouchedAttribute = 0x02;

  UiTest() {
    for (Cell& cell : pc.screen().cells) cell = {kUntouched, kUntouchedAttribute};
  }

  std::string text_at(int column, int row, int length) const {
    return pc.text_at(column, row, length);
  }
  std::uint8_t attribute_at(int column, int row) const { return pc.attribute_at(column, row); }

  // True when every cell of the span still holds the marker.
  bool untouched(int column, int row, int length) {
    for (int i = 0; i < length; ++i) {
      const Cell& cell = pc.screen().at(column + i, row);
      if (cell != Cell{kUntouched, kUntouchedAttribute}) return false;
    }
    return true;
  }

  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  Ui ui{pc.platform()};
};

}  // namespace kestran
