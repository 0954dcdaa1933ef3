// The reader thread and the receive queue of the serial port.
#include "platform/serial/serial_receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial/serial_device.h"

namespace kestran {
namespace {

constexpr std::size_t kReadChunk = 256;
constexpr int kNoByte = -1;

void signal_eventfd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(fd, &one, sizeof one);
}

void clear_eventfd(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = read(fd, &count, sizeof count);
}

// The receive queue: a ring of fixed capacity.
class ReceiveQueue {
 public:
  explicit ReceiveQueue(std::size_t capacity) : storage_(capacity), capacity_(capacity) {}

  std::size_t room() const { return count_ < capacity_ ? capacity_ - count_ : 0; }
  bool empty() const { return count_ == 0; }
  // Only with room().
  void push(std::uint8_t byte) {
    storage_[(head_ + count_) % storage_.size()] = byte;
    ++count_;
  }
  // Only when not empty().
  std::uint8_t pop() {
    const std::uint8_t byte = storage_[head_];
    head_ = (head_ + 1) % storage_.size();
    --count_;
    return byte;
  }
  void clear() { head_ = count_ = 0; }
  // A smaller capacity keeps the bytes already queued and only takes no more; the
  // storage never shrinks, as the reader may be delivering what it read while the
  // old capacity held.
  void set_capacity(std::size_t capacity) {
    std::vector<std::uint8_t> storage(std::max(capacity, storage_.size()));
    for (std::size_t i = 0; i < count_; ++i) {
      storage[i] = storage_[(head_ + i) % storage_.size()];
    }
    storage_.swap(storage);
    head_ = 0;
    capacity_ = capacity;
  }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

struct SerialReceiver::State {
  explicit State(std::size_t capacity)
      : wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        reader_control(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        queue(capacity) {}
  ~State() {
    if (wake >= 0) {
      close(wake);
    }
    if (reader_control >= 0) {
      close(reader_control);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const int wake;
  const int reader_control;

  // The caller's thread only (the reader reads `fd` and `device` while it runs).
  int fd = -1;
  std::string device;
  std::thread reader;

  mutable std::mutex mutex;
  // Under `mutex`.
  ReceiveQueue queue;
  bool stopping = false;
  std::optional<PlatformError> failure;

  void fail(PlatformError error) {
    const std::lock_guard<std::mutex> guard(mutex);
    if (!failure) {
      failure = std::move(error);
    }
    signal_eventfd(wake);
  }

  void deliver(const std::uint8_t* bytes, std::size_t length) {
    const std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t i = 0; i < length; ++i) {
      queue.push(bytes[i]);
    }
    // Under the lock, so that a take_byte that finds the queue empty and clears
    // the wake-up cannot clear this one.
    signal_eventfd(wake);
  }

  void run_reader();
};

void SerialReceiver::State::run_reader() {
  std::array<std::uint8_t, kReadChunk> chunk{};
  for (;;) {
    std::size_t room = 0;
    {
      const std::lock_guard<std::mutex> guard(mutex);
      if (stopping) {
        return;
      }
      room = queue.room();
    }
    const auto input = static_cast<short>(room > 0 ? POLLIN : 0);
    std::array<pollfd, 2> watched{{{fd, input, 0}, {reader_control, POLLIN, 0}}};
    if (poll(watched.data(), watched.size(), kWaitForever) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(device_failure(device, errno));
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) {
      clear_eventfd(reader_control);
    }
    const short events = watched[0].revents;
    if ((events & POLLIN) != 0) {
      const ssize_t length = read(fd, chunk.data(), std::min(room, chunk.size()));
      if (length > 0) {
        deliver(chunk.data(), static_cast<std::size_t>(length));
        continue;
      }
      if (length < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      fail(length == 0 ? PlatformError{device, kDisconnected} : device_failure(device, errno));
      return;
    }
    // Hang-up of an unplugged USB device or a closed pseudo-terminal master.
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      fail({device, kDisconnected});
      return;
    }
  }
}

SerialReceiver::SerialReceiver(std::size_t capacity) : state_(std::make_unique<State>(capacity)) {}

SerialReceiver::~SerialReceiver() {
  stop();
}

int SerialReceiver::wake_fd() const {
  return state_->wake;
}

void SerialReceiver::start(int fd, const std::string& device) {
  State& s = *state_;
  if (s.reader.joinable()) {
    return;
  }
  if (s.wake < 0 || s.reader_control < 0) {
    s.fail({device, "cannot start the receiver: no event descriptor"});
    return;
  }
  s.fd = fd;
  s.device = device;
  try {
    s.reader = std::thread([&s] { s.run_reader(); });
  } catch (const std::system_error& error) {
    s.fail({device, std::string("cannot start the receiver: ") + error.what()});
  }
}

bool SerialReceiver::running() const {
  return state_->reader.joinable();
}

void SerialReceiver::stop() {
  State& s = *state_;
  if (!s.reader.joinable()) {
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(s.mutex);
    s.stopping = true;
  }
  signal_eventfd(s.reader_control);
  s.reader.join();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.stopping = false;
  clear_eventfd(s.reader_control);
}

void SerialReceiver::set_capacity(std::size_t capacity) {
  State& s = *state_;
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.queue.set_capacity(capacity);
  if (s.queue.room() > 0) {
    signal_eventfd(s.reader_control);
  }
}

int SerialReceiver::take_byte() {
  State& s = *state_;
  const std::lock_guard<std::mutex> guard(s.mutex);
  if (s.failure || s.queue.empty()) {
    clear_eventfd(s.wake);
    return kNoByte;
  }
  const bool was_full = s.queue.room() == 0;
  const std::uint8_t byte = s.queue.pop();
  if (was_full) {
    signal_eventfd(s.reader_control);
  }
  return byte;
}

void SerialReceiver::clear() {
  State& s = *state_;
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.queue.clear();
  clear_eventfd(s.wake);
}

void SerialReceiver::fail(PlatformError error) {
  state_->fail(std::move(error));
}

bool SerialReceiver::failed() const {
  const std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->failure.has_value();
}

std::optional<PlatformError> SerialReceiver::failure() const {
  const std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->failure;
}

void SerialReceiver::forget_failure() {
  const std::lock_guard<std::mutex> guard(state_->mutex);
  state_->failure.reset();
}

}  // namespace kestran
