// The keyboard queue. Keys are BIOS key codes (platform/key_codes.h). Neither call
// waits: waiting for a key is the clock's business (`Clock::wait_for_input`), so that
// the program's waits can also end when the modem sends bytes.
#pragma once

#include "platform/key_codes.h"

namespace kestran {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key is waiting; the key stays in the queue.
  virtual bool key_ready() = 0;
  // Removes and returns the oldest waiting key. Only called after `key_ready()`.
  virtual KeyCode take_key() = 0;
};

}  // namespace kestran
