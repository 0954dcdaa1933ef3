// The screen, keyboard and speaker of a run without a terminal (a service, a
// script): the program draws into a screen nobody sees, no key ever comes, and the
// sounds are silent. Its video mode says so, so that the program knows to tell the
// user what it has to say on standard error instead.
#pragma once

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/sound.h"

namespace kestran {

class NoTerminal final : public Display, public Keyboard, public Sound {
 public:
  TextScreen& screen() override { return screen_; }
  VideoState video_state() override {
    VideoState state;
    state.mode = kVideoModeHeadless;
    return state;
  }
  bool key_ready() override { return false; }
  KeyCode take_key() override { return 0; }
  void bell() override {}
  void speaker_on(int /*frequency_hz*/) override {}
  void speaker_off() override {}

 private:
  TextScreen screen_{};
};

}  // namespace kestran
