// The serial port's receiving side: the receive queue, the reader thread that
// fills it from the device, and the failure that ends an open device.
//
// Threads: the port's caller runs every member function; the reader thread only
// reads the device into the queue. The queue, the failure and the stop flag are
// shared under one mutex. The reader sleeps in poll() on the device and on an
// eventfd (`reader_control`) that `take_byte` signals when it makes room in a full
// queue and `stop` signals to end it. While the queue is full the reader does not
// ask for the device's input, so the bytes stay in the kernel; a hang-up is still
// reported by poll() then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace kestran {

class SerialReceiver {
 public:
  explicit SerialReceiver(std::size_t capacity);
  ~SerialReceiver();
  SerialReceiver(const SerialReceiver&) = delete;
  SerialReceiver& operator=(const SerialReceiver&) = delete;

  // Readable when bytes arrive or the device fails; the same for the object's life.
  int wake_fd() const;

  // Starts the reader on the open device `fd` (named `device` in failures); a
  // reader that cannot start is a failure. Harmless while one runs.
  void start(int fd, const std::string& device);
  bool running() const;
  // Ends the reader and waits for it.
  void stop();

  // The queue's capacity; a smaller one keeps what is queued and only takes no more.
  void set_capacity(std::size_t capacity);
  // The oldest byte (0-255), or -1 when none waits or the device has failed.
  int take_byte();
  // Drops the queued bytes and the pending wake-up.
  void clear();

  // The first failure is the one the user hears of; the main loop is woken for it.
  void fail(PlatformError error);
  bool failed() const;
  std::optional<PlatformError> failure() const;
  void forget_failure();

  struct State;  // the implementation's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestran
