// The resident benchmark's bare relay: the floor of any program that carries a
// shell on a pseudo-terminal of its own. It starts /bin/sh on one of the
// terminal's size, makes its terminal raw and copies bytes both ways from one
// poll(2): a read, a write, nothing else (no emulator, no screen kept, no other
// descriptor). It ends when either side hangs up.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace {

constexpr std::size_t kChunk = 65536;
constexpr int kExecFailed = 127;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// One read from `from` written whole to `to`; false once `from` has hung up.
bool copy(int from, int to, std::array<char, kChunk>& buffer) {
  const ssize_t count = ::read(from, buffer.data(), buffer.size());
  if (count < 0 && errno == EINTR) return true;
  if (count <= 0) return false;
  return write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
}

}  // namespace

int main() {
  winsize size{};
  ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
  int master = -1;
  const pid_t shell = ::forkpty(&master, nullptr, nullptr, &size);
  if (shell < 0) return 1;
  if (shell == 0) {
    ::execl("/bin/sh", "sh", static_cast<char*>(nullptr));
    ::_exit(kExecFailed);
  }
  termios raw{};
  ::tcgetattr(STDIN_FILENO, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  static std::array<char, kChunk> buffer{};
  std::array<pollfd, 2> watched = {pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{master, POLLIN, 0}};
  while (true) {
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents != 0 && !copy(STDIN_FILENO, master, buffer)) return 0;
    if (watched[1].revents != 0 && !copy(master, STDOUT_FILENO, buffer)) return 0;
  }
}
