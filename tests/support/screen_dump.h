// The simulated screen as text, for the messages of failed screen tests: a test
// that reads cells shows the whole screen it read them from when it fails, so the
// cause is seen without running it again under a debugger.
#pragma once

#include <string>

#include "platform/screen.h"

namespace kestran {

// The 25 rows as UTF-8 text between "|" marks, each row numbered and ended by "\n".
std::string screen_rows(const TextScreen& screen);

// Held by a screen test fixture: when the test has failed by the time the fixture
// goes, prints the screen as it was left.
class ScreenOnFailure {
 public:
  explicit ScreenOnFailure(const TextScreen& screen) : screen_(screen) {}
  ~ScreenOnFailure();
  ScreenOnFailure(const ScreenOnFailure&) = delete;
  ScreenOnFailure& operator=(const ScreenOnFailure&) = delete;

 private:
  const TextScreen& screen_;
};

}  // namespace kestran
