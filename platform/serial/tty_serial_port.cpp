// The serial port's com_ operations on termios: opening and locking the device,
// its modem lines and line settings, sending, and closing it as it was found.
// `original` is what the device had when it was opened and is put back on close;
// `current` is what is in force (platform/serial/serial_settings.h). Receiving is
// the receiver's (platform/serial/serial_receiver.h), the device path and the
// words for its failures are platform/serial/serial_device.h's.
#include "platform/serial/tty_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/file_trust.h"
#include "platform/program_directory.h"
#include "platform/serial/serial_device.h"
#include "platform/serial/serial_receiver.h"
#include "platform/serial/serial_settings.h"
#include "platform/unique_fd.h"

namespace kestran {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 4;
constexpr int kModemControlDtr = 0x01;
constexpr int kModemControlRts = 0x02;

constexpr int kSendTimedOut = -1;
constexpr int kSendFailed = -2;
constexpr int kSent = 0;

constexpr const char* kHeldElsewhere = "in use (another program holds the device locked)";
constexpr const char* kUnlockedConsequence = "; another program may use the modem at the same time";

}  // namespace

struct TtySerialPort::State {
  State(std::string program_directory_in, std::string lock_directory_in)
      : program_directory(std::move(program_directory_in)),
        lock_directory(std::move(lock_directory_in)) {}

  const std::string program_directory;
  const std::string lock_directory;

  UniqueFd fd;
  std::string device;
  UucpLock lock;
  std::optional<PlatformError> warning;
  termios original{};
  termios current{};
  SerialReceiver receiver{kReceiveQueueCapacity};

  void fail_with(int error) { receiver.fail(device_failure(device, error)); }

  void apply(const termios& next) {
    if (apply_settings(fd.get(), next)) {
      current = next;
    } else {
      fail_with(errno);
    }
  }
};

TtySerialPort::TtySerialPort(std::string program_directory, std::string lock_directory)
    : state_(std::make_unique<State>(std::move(program_directory), std::move(lock_directory))) {}

TtySerialPort::~TtySerialPort() {
  com_close();
}

std::string TtySerialPort::device_for_port(int port_number) const {
  return kestran::device_for_port(state_->program_directory, port_number);
}

std::optional<PlatformError> TtySerialPort::com_open(const PortRecord& port) {
  com_close();
  State& s = *state_;
  s.receiver.forget_failure();
  s.warning.reset();
  if (port.port_number < kFirstPort || port.port_number > kLastPort) {
    return PlatformError{"COM" + std::to_string(port.port_number),
                         "no such port (the ports are COM1 to COM4)"};
  }
  // The COMn link says which device the modem is: only the user's or root's.
  if (auto refused = check_trusted_entry(
          join_path(s.program_directory, "COM" + std::to_string(port.port_number)))) {
    return refused;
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

  UniqueFd fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    s.lock.release();
    return open_failure(device, error, info.st_gid);
  }
  // The UUCP lock only binds programs that look for it; an flock on the device
  // itself also keeps out a second copy of this program that could not lock, and
  // programs that use flock. A system without flock on devices is no reason to
  // refuse the port.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    s.lock.release();
    return PlatformError{device, kHeldElsewhere};
  }
  termios original{};
  if (tcgetattr(fd.get(), &original) != 0) {
    const int error = errno;
    s.lock.release();
    return no_modem_lines(error) ? PlatformError{device, kNotSerial}
                                 : PlatformError{device, std::strerror(error)};
  }
  // Raw at once, before anything arrives: the line discipline's echo would
  // otherwise send the modem's own words back to it.
  const termios next = with_framing(original, kLineControl7E1);
  if (!apply_settings(fd.get(), next)) {
    const int error = errno;
    s.lock.release();
    return PlatformError{device, std::strerror(error)};
  }
  s.fd = std::move(fd);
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
  s.receiver.set_capacity(static_cast<std::size_t>(std::max(0, capacity)));
}

void TtySerialPort::com_set_control(int modem_control) {
  State& s = *state_;
  if (!s.fd.valid()) {
    return;
  }
  int raise = 0;
  int drop = 0;
  ((modem_control & kModemControlDtr) != 0 ? raise : drop) |= TIOCM_DTR;
  ((modem_control & kModemControlRts) != 0 ? raise : drop) |= TIOCM_RTS;
  // ioctl's request is an unsigned long; the constants are ints.
  using Request = std::pair<unsigned long, int>;
  for (const auto& [request, lines] : {Request{TIOCMBIS, raise}, Request{TIOCMBIC, drop}}) {
    if (lines == 0) {
      continue;
    }
    if (ioctl(s.fd.get(), request, &lines) != 0 && !no_modem_lines(errno)) {
      s.fail_with(errno);
      return;
    }
  }
}

void TtySerialPort::com_set_line(int divisor, int line_control) {
  State& s = *state_;
  if (!s.fd.valid()) {
    return;
  }
  s.apply(serial_line_settings(s.current, divisor, line_control));
}

void TtySerialPort::com_reset() {
  State& s = *state_;
  if (!s.fd.valid()) {
    return;
  }
  if (tcflush(s.fd.get(), TCIFLUSH) != 0 && !no_modem_lines(errno)) {
    s.fail_with(errno);
  }
}

void TtySerialPort::com_enable_receive() {
  State& s = *state_;
  if (!s.fd.valid() || s.receiver.failed()) {
    return;
  }
  s.receiver.start(s.fd.get(), s.device);
}

int TtySerialPort::com_send(std::uint8_t byte, int timeout_ticks) {
  using SteadyClock = std::chrono::steady_clock;
  State& s = *state_;
  if (!s.fd.valid() || s.receiver.failed()) {
    return kSendFailed;
  }
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(ms_from_ticks(std::max(0, timeout_ticks)));
  for (;;) {
    const ssize_t written = write(s.fd.get(), &byte, 1);
    if (written == 1) {
      return kSent;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) {
      s.fail_with(errno);
      return kSendFailed;
    }
    // The device's output buffer is full: wait for room until the time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    if (left <= 0) {
      return kSendTimedOut;
    }
    pollfd output{s.fd.get(), POLLOUT, 0};
    if (poll(&output, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      s.fail_with(errno);
      return kSendFailed;
    }
    if ((output.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      s.receiver.fail({s.device, kDisconnected});
      return kSendFailed;
    }
  }
}

int TtySerialPort::com_receive() {
  const int byte = state_->receiver.take_byte();
  return byte < 0 ? kNoByteWaiting : byte;
}

int TtySerialPort::com_receive_queued() {
  const int byte = state_->receiver.take_queued_byte();
  return byte < 0 ? kNoByteWaiting : byte;
}

bool TtySerialPort::com_has_queued() {
  return state_->receiver.has_queued();
}

void TtySerialPort::com_close() {
  State& s = *state_;
  s.receiver.stop();
  if (s.fd.valid()) {
    // Errors are of no use here: a device that has gone cannot be put back.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(s.fd.get(), TIOCMBIC, &lines);
    // What the device has not taken yet would hold close() for up to half a
    // minute on a stuck port.
    tcflush(s.fd.get(), TCIOFLUSH);
    tcsetattr(s.fd.get(), TCSANOW, &s.original);
    s.fd.reset();
  }
  s.lock.release();
  s.device.clear();
  s.receiver.clear();
}

std::optional<PlatformError> TtySerialPort::com_warning() {
  return state_->warning;
}

std::optional<PlatformError> TtySerialPort::com_failure() {
  return state_->receiver.failure();
}

PollRequest TtySerialPort::poll_request() {
  return state_->receiver.poll_request();
}

void TtySerialPort::take_ready(short revents) {
  state_->receiver.take_ready(revents);
}

const std::string& TtySerialPort::device_path() const {
  return state_->device;
}

const std::string& TtySerialPort::lock_path() const {
  return state_->lock.path();
}

}  // namespace kestran
