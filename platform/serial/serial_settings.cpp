// Settings follow one pattern: a change builds the next settings from those in
// force and applies them in one tcsetattr, so the device never sits half changed.
#include "platform/serial/serial_settings.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace kestran {
namespace {

// The PC's UART runs from a 1.8432 MHz crystal: baud = 115200 / divisor.
constexpr int kUartBaseRate = 115200;
constexpr speed_t kUnknownDivisorSpeed = B19200;
constexpr int kLineControl8N1 = 0x03;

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

}  // namespace

termios with_framing(termios settings, int line_control) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag |= line_control == kLineControl8N1 ? CS8 : (CS7 | PARENB);
  // With O_NONBLOCK: EAGAIN while nothing waits, so a read of 0 means the end.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

termios serial_line_settings(const termios& current, int divisor, int line_control) {
  termios next = with_framing(current, line_control);
  const speed_t speed = speed_for_divisor(divisor);
  cfsetispeed(&next, speed);
  cfsetospeed(&next, speed);
  return next;
}

// A pseudo-terminal carries bytes whole and keeps no data bits or parity of its
// own (Linux makes it CS8 without parity), and glibc reports that as EINVAL after
// applying everything else. Settings that took in all but their framing count as
// applied.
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

}  // namespace kestran
