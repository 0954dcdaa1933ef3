// The serial port's receiving side: the receive queue, filled from the open
// device by the caller's own thread, and the failure that ends the device.
//
// Bytes move from the kernel into the queue only while the queue has room: the
// program's wait reads them when poll says the device is readable
// (`take_ready`), and `take_byte` reads them when it finds the queue empty. While
// the queue is full the device is watched for a hang-up only, so the bytes beyond
// the queue wait in the kernel's buffer instead of being lost, and a wait does not
// end for bytes that are already known to be there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_source.h"
#include "platform/platform_error.h"

namespace kestran {

// A ring of fixed capacity.
class ReceiveQueue {
 public:
  explicit ReceiveQueue(std::size_t capacity);

  std::size_t room() const;
  bool empty() const;
  // Only with room().
  void push(std::uint8_t byte);
  // Only when not empty().
  std::uint8_t pop();
  void clear();
  // A smaller capacity keeps the bytes already queued and only takes no more.
  void set_capacity(std::size_t capacity);

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

class SerialReceiver {
 public:
  explicit SerialReceiver(std::size_t capacity);

  // Receives from the open device `fd` (named `device` in failures) from now on.
  // Harmless while receiving.
  void start(int fd, const std::string& device);
  bool running() const;
  // Takes nothing more from the device; what is queued stays.
  void stop();

  // What the program's wait is to watch: the device for input while the queue has
  // room, for a hang-up only while it is full, nothing when stopped or failed.
  PollRequest poll_request() const;
  // Reads what the device has into the queue's room, or records its failure.
  void take_ready(short revents);

  // The queue's capacity; a smaller one keeps what is queued and only takes no more.
  void set_capacity(std::size_t capacity);
  // The oldest byte (0-255), or -1 when none waits or the device has failed.
  int take_byte();
  // The same from the queue alone, the device left for the wait.
  int take_queued_byte();
  // Whether take_queued_byte has a byte to give.
  bool has_queued() const;
  // Drops the queued bytes.
  void clear();

  // The first failure is the one the user hears of.
  void fail(PlatformError error);
  bool failed() const;
  std::optional<PlatformError> failure() const;
  void forget_failure();

 private:
  void fill_queue();

  ReceiveQueue queue_;
  int fd_ = -1;
  std::string device_;
  std::optional<PlatformError> failure_;
};

}  // namespace kestran
