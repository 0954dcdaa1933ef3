// A device the program's one wait watches besides the keyboard, and reads itself
// when it is ready: the serial port is read inside the wait, with no thread of its
// own, so that a byte from the modem wakes the program once and directly.
//
// Before each poll the wait asks every source what to watch; a source that has
// nothing to take (its queue full, the device closed or failed) says so, and does
// not make the wait spin. When poll reports the source's descriptor, the wait
// hands it what was reported and ends.
#pragma once

namespace kestran {

struct PollRequest {
  static constexpr int kNotWatched = -1;
  int fd = kNotWatched;  // poll(2) leaves out a negative descriptor
  short events = 0;      // 0 still hears a hang-up or an error
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // What the next wait is to watch.
  virtual PollRequest poll_request() = 0;
  // Takes in what is ready, given the events poll reported for the request.
  virtual void take_ready(short revents) = 0;
};

}  // namespace kestran
