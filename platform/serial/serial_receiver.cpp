// The receive queue of the serial port and the reads that fill it.
#include "platform/serial/serial_receiver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/serial/serial_device.h"

namespace kestran {
namespace {

constexpr std::size_t kReadChunk = 256;
constexpr int kNoByte = -1;
constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

ReceiveQueue::ReceiveQueue(std::size_t capacity) : storage_(capacity), capacity_(capacity) {}

std::size_t ReceiveQueue::room() const {
  return count_ < capacity_ ? capacity_ - count_ : 0;
}

bool ReceiveQueue::empty() const {
  return count_ == 0;
}

void ReceiveQueue::push(std::uint8_t byte) {
  storage_[(head_ + count_) % storage_.size()] = byte;
  ++count_;
}

std::uint8_t ReceiveQueue::pop() {
  const std::uint8_t byte = storage_[head_];
  head_ = (head_ + 1) % storage_.size();
  --count_;
  return byte;
}

void ReceiveQueue::clear() {
  head_ = count_ = 0;
}

// The storage never shrinks: the bytes queued under a larger capacity stay.
void ReceiveQueue::set_capacity(std::size_t capacity) {
  std::vector<std::uint8_t> storage(std::max(capacity, storage_.size()));
  for (std::size_t i = 0; i < count_; ++i) {
    storage[i] = storage_[(head_ + i) % storage_.size()];
  }
  storage_.swap(storage);
  head_ = 0;
  capacity_ = capacity;
}

SerialReceiver::SerialReceiver(std::size_t capacity) : queue_(capacity) {}

void SerialReceiver::start(int fd, const std::string& device) {
  if (running()) {
    return;
  }
  fd_ = fd;
  device_ = device;
}

bool SerialReceiver::running() const {
  return fd_ >= 0;
}

void SerialReceiver::stop() {
  fd_ = -1;
  device_.clear();
}

PollRequest SerialReceiver::poll_request() const {
  if (!running() || failure_) {
    return {};
  }
  return {fd_, static_cast<short>(queue_.room() > 0 ? POLLIN : 0)};
}

void SerialReceiver::take_ready(short revents) {
  if (!running() || failure_) {
    return;
  }
  // A hung-up device may still hold bytes; they are read first, and the read that
  // finds the end reports it with the system's reason.
  if ((revents & (POLLIN | kHangUpEvents)) != 0) {
    fill_queue();
  }
  // Hang-up of an unplugged USB device or a closed pseudo-terminal master, heard
  // also while the queue is full.
  if (!failure_ && (revents & kHangUpEvents) != 0) {
    fail({device_, kDisconnected});
  }
}

// Non-blocking reads (the device is open O_NONBLOCK with VMIN 1): EAGAIN when the
// kernel holds nothing more, 0 at the device's end.
void SerialReceiver::fill_queue() {
  std::array<std::uint8_t, kReadChunk> chunk{};
  while (running() && !failure_ && queue_.room() > 0) {
    const std::size_t wanted = std::min(queue_.room(), chunk.size());
    const ssize_t length = read(fd_, chunk.data(), wanted);
    if (length > 0) {
      const auto got = static_cast<std::size_t>(length);
      for (std::size_t i = 0; i < got; ++i) {
        queue_.push(chunk[i]);
      }
      if (got < wanted) {
        return;  // the kernel had no more; a further read would only say so
      }
      continue;
    }
    if (length < 0 && errno == EINTR) {
      continue;
    }
    if (length < 0 && errno == EAGAIN) {
      return;
    }
    fail(length == 0 ? PlatformError{device_, kDisconnected} : device_failure(device_, errno));
  }
}

void SerialReceiver::set_capacity(std::size_t capacity) {
  queue_.set_capacity(capacity);
}

int SerialReceiver::take_byte() {
  if (failure_) {
    return kNoByte;
  }
  if (queue_.empty()) {
    fill_queue();
    if (failure_ || queue_.empty()) {
      return kNoByte;
    }
  }
  return queue_.pop();
}

int SerialReceiver::take_queued_byte() {
  if (failure_ || queue_.empty()) {
    return kNoByte;
  }
  return queue_.pop();
}

bool SerialReceiver::has_queued() const {
  return !failure_ && !queue_.empty();
}

void SerialReceiver::clear() {
  queue_.clear();
}

void SerialReceiver::fail(PlatformError error) {
  if (!failure_) {
    failure_ = std::move(error);
  }
}

bool SerialReceiver::failed() const {
  return failure_.has_value();
}

std::optional<PlatformError> SerialReceiver::failure() const {
  return failure_;
}

void SerialReceiver::forget_failure() {
  failure_.reset();
}

}  // namespace kestran
