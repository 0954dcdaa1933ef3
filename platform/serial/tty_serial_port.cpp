// The serial port on termios. Settings follow one pattern: `original` is what the
// device had when it was opened and is put back on close; `current` is what is in
// force; a change builds the next settings from `current` and applies them in one
// tcsetattr, so the device never sits half changed.
//
// Threads: the caller's thread runs every com_ operation; the reader thread only
// reads the device into the queue. The queue, the failure and the stop flag are
// shared under one mutex. The reader sleeps in poll() on the device and on an
// eventfd (`reader_control`) that com_receive signals when it makes room in a full
// queue and com_close signals to stop it. While the queue is full the reader does
// not ask for the device's input, so the bytes stay in the kernel; a hang-up is
// still reported by poll() then.
#include "platform/serial/tty_serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/program_directory.h"

namespace kestran {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 4;
constexpr const char* kBuiltInDevicePrefix = "/dev/ttyS";

// The PC's UART runs from a 1.8432 MHz crystal: baud = 115200 / divisor.
constexpr int kUartBaseRate = 115200;
constexpr speed_t kUnknownDivisorSpeed = B19200;
constexpr int kLineControl8N1 = 0x03;
constexpr int kModemControlDtr = 0x01;
constexpr int kModemControlRts = 0x02;

constexpr int kSendTimedOut = -1;
constexpr int kSendFailed = -2;
constexpr int kSent = 0;

constexpr std::size_t kReadChunk = 256;
constexpr const char* kDisconnected = "device disconnected";
constexpr const char* kNotSerial = "not a serial device";
constexpr const char* kUsualSerialGroup = "dialout";
constexpr const char* kHeldElsewhere = "in use (another program holds the device locked)";
constexpr const char* kUnlockedConsequence = "; another program may use the modem at the same time";

struct BaudSpeed {
  int baud;
  speed_t speed;
};
constexpr std::array<BaudSpeed, 10> kSpeeds{{{115200, B115200},
                                             {57600, B57600},
                                             {38400, B38400},
                                             {19200, B19200},
                                             {9600, B9600},
                                             {4800, B4800},
                                             {2400, B2400},
                                             {1200, B1200},
                                             {600, B600},
                                             {300, B300}}};

speed_t speed_for_divisor(int divisor) {
  if (divisor <= 0 || kUartBaseRate % divisor != 0) {
    return kUnknownDivisorSpeed;
  }
  const int baud = kUartBaseRate / divisor;
  const auto* row = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                                 [baud](const BaudSpeed& entry) { return entry.baud == baud; });
  return row == kSpeeds.end() ? kUnknownDivisorSpeed : row->speed;
}

// Raw bytes both ways, no flow control, the modem's status lines ignored (CLOCAL),
// and the framing of the PC line-control byte: 8N1 for 0x03, 7E1 for anything else.
termios with_framing(termios settings, int line_control) {
  settings.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag |= line_control == kLineControl8N1 ? CS8 : (CS7 | PARENB);
  // With O_NONBLOCK: EAGAIN while nothing waits, so a read of 0 means the end.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// tcsetattr with one allowance. A pseudo-terminal carries bytes whole and keeps no
// data bits or parity of its own (Linux makes it CS8 without parity), and glibc
// reports that as EINVAL after applying everything else. Settings that took in
// all but their framing count as applied. On failure errno is tcsetattr's.
bool apply_settings(int fd, const termios& next) {
  if (tcsetattr(fd, TCSANOW, &next) == 0) {
    return true;
  }
  if (errno != EINVAL) {
    return false;
  }
  termios taken{};
  if (tcgetattr(fd, &taken) != 0) {
    errno = EINVAL;
    return false;
  }
  constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD;
  const bool all_but_framing =
      taken.c_iflag == next.c_iflag && taken.c_oflag == next.c_oflag &&
      taken.c_lflag == next.c_lflag && (taken.c_cflag & ~kFraming) == (next.c_cflag & ~kFraming) &&
      cfgetispeed(&taken) == cfgetispeed(&next) && cfgetospeed(&taken) == cfgetospeed(&next);
  errno = EINVAL;
  return all_but_framing;
}

bool device_gone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

// A pseudo-terminal has no modem lines and refuses their ioctls this way.
bool no_modem_lines(int error) {
  return error == ENOTTY || error == EINVAL;
}

std::string group_name(gid_t group) {
  std::array<char, 1024> buffer{};
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->gr_name;
}

std::string permission_reason(std::optional<gid_t> device_group) {
  std::string group = kUsualSerialGroup;
  if (device_group && *device_group != 0) {
    const std::string name = group_name(*device_group);
    if (!name.empty()) {
      group = name;
    }
  }
  return "permission denied (add your user to the " + group + " group, then log in again)";
}

PlatformError open_failure(const std::string& device, int error,
                           std::optional<gid_t> device_group) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return {device, "no such device"};
    case EACCES:
    case EPERM:
      return {device, permission_reason(device_group)};
    case EBUSY:
      return {device, "busy (another program holds it for its own use)"};
    default:
      return {device, std::strerror(error)};
  }
}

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

termios serial_line_settings(const termios& current, int divisor, int line_control) {
  termios next = with_framing(current, line_control);
  const speed_t speed = speed_for_divisor(divisor);
  cfsetispeed(&next, speed);
  cfsetospeed(&next, speed);
  return next;
}

struct TtySerialPort::State {
  State(std::string program_directory, std::string lock_directory)
      : program_directory(std::move(program_directory)),
        lock_directory(std::move(lock_directory)),
        wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        reader_control(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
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

  const std::string program_directory;
  const std::string lock_directory;
  const int wake;
  const int reader_control;

  // The caller's thread only (the reader reads `fd` and `device` while it runs).
  int fd = -1;
  std::string device;
  UucpLock lock;
  std::optional<PlatformError> warning;
  termios original{};
  termios current{};
  std::thread reader;

  std::mutex mutex;
  // Under `mutex`.
  ReceiveQueue queue{kReceiveQueueCapacity};
  bool stopping = false;
  std::optional<PlatformError> failure;

  PlatformError failure_for(int error) const {
    return {device, device_gone(error) ? kDisconnected : std::strerror(error)};
  }

  // The first failure is the one the user hears of; the main loop is woken for it.
  void fail(PlatformError error) {
    const std::lock_guard<std::mutex> guard(mutex);
    if (!failure) {
      failure = std::move(error);
    }
    signal_eventfd(wake);
  }

  bool failed() {
    const std::lock_guard<std::mutex> guard(mutex);
    return failure.has_value();
  }

  void apply(const termios& next) {
    if (apply_settings(fd, next)) {
      current = next;
    } else {
      fail(failure_for(errno));
    }
  }

  void deliver(const std::uint8_t* bytes, std::size_t length) {
    const std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t i = 0; i < length; ++i) {
      queue.push(bytes[i]);
    }
    // Under the lock, so that a com_receive that finds the queue empty and clears
    // the wake-up cannot clear this one.
    signal_eventfd(wake);
  }

  void run_reader();
  void stop_reader();
};

void TtySerialPort::State::run_reader() {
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
      fail(failure_for(errno));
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
      fail(length == 0 ? PlatformError{device, kDisconnected} : failure_for(errno));
      return;
    }
    // Hang-up of an unplugged USB device or a closed pseudo-terminal master.
    if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      fail({device, kDisconnected});
      return;
    }
  }
}

void TtySerialPort::State::stop_reader() {
  if (!reader.joinable()) {
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(mutex);
    stopping = true;
  }
  signal_eventfd(reader_control);
  reader.join();
  const std::lock_guard<std::mutex> guard(mutex);
  stopping = false;
  clear_eventfd(reader_control);
}

TtySerialPort::TtySerialPort(std::string program_directory, std::string lock_directory)
    : state_(std::make_unique<State>(std::move(program_directory), std::move(lock_directory))) {}

TtySerialPort::~TtySerialPort() {
  com_close();
}

std::string TtySerialPort::device_for_port(int port_number) const {
  namespace fs = std::filesystem;
  std::string entry = join_path(state_->program_directory, "COM" + std::to_string(port_number));
  std::error_code error;
  const fs::file_status status = fs::symlink_status(entry, error);
  if (error || !fs::exists(status)) {
    return kBuiltInDevicePrefix + std::to_string(port_number - 1);
  }
  const fs::path resolved = fs::canonical(entry, error);
  if (!error) {
    return resolved.string();
  }
  // A link to a device that is not there (a USB modem unplugged): name what it
  // points at, which is what the user will recognise.
  fs::path target = fs::read_symlink(entry, error);
  if (error) {
    return entry;
  }
  if (target.is_relative()) {
    target = fs::path(state_->program_directory) / target;
  }
  return target.lexically_normal().string();
}

std::optional<PlatformError> TtySerialPort::com_open(const PortRecord& port) {
  com_close();
  State& s = *state_;
  {
    const std::lock_guard<std::mutex> guard(s.mutex);
    s.failure.reset();
  }
  s.warning.reset();
  if (port.port_number < kFirstPort || port.port_number > kLastPort) {
    return PlatformError{"COM" + std::to_string(port.port_number),
                         "no such port (the ports are COM1 to COM4)"};
  }
  const std::string device = device_for_port(port.port_number);

  struct stat info {};
  if (stat(device.c_str(), &info) != 0) {
    return open_failure(device, errno, std::nullopt);
  }
  if (!S_ISCHR(info.st_mode)) {
    return PlatformError{device, kNotSerial};
  }
  if (auto locked = s.lock.acquire(s.lock_directory, device)) {
    return locked;
  }

  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    s.lock.release();
    return open_failure(device, error, info.st_gid);
  }
  // The UUCP lock only binds programs that look for it; an flock on the device
  // itself also keeps out a second copy of this program that could not lock, and
  // programs that use flock. A system without flock on devices is no reason to
  // refuse the port.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    s.lock.release();
    return PlatformError{device, kHeldElsewhere};
  }
  termios original{};
  if (tcgetattr(fd, &original) != 0) {
    const int error = errno;
    close(fd);
    s.lock.release();
    return no_modem_lines(error) ? PlatformError{device, kNotSerial}
                                 : PlatformError{device, std::strerror(error)};
  }
  // Raw at once, before anything arrives: the line discipline's echo would
  // otherwise send the modem's own words back to it.
  const termios next = with_framing(original, kLineControl7E1);
  if (!apply_settings(fd, next)) {
    const int error = errno;
    close(fd);
    s.lock.release();
    return PlatformError{device, std::strerror(error)};
  }
  s.fd = fd;
  s.device = device;
  s.original = original;
  s.current = next;
  if (!s.lock.held()) {
    s.warning =
        PlatformError{device, "not locked: " + s.lock.unlocked_reason() + kUnlockedConsequence};
  }
  return std::nullopt;
}

void TtySerialPort::com_set_buffer(int capacity) {
  State& s = *state_;
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.queue.set_capacity(static_cast<std::size_t>(std::max(0, capacity)));
  if (s.queue.room() > 0) {
    signal_eventfd(s.reader_control);
  }
}

void TtySerialPort::com_set_control(int modem_control) {
  State& s = *state_;
  if (s.fd < 0) {
    return;
  }
  int raise = 0;
  int drop = 0;
  ((modem_control & kModemControlDtr) != 0 ? raise : drop) |= TIOCM_DTR;
  ((modem_control & kModemControlRts) != 0 ? raise : drop) |= TIOCM_RTS;
  for (const auto& [request, lines] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
    if (lines == 0) {
      continue;
    }
    if (ioctl(s.fd, request, &lines) != 0 && !no_modem_lines(errno)) {
      s.fail(s.failure_for(errno));
      return;
    }
  }
}

void TtySerialPort::com_set_line(int divisor, int line_control) {
  State& s = *state_;
  if (s.fd < 0) {
    return;
  }
  s.apply(serial_line_settings(s.current, divisor, line_control));
}

void TtySerialPort::com_reset() {
  State& s = *state_;
  if (s.fd < 0) {
    return;
  }
  if (tcflush(s.fd, TCIFLUSH) != 0 && !no_modem_lines(errno)) {
    s.fail(s.failure_for(errno));
  }
}

void TtySerialPort::com_enable_receive() {
  State& s = *state_;
  if (s.fd < 0 || s.reader.joinable() || s.failed()) {
    return;
  }
  if (s.wake < 0 || s.reader_control < 0) {
    s.fail({s.device, "cannot start the receiver: no event descriptor"});
    return;
  }
  try {
    s.reader = std::thread([&s] { s.run_reader(); });
  } catch (const std::system_error& error) {
    s.fail({s.device, std::string("cannot start the receiver: ") + error.what()});
  }
}

int TtySerialPort::com_send(std::uint8_t byte, int timeout_ticks) {
  using Clock = std::chrono::steady_clock;
  State& s = *state_;
  if (s.fd < 0 || s.failed()) {
    return kSendFailed;
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(ms_from_ticks(std::max(0, timeout_ticks)));
  for (;;) {
    const ssize_t written = write(s.fd, &byte, 1);
    if (written == 1) {
      return kSent;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) {
      s.fail(s.failure_for(errno));
      return kSendFailed;
    }
    // The device's output buffer is full: wait for room until the time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return kSendTimedOut;
    }
    pollfd output{s.fd, POLLOUT, 0};
    if (poll(&output, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      s.fail(s.failure_for(errno));
      return kSendFailed;
    }
    if ((output.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      s.fail({s.device, kDisconnected});
      return kSendFailed;
    }
  }
}

int TtySerialPort::com_receive() {
  State& s = *state_;
  const std::lock_guard<std::mutex> guard(s.mutex);
  if (s.failure || s.queue.empty()) {
    clear_eventfd(s.wake);
    return kNoByteWaiting;
  }
  const bool was_full = s.queue.room() == 0;
  const std::uint8_t byte = s.queue.pop();
  if (was_full) {
    signal_eventfd(s.reader_control);
  }
  return byte;
}

void TtySerialPort::com_close() {
  State& s = *state_;
  s.stop_reader();
  if (s.fd >= 0) {
    // Errors are of no use here: a device that has gone cannot be put back.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(s.fd, TIOCMBIC, &lines);
    // What the device has not taken yet would hold close() for up to half a
    // minute on a stuck port.
    tcflush(s.fd, TCIOFLUSH);
    tcsetattr(s.fd, TCSANOW, &s.original);
    close(s.fd);
    s.fd = -1;
  }
  s.lock.release();
  s.device.clear();
  const std::lock_guard<std::mutex> guard(s.mutex);
  s.queue.clear();
  clear_eventfd(s.wake);
}

std::optional<PlatformError> TtySerialPort::com_warning() {
  return state_->warning;
}

std::optional<PlatformError> TtySerialPort::com_failure() {
  State& s = *state_;
  const std::lock_guard<std::mutex> guard(s.mutex);
  return s.failure;
}

int TtySerialPort::wake_fd() const {
  return state_->wake;
}

const std::string& TtySerialPort::device_path() const {
  return state_->device;
}

const std::string& TtySerialPort::lock_path() const {
  return state_->lock.path();
}

}  // namespace kestran
