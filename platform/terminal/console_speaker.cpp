// Tones on a Linux virtual console.
#include "platform/terminal/console_speaker.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

namespace kestran {
namespace {

// The PC timer's input clock: the speaker divides it down to the tone.
constexpr int kTimerClockHz = 1193180;

bool is_virtual_console(int fd) {
  char keyboard_type = 0;
  return ::ioctl(fd, KDGKBTYPE, &keyboard_type) == 0;
}

}  // namespace

ConsoleSpeaker::ConsoleSpeaker(int tty_fd) {
  if (tty_fd >= 0 && is_virtual_console(tty_fd) && ::ioctl(tty_fd, KIOCSOUND, 0) == 0) {
    fd_ = tty_fd;
  }
}

ConsoleSpeaker::~ConsoleSpeaker() {
  off();
}

void ConsoleSpeaker::on(int frequency_hz) {
  if (fd_ < 0 || frequency_hz <= 0) {
    return;
  }
  ::ioctl(fd_, KIOCSOUND, kTimerClockHz / frequency_hz);
}

void ConsoleSpeaker::off() {
  if (fd_ >= 0) {
    ::ioctl(fd_, KIOCSOUND, 0);
  }
}

}  // namespace kestran
