// The attention sound and the call sound. Each rings the terminal bell once and
// then plays its tones through `tone`, so a key that is already waiting silences
// the bell and cuts every tone to nothing, and a key pressed during the sound cuts
// the rest short. The key stays in the queue for whoever reads next.
#include "ui/sounds.h"

#include <array>

namespace kestran {
namespace {

constexpr int kToneMs = 20;
constexpr std::array kBeepTones = {1000, 1500, 2000, 1500, 1000};

// The ring rises and falls twice between these, in steps of kRingStepHz.
constexpr int kRingLowHz = 1000;
constexpr int kRingHighHz = 2000;
constexpr int kRingStepHz = 200;
constexpr int kRingSweeps = 2;

void ring_bell_unless_key_waits(Ui& ui) {
  if (!ui.key_ready()) {
    ui.platform().sound.bell();
  }
}

}  // namespace

void beep(Ui& ui) {
  ring_bell_unless_key_waits(ui);
  for (const int frequency_hz : kBeepTones) {
    ui.tone(frequency_hz, kToneMs);
  }
}

void ring_sound(Ui& ui) {
  ring_bell_unless_key_waits(ui);
  for (int sweep = 0; sweep < kRingSweeps; ++sweep) {
    for (int hz = kRingLowHz; hz <= kRingHighHz; hz += kRingStepHz) {
      ui.tone(hz, kToneMs);
    }
    for (int hz = kRingHighHz; hz >= kRingLowHz; hz -= kRingStepHz) {
      ui.tone(hz, kToneMs);
    }
  }
}

}  // namespace kestran
