// The speaker. `bell` is the terminal's attention signal, given once per sound;
// `speaker_on`/`speaker_off` bracket each tone so that where a real speaker exists
// (a Linux virtual console) the tones are heard, and elsewhere they keep their time.
#pragma once

namespace kestran {

class Sound {
 public:
  virtual ~Sound() = default;
  virtual void bell() = 0;
  virtual void speaker_on(int frequency_hz) = 0;
  virtual void speaker_off() = 0;
};

}  // namespace kestran
