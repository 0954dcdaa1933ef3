// The two sounds as the speaker plays them, and how a waiting key cuts them short.
#include "ui/sounds.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/ui_fixture.h"

namespace kestran {
namespace {

using SoundTest = UiTest;

// Pairs each frequency with 20 ms and keeps the order, so the result can be compared directly with
// the tones the simulated speaker recorded.
std::vector<Tone> tones_of_20_ms(const std::vector<int>& frequencies) {
  std::vector<Tone> tones;
  tones.reserve(frequencies.size());
  for (const int hz : frequencies) {
    tones.push_back({hz, 20});
  }
  return tones;
}

TEST_F(SoundTest, BeepRingsTheBellOnceAndPlaysFiveTonesIn100Ms) {
  beep(ui);
  EXPECT_EQ(pc.bells(), 1);
  EXPECT_EQ(pc.tones(), tones_of_20_ms({1000, 1500, 2000, 1500, 1000}));
  EXPECT_EQ(pc.now_ms(), 100);
}

TEST_F(SoundTest, RingRisesAndFallsTwiceIn24TonesOf480Ms) {
  ring_sound(ui);
  const std::vector<int> sweep = {1000, 1200, 1400, 1600, 1800, 2000,
                                  2000, 1800, 1600, 1400, 1200, 1000};
  // The sweep is copied first and then appended from the original, because a vector must not
  // insert a range of its own elements into itself. Twice 12 tones of 20 ms make the 480 ms
  // checked below.
  std::vector<int> both = sweep;
  both.insert(both.end(), sweep.begin(), sweep.end());
  EXPECT_EQ(pc.bells(), 1);
  EXPECT_EQ(pc.tones(), tones_of_20_ms(both));
  EXPECT_EQ(pc.now_ms(), 480);
}

TEST_F(SoundTest, WithAKeyWaitingBothSoundsAreSilentAndTheKeyStays) {
  pc.press(kKeySpace);
  beep(ui);
  ring_sound(ui);
  EXPECT_EQ(pc.bells(), 0);
  EXPECT_EQ(pc.now_ms(), 0);
  // Tones may still be recorded when a key is waiting, so silence is checked by their zero length
  // and not by an empty list.
  for (const Tone& tone : pc.tones()) {
    EXPECT_EQ(tone.duration_ms, 0);
  }
  EXPECT_EQ(ui.read_key(), kKeySpace);
}

// The key comes at 50 ms: two tones have run to 40 ms, the third gets 10 of its 20 ms, and the
// last two get none.
TEST_F(SoundTest, KeyPressedDuringABeepCutsTheRestShort) {
  pc.press(kKeyEsc, 50);
  beep(ui);
  EXPECT_EQ(pc.bells(), 1);
  EXPECT_EQ(pc.tones(),
            (std::vector<Tone>{{1000, 20}, {1500, 20}, {2000, 10}, {1500, 0}, {1000, 0}}));
  EXPECT_EQ(pc.now_ms(), 50);
  EXPECT_EQ(ui.read_key(), kKeyEsc);
}

}  // namespace
}  // namespace kestran
