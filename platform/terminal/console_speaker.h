// The PC speaker where a terminal has one: a Linux virtual console sounds a tone
// of a given frequency through the KIOCSOUND ioctl, if this process may use it.
// Everywhere else (terminal emulators, remote logins) there is no speaker and the
// calls do nothing, so that a tone only keeps its time.
#pragma once

namespace kestran {

class ConsoleSpeaker {
 public:
  // Probes `tty_fd`: a virtual console that accepts the ioctl has a speaker.
  explicit ConsoleSpeaker(int tty_fd);
  ~ConsoleSpeaker();  // silent again
  ConsoleSpeaker(const ConsoleSpeaker&) = delete;
  ConsoleSpeaker& operator=(const ConsoleSpeaker&) = delete;

  bool available() const { return fd_ >= 0; }
  int fd() const { return fd_; }  // -1 without a speaker
  void on(int frequency_hz);
  void off();

 private:
  int fd_ = -1;
};

}  // namespace kestran
